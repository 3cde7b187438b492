/*
 * Encrypts and decrypts byte buffers with AES-128 through OpenSSL's EVP interface. The one-shot
 * functions and the streaming encryptor share one path: makeContext checks the key and sets up a
 * context, runCipher feeds the data through it, and finishCipher deals with the padded last block.
 * Output is appended to a buffer that is first grown and then cut back to what OpenSSL wrote. The
 * encryptor keeps its context between update calls and drops it in finish, so finish has to come
 * last.
 */
#include "platform/base/Cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <string>

#include "platform/base/Error.h"

namespace rh {

namespace cipher_detail {

Error cipherError(std::string_view what) { return Error::invalidArgument(std::string("AES-128: ") + std::string(what)); }

// The key length is checked first because OpenSSL gets only a pointer and would read 16 bytes
// whatever the span holds. The smart pointer frees the context on each error return.
Result<std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>> makeContext(std::span<const uint8_t> key,
                                                                              bool encrypt) {
    if (key.size() != kAes128KeyLength) return cipherError("the key must be 16 bytes, not " + std::to_string(key.size()));
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return cipherError("no cipher context");
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr)
                           : EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    if (ok != 1) return cipherError("cannot start the cipher");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);  // PKCS#7
    return ctx;
}

// Runs `data` through the context in pieces that fit an int, appending to `out`.
bool runCipher(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const uint8_t> data, Bytes& out) {
    // EVP takes lengths as int, so a piece is at most 2^30 bytes, which leaves room for the extra
    // block in the output count.
    constexpr size_t kPiece = size_t(1) << 30;
    for (size_t done = 0; done < data.size();) {
        const size_t n = std::min(kPiece, data.size() - done);
        const size_t at = out.size();
        // The context may hold bytes from an earlier call, so a piece can yield more than n bytes:
        // with 10 bytes held, 22 more give 32.
        out.resize(at + n + kAesBlockLength);
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out.data() + at, &written, data.data() + done, int(n))
                               : EVP_DecryptUpdate(ctx, out.data() + at, &written, data.data() + done, int(n));
        // Drops the unwritten tail, on failure too. For 20 bytes into a fresh encryptor the buffer
        // grows by 36 and keeps 16; the other 4 bytes wait in the context.
        out.resize(at + size_t(written > 0 ? written : 0));
        if (ok != 1) return false;
        done += n;
    }
    return true;
}

// Encrypting, this appends one full padded block; decrypting, it checks the padding and appends
// the 0 to 15 bytes before it. On failure `out` returns to its length at entry.
bool finishCipher(EVP_CIPHER_CTX* ctx, bool encrypt, Bytes& out) {
    const size_t at = out.size();
    out.resize(at + kAesBlockLength);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptFinal_ex(ctx, out.data() + at, &written)
                           : EVP_DecryptFinal_ex(ctx, out.data() + at, &written);
    out.resize(at + size_t(ok == 1 && written > 0 ? written : 0));
    return ok == 1;
}

}  // namespace cipher_detail

Result<Bytes> aes128EcbEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> plain) {
    RH_ASSIGN_OR_RETURN(auto ctx, cipher_detail::makeContext(key, true));
    Bytes out;
    out.reserve(aes128EcbCipherLength(plain.size()));
    if (!cipher_detail::runCipher(ctx.get(), true, plain, out) || !cipher_detail::finishCipher(ctx.get(), true, out))
        return cipher_detail::cipherError("encryption failed");
    return out;
}

Result<Bytes> aes128EcbDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> cipher) {
    RH_ASSIGN_OR_RETURN(auto ctx, cipher_detail::makeContext(key, false));
    // Empty input is refused as well, since padding makes even an empty plain text one block long.
    if (cipher.empty() || cipher.size() % kAesBlockLength != 0)
        return cipher_detail::cipherError("the cipher text is not a whole number of blocks");
    Bytes out;
    out.reserve(cipher.size());
    if (!cipher_detail::runCipher(ctx.get(), false, cipher, out)) return cipher_detail::cipherError("decryption failed");
    // A wrong key usually shows up here, as the garbled last block seldom ends in valid padding,
    // but passing does not prove the key right.
    if (!cipher_detail::finishCipher(ctx.get(), false, out)) return cipher_detail::cipherError("bad padding");
    return out;
}

void Aes128EcbEncryptor::Free::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

Result<Aes128EcbEncryptor> Aes128EcbEncryptor::make(std::span<const uint8_t> key) {
    RH_ASSIGN_OR_RETURN(auto ctx, cipher_detail::makeContext(key, true));
    // Moves ownership from the function-pointer deleter to Free; both end in EVP_CIPHER_CTX_free.
    return Aes128EcbEncryptor(std::unique_ptr<evp_cipher_ctx_st, Free>(ctx.release()));
}

Aes128EcbEncryptor::~Aes128EcbEncryptor() = default;
// A moved-from encryptor has a null ctx_ and so answers as spent.
Aes128EcbEncryptor::Aes128EcbEncryptor(Aes128EcbEncryptor&&) noexcept = default;
Aes128EcbEncryptor& Aes128EcbEncryptor::operator=(Aes128EcbEncryptor&&) noexcept = default;

Status Aes128EcbEncryptor::update(std::span<const uint8_t> plain, Bytes& out) {
    if (!ctx_) return cipher_detail::cipherError("the encryptor is spent");
    if (!cipher_detail::runCipher(ctx_.get(), true, plain, out)) return cipher_detail::cipherError("encryption failed");
    return Status();
}

Status Aes128EcbEncryptor::finish(Bytes& out) {
    if (!ctx_) return cipher_detail::cipherError("the encryptor is spent");
    const bool ok = cipher_detail::finishCipher(ctx_.get(), true, out);
    // Dropped before the result is checked, so a failed finish also leaves the encryptor spent.
    ctx_.reset();
    if (!ok) return cipher_detail::cipherError("encryption failed");
    return Status();
}

}  // namespace rh

// AES-128 in ECB mode with PKCS#7 padding, over OpenSSL's EVP (never a cipher of our own). ECB is
// what the outside networks we post to expect of their media; nothing of ours chooses it.
//
// A key of any length other than 16 bytes, a cipher text whose length is not a whole number of
// blocks, and bad padding are errors (kBaseErrorDomain, InvalidArgument). Thread-safe: each call
// or encryptor owns its own EVP context. SHA-256 in hex is sha256Hex of Digest.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

struct evp_cipher_ctx_st;

namespace rh {

inline constexpr size_t kAes128KeyLength = 16;
inline constexpr size_t kAesBlockLength = 16;

Result<Bytes> aes128EcbEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> plain);
Result<Bytes> aes128EcbDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> cipher);
inline Result<Bytes> aes128EcbEncrypt(std::string_view key, std::span<const uint8_t> plain) {
    return aes128EcbEncrypt(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), plain);
}
inline Result<Bytes> aes128EcbDecrypt(std::string_view key, std::span<const uint8_t> cipher) {
    return aes128EcbDecrypt(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), cipher);
}

// The length of the cipher text of `plainLength` bytes (always at least one block of padding).
constexpr size_t aes128EcbCipherLength(size_t plainLength) {
    return (plainLength / kAesBlockLength + 1) * kAesBlockLength;
}

// Encrypts a stream piece by piece, appending to a caller's buffer (a large file without a second
// copy of it). One thread at a time.
class Aes128EcbEncryptor {
public:
    static Result<Aes128EcbEncryptor> make(std::span<const uint8_t> key);
    ~Aes128EcbEncryptor();
    Aes128EcbEncryptor(Aes128EcbEncryptor&&) noexcept;
    Aes128EcbEncryptor& operator=(Aes128EcbEncryptor&&) noexcept;

    // Appends the cipher text of `plain` that is complete so far to `out`.
    Status update(std::span<const uint8_t> plain, Bytes& out);
    // Appends the last block with its padding; the encryptor is spent afterwards.
    Status finish(Bytes& out);

private:
    struct Free {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    explicit Aes128EcbEncryptor(std::unique_ptr<evp_cipher_ctx_st, Free> ctx) : ctx_(std::move(ctx)) {}
    std::unique_ptr<evp_cipher_ctx_st, Free> ctx_;
};

}  // namespace rh

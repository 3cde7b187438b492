/*
 * Computes digests and HMACs with OpenSSL and converts bytes to and from Base64 and hex. The enum
 * is mapped to OpenSSL's algorithm in evpOf, and results are written into a buffer of the largest
 * digest size, then cut to the length reported. Large input goes through DigestContext, which
 * digestOfFile feeds block by block. File errors come back as a Result, undecodable text as
 * nullopt, and a failed digest setup, one-shot digest or HMAC as std::bad_alloc.
 */
#include "platform/base/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace rh {

namespace {

// There is no default label, so a compiler can warn when a new enumerator has no case; the return
// after the switch serves only values outside the enum.
const EVP_MD* evpOf(DigestAlgorithm a) {
    switch (a) {
        case DigestAlgorithm::Md5: return EVP_md5();
        case DigestAlgorithm::Sha1: return EVP_sha1();
        case DigestAlgorithm::Sha256: return EVP_sha256();
        case DigestAlgorithm::Sha512: return EVP_sha512();
    }
    return EVP_sha256();
}

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

size_t digestLength(DigestAlgorithm a) {
    switch (a) {
        case DigestAlgorithm::Md5: return 16;
        case DigestAlgorithm::Sha1: return 20;
        case DigestAlgorithm::Sha256: return 32;
        case DigestAlgorithm::Sha512: return 64;
    }
    return 0;
}

void DigestContext::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

// Both members are initialised before the body runs, which reset() relies on.
DigestContext::DigestContext(DigestAlgorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
    reset();
}
DigestContext::~DigestContext() = default;
DigestContext::DigestContext(DigestContext&&) noexcept = default;
DigestContext& DigestContext::operator=(DigestContext&&) noexcept = default;

// Starting again discards whatever was hashed before, so this works in mid-stream as well as after
// finish(). A moved-from context has no ctx_ and throws.
void DigestContext::reset() {
    // Allocation failure of these small contexts is treated like any other out-of-memory.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), evpOf(algorithm_), nullptr) != 1) throw std::bad_alloc();
}

void DigestContext::update(const void* data, size_t size) {
    // An empty view may carry a null pointer; skipping size 0 keeps it away from OpenSSL and
    // leaves the digest unchanged.
    if (size) EVP_DigestUpdate(ctx_.get(), data, size);
}

// The buffer starts at the 64 bytes of the largest digest and shrinks to fit, to 20 for SHA-1.
// Call reset() before hashing anything else with this context.
Bytes DigestContext::finish() {
    Bytes out(size_t(EVP_MAX_MD_SIZE));
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
    out.resize(len);
    return out;
}

Bytes digest(DigestAlgorithm algorithm, std::span<const uint8_t> data) {
    Bytes out(size_t(EVP_MAX_MD_SIZE));
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, evpOf(algorithm), nullptr) != 1) throw std::bad_alloc();
    out.resize(len);
    return out;
}

Bytes digest(DigestAlgorithm algorithm, std::string_view text) { return digest(algorithm, bytesOf(text)); }

Result<Bytes> digestOfFile(DigestAlgorithm algorithm, const std::string& path) {
    // The smart pointer closes the file on each return path and skips fclose when the open failed.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        return Error(kBaseErrorDomain, BaseErrorCode::IO,
                     "cannot open " + path + " for hashing: " + std::strerror(errno));
    }
    DigestContext ctx(algorithm);
    uint8_t buffer[4096];
    while (true) {
        size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
        if (n > 0) ctx.update(buffer, n);
        // A short read means end of file or an error, and only ferror tells them apart. A file of
        // 5000 bytes is read as 4096 and 904; one of exactly 4096 needs a second read that returns
        // 0.
        if (n < sizeof buffer) {
            if (std::ferror(f.get())) return Error(kBaseErrorDomain, BaseErrorCode::IO, "read error while hashing " + path);
            break;
        }
    }
    return ctx.finish();
}

std::string md5Hex(std::string_view t) { return hexEncode(md5(t)); }
std::string md5Hex(std::span<const uint8_t> d) { return hexEncode(md5(d)); }
std::string sha1Hex(std::string_view t) { return hexEncode(sha1(t)); }
std::string sha1Hex(std::span<const uint8_t> d) { return hexEncode(sha1(d)); }
std::string sha256Hex(std::string_view t) { return hexEncode(sha256(t)); }
std::string sha256Hex(std::span<const uint8_t> d) { return hexEncode(sha256(d)); }
std::string sha512Hex(std::string_view t) { return hexEncode(sha512(t)); }
std::string sha512Hex(std::span<const uint8_t> d) { return hexEncode(sha512(d)); }

Result<std::string> md5HexOfFile(const std::string& path) {
    RH_ASSIGN_OR_RETURN(Bytes d, digestOfFile(DigestAlgorithm::Md5, path));
    return hexEncode(d);
}

Bytes hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> data) {
    Bytes out(size_t(EVP_MAX_MD_SIZE));
    unsigned len = 0;
    static const uint8_t kEmpty = 0;
    // HMAC() refuses a null key pointer even for an empty key.
    const void* keyPtr = key.empty() ? &kEmpty : key.data();
    // Empty data gets the same stand-by pointer as an empty key; its length is 0, so the byte is
    // not read. The result is null on failure.
    if (!HMAC(evpOf(algorithm), keyPtr, int(key.size()), data.empty() ? &kEmpty : data.data(), data.size(),
              out.data(), &len))
        throw std::bad_alloc();
    out.resize(len);
    return out;
}

Bytes hmacSha1(std::string_view key, std::string_view data) {
    return hmac(DigestAlgorithm::Sha1, bytesOf(key), bytesOf(data));
}
Bytes hmacSha256(std::string_view key, std::string_view data) {
    return hmac(DigestAlgorithm::Sha256, bytesOf(key), bytesOf(data));
}
std::string hmacSha1Hex(std::string_view key, std::string_view data) { return hexEncode(hmacSha1(key, data)); }
std::string hmacSha256Hex(std::string_view key, std::string_view data) { return hexEncode(hmacSha256(key, data)); }

std::string base64Encode(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9, and the resize below leaves 8.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), int(data.size()));
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

std::string base64Encode(std::string_view text) { return base64Encode(bytesOf(text)); }

// Strips the padding, checks the length, then shifts 6 bits per character into acc and emits a
// byte whenever 8 are there. Empty text gives empty bytes, not nullopt.
std::optional<Bytes> base64Decode(std::string_view text) {
    auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    size_t end = text.size();
    size_t padding = 0;
    // At most two are stripped; a third "=" stays in the text and is refused by valueOf.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    // Padded text must fill whole groups of four: "QQ==" passes and "QQ=" fails, while the bare
    // "QQ" is accepted.
    if (padding && text.size() % 4 != 0) return std::nullopt;
    // One character left over carries 6 bits, too few for a byte.
    if (end % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(end / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < end; ++i) {
        int v = valueOf(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // For "QUI=", Q (16) and U (20) make 1044 in 12 bits; 1044 >> 4 emits 65 and leaves 4.
        // With I (8) that becomes 264 in 10 bits, and 264 >> 2 emits 66.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            // Keeps only the bits not yet emitted, so acc stays small however long the text is.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string hexEncode(std::span<const uint8_t> data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        // High half first: 0xAF becomes "af".
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

std::string hexEncode(std::string_view bytes) { return hexEncode(bytesOf(bytes)); }

// Takes two characters per byte, which is why an odd length is refused up front. Empty text gives
// empty bytes.
std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto valueOf = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = valueOf(text[i]), lo = valueOf(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "4F" gives 4 * 16 + 15 = 79.
        out.push_back(uint8_t(hi * 16 + lo));
    }
    return out;
}

}  // namespace rh

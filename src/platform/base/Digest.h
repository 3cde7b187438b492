// Message digests (MD5, SHA-1, SHA-256, SHA-512), HMAC, Base64 and hex over OpenSSL. Free
// functions are thread-safe; a DigestContext belongs to one thread at a time.
//
// Every function takes text (std::string_view: the bytes of a UTF-8 string) or binary data
// (std::span<const uint8_t>, e.g. rh::Bytes). "Hex" results are lower-case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

struct evp_md_ctx_st;

namespace rh {

enum class DigestAlgorithm { Md5, Sha1, Sha256, Sha512 };

// Bytes of the digest: MD5 16, SHA-1 20, SHA-256 32, SHA-512 64.
size_t digestLength(DigestAlgorithm algorithm);

// Streaming digest (init on construction, update, finish). finish() may be called once; a
// context can be restarted with reset().
class DigestContext {
public:
    explicit DigestContext(DigestAlgorithm algorithm);
    ~DigestContext();
    DigestContext(DigestContext&&) noexcept;
    DigestContext& operator=(DigestContext&&) noexcept;

    void update(const void* data, size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    void update(std::span<const uint8_t> data) { update(data.data(), data.size()); }
    Bytes finish();
    void reset();
    DigestAlgorithm algorithm() const { return algorithm_; }

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    DigestAlgorithm algorithm_;
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

Bytes digest(DigestAlgorithm algorithm, std::span<const uint8_t> data);
Bytes digest(DigestAlgorithm algorithm, std::string_view text);
// Reads the file in blocks of 4096 bytes; an unreadable file gives an IO error.
Result<Bytes> digestOfFile(DigestAlgorithm algorithm, const std::string& path);

inline Bytes md5(std::string_view t) { return digest(DigestAlgorithm::Md5, t); }
inline Bytes md5(std::span<const uint8_t> d) { return digest(DigestAlgorithm::Md5, d); }
inline Bytes sha1(std::string_view t) { return digest(DigestAlgorithm::Sha1, t); }
inline Bytes sha1(std::span<const uint8_t> d) { return digest(DigestAlgorithm::Sha1, d); }
inline Bytes sha256(std::string_view t) { return digest(DigestAlgorithm::Sha256, t); }
inline Bytes sha256(std::span<const uint8_t> d) { return digest(DigestAlgorithm::Sha256, d); }
inline Bytes sha512(std::string_view t) { return digest(DigestAlgorithm::Sha512, t); }
inline Bytes sha512(std::span<const uint8_t> d) { return digest(DigestAlgorithm::Sha512, d); }

std::string md5Hex(std::string_view text);
std::string md5Hex(std::span<const uint8_t> data);
std::string sha1Hex(std::string_view text);
std::string sha1Hex(std::span<const uint8_t> data);
std::string sha256Hex(std::string_view text);
std::string sha256Hex(std::span<const uint8_t> data);
std::string sha512Hex(std::string_view text);
std::string sha512Hex(std::span<const uint8_t> data);
Result<std::string> md5HexOfFile(const std::string& path);

// HMAC (RFC 2104) with any key length.
Bytes hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> data);
Bytes hmacSha1(std::string_view key, std::string_view data);
Bytes hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha1Hex(std::string_view key, std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Base64 (RFC 4648, standard alphabet, padded, no line breaks).
std::string base64Encode(std::span<const uint8_t> data);
std::string base64Encode(std::string_view text);
// Strict: only the alphabet, "=" padding only at the end; input without padding is accepted when
// its length allows it. White space, other characters or a bad length give nullopt.
std::optional<Bytes> base64Decode(std::string_view text);

std::string hexEncode(std::span<const uint8_t> data);  // lower case
std::string hexEncode(std::string_view bytes);
// Either case; an odd length or a non-hex character gives nullopt.
std::optional<Bytes> hexDecode(std::string_view text);

}  // namespace rh

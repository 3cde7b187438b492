// SCAPIConfiguration: the Snapchat story client's options, its request token and its media cipher.
//
// Options (defaultOptions): "url" the API's base address (the setting "snapchatBaseURL", https, no
// trailing slash), "user_agent", "static_token" / "secret" / "blob_enc_key" (the secrets
// "snapchatStaticToken", "snapchatSecret", "snapchatBlobKey" of the app configuration, registered
// as log secrets and never written anywhere), and "pattern" (which digest gives each character of a
// request token). A configuration is immutable; defaultAPIConfiguration() is built once from the
// settings and shared (tests reset it). Missing secrets or a base address that is not https make
// validate() fail, so that nothing is sent. Thread-safe.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

inline constexpr std::string_view kSnapchatPattern = "0001110111101110001111010101111011010001001110011000110001000110";
inline constexpr std::string_view kSnapchatUserAgent = "Snapchat/6.0.2 (iPhone; iOS 7.0.4; gzip)";

// Lower-case hex SHA-256 of the bytes (64 characters).
std::string hexHash(std::string_view bytes);

class SCAPIConfiguration {
public:
    // From the app configuration; a missing secret is left out of the table.
    static Value defaultOptions();
    static std::shared_ptr<const SCAPIConfiguration> defaultAPIConfiguration();
    static void resetForTesting();

    explicit SCAPIConfiguration(Value options) : options_(std::move(options)) {}

    std::string baseURL() const { return options_["url"].stringValue(); }
    std::string userAgent() const { return options_["user_agent"].stringValue(); }
    std::string staticToken() const { return options_["static_token"].stringValue(); }
    std::string secret() const { return options_["secret"].stringValue(); }
    std::string pattern() const { return options_["pattern"].stringValue(); }
    std::string encryptionKey() const { return options_["blob_enc_key"].stringValue(); }

    // Fails (naming the missing setting) unless every option a request needs is present.
    Status validate() const;

    // The 64-character request token of a token text and a timestamp text.
    std::string dualHash(std::string_view token, std::string_view timestamp) const;

    // AES-128 ECB with PKCS#7 under the blob key.
    Result<Bytes> encrypt(std::span<const uint8_t> data) const;
    Result<Bytes> decrypt(std::span<const uint8_t> data) const;
    // A blob as received: JPEG (FF D8) or MP4 (00 00) (the kinds of SCBlob).
    static bool isValidBlobHeader(std::span<const uint8_t> data);

private:
    Value options_;
};

}  // namespace rh

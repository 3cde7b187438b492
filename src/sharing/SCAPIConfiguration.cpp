/*
 * Collects the story client's settings into one option table, checks them, and derives the request
 * token and the media encryption from them. defaultOptions() reads the app configuration, and
 * defaultAPIConfiguration() wraps its result in one shared object, built on first use under a
 * mutex. Construction checks nothing, so validate() has to pass before the token, the address or
 * the key is relied on.
 */
#include "sharing/SCAPIConfiguration.h"

#include <mutex>

#include "platform/base/Cipher.h"
#include "platform/base/Digest.h"
#include "platform/base/TestingResets.h"
#include "platform/foundation/AppConfiguration.h"

namespace rh {

namespace sc_api_configuration_detail {
std::mutex& sharedMutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<const SCAPIConfiguration>& shared() {
    static std::shared_ptr<const SCAPIConfiguration> config;
    return config;
}
// Pairs the option name with the setting it is read from. defaultOptions() and validate() both
// walk this table, so a secret added here is loaded and required at once.
constexpr struct {
    const char* option;
    const char* setting;
} kSecrets[] = {{"static_token", "snapchatStaticToken"}, {"secret", "snapchatSecret"}, {"blob_enc_key", "snapchatBlobKey"}};
}  // namespace sc_api_configuration_detail

std::string hexHash(std::string_view bytes) { return sha256Hex(bytes); }

Value SCAPIConfiguration::defaultOptions() {
    auto& config = AppConfiguration::shared();
    // Request paths begin with a slash and are appended directly, so the loop below strips
    // trailing ones: a base ending in "//" loses both. An empty setting stays empty and fails
    // later in validate().
    std::string base = config.string("snapchatBaseURL");
    while (!base.empty() && base.back() == '/') base.pop_back();
    Value options{{"url", base}, {"user_agent", std::string(kSnapchatUserAgent)}, {"pattern", std::string(kSnapchatPattern)}};
    for (const auto& s : sc_api_configuration_detail::kSecrets)
        if (auto value = config.secret(s.setting)) options.set(s.option, *value);
    return options;
}

std::shared_ptr<const SCAPIConfiguration> SCAPIConfiguration::defaultAPIConfiguration() {
    std::lock_guard lock(sc_api_configuration_detail::sharedMutex());
    auto& config = sc_api_configuration_detail::shared();
    // The lock covers both the test and the construction, so two threads making the first call get
    // the same object.
    if (!config) config = std::make_shared<const SCAPIConfiguration>(defaultOptions());
    return config;
}

void SCAPIConfiguration::resetForTesting() {
    std::lock_guard lock(sc_api_configuration_detail::sharedMutex());
    sc_api_configuration_detail::shared().reset();
}
RH_TESTING_RESET(Platform, [] { SCAPIConfiguration::resetForTesting(); });

Status SCAPIConfiguration::validate() const {
    for (const auto& s : sc_api_configuration_detail::kSecrets)
        if (options_[s.option].stringValue().empty())
            return Error::invalidArgument(std::string("the setting ") + s.setting + " is not configured");
    // A match at position 0 is a prefix test, and it is case-sensitive.
    if (baseURL().rfind("https://", 0) != 0)
        return Error::invalidArgument("the setting snapchatBaseURL is not an https address");
    // AES-128 takes a key of exactly 16 bytes, and size() counts bytes.
    if (encryptionKey().size() != 16) return Error::invalidArgument("the setting snapchatBlobKey is not 16 characters");
    if (pattern().size() != 64) return Error::invalidArgument("the request-token pattern is not 64 characters");
    return Status();
}

// Hashes secret + token and timestamp + secret, then picks each output character from one of the
// two digests at the same position. A '0' in the pattern takes the first digest, anything else the
// second: a pattern starting "0001" takes characters 0 to 2 from the first and character 3 from
// the second.
std::string SCAPIConfiguration::dualHash(std::string_view token, std::string_view timestamp) const {
    const std::string s = secret();
    const std::string a = hexHash(s + std::string(token));
    const std::string b = hexHash(std::string(timestamp) + s);
    const std::string p = pattern();
    std::string out(64, '0');
    for (size_t i = 0; i < 64; ++i) out[i] = (i < p.size() && p[i] == '0') ? a[i] : b[i];
    return out;
}

Result<Bytes> SCAPIConfiguration::encrypt(std::span<const uint8_t> data) const {
    return aes128EcbEncrypt(encryptionKey(), data);
}

Result<Bytes> SCAPIConfiguration::decrypt(std::span<const uint8_t> data) const {
    return aes128EcbDecrypt(encryptionKey(), data);
}

bool SCAPIConfiguration::isValidBlobHeader(std::span<const uint8_t> data) {
    // Keeps the two index reads below in bounds for an empty or one-byte body.
    if (data.size() < 2) return false;
    return (data[0] == 0xFF && data[1] == 0xD8) || (data[0] == 0x00 && data[1] == 0x00);
}

}  // namespace rh

// RHOQuillonChristmas (also reachable as RHRequestSigner): the one process-wide request signer. It
// adds to an HTTP request, in place and before it is sent, the header fields by which the service
// recognises a request of the app. The older clients sign on their signing queues, the newer clients
// and the messaging client on their own threads; all share this instance.
//
// Only requests to the service's own hosts are signed: a host equal to the service's domain
// (AppConfiguration::serviceDomain()) or under it on a dot boundary, compared without case. Any other
// host ("reelhop.example.evil.test", an outside catalogue, an upload endpoint) is left untouched.
//
// Two methods, chosen per request by the switch (see shouldUseNewSecurityMethod):
//   older  non-GET requests get "X-Request-Time" (the server-corrected UTC time, "yyyy-MM-dd
//          HH:mm:ss"), "-r" (a 4-character nonce, only when the request carries no session token in
//          "slider-show-cookie", which then serves as the nonce) and "X-Request-Sign", the lower-case
//          hex MD5 of nonce$time$METHOD$decoded-path$key. GET requests stay unsigned.
//   newer  every request gets "X-Request-ID" (a new upper-case UUID), "-r" when signed out, and
//          "X-Request-Sign2" from the signature component (RHRequestSignatureComponent), given the
//          compact JSON description {"app": {...}} of the request and the server time in ms.
//
// The signing key is a secret of the app configuration ("signingKey", 40 letters and digits), read
// when the signer is created (the launch steps create it) and never logged. A missing or malformed
// key is logged once, at that moment, as a configuration error; every request that must be signed
// then fails with that error instead of going out unsigned.
//
// Thread-safe: processInPlace may run on many threads at once. The signer keeps no per-request
// state; the time formatting runs under the signer's lock; the switch and the component are swapped
// under a lock and called outside it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Date.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class HttpRequest;

// The configuration key of the signing key.
inline constexpr std::string_view kSigningKeyConfigKey = "signingKey";
// Header fields written by the signer.
inline constexpr std::string_view kRequestTimeHeader = "X-Request-Time";
inline constexpr std::string_view kRequestNonceHeader = "-r";
inline constexpr std::string_view kRequestSignHeader = "X-Request-Sign";
inline constexpr std::string_view kRequestIdHeader = "X-Request-ID";
inline constexpr std::string_view kRequestSign2Header = "X-Request-Sign2";
inline constexpr std::string_view kSessionTokenHeader = "slider-show-cookie";

// Computes "X-Request-Sign2" from the request description and the time text; nullopt = no field.
class RHRequestSignatureComponent {
public:
    virtual ~RHRequestSignatureComponent() = default;
    virtual std::optional<std::string> sign(std::string_view requestJson, std::string_view timeMillisText) const = 0;
};

// The app's signature component: "<time ms>:<hex HMAC-SHA256>" with the signing key over
// "<time ms>\n<request JSON>". The service recomputes it from the request's own fields (the JSON's
// keys are sorted and compact) and refuses skewed times.
class RHHmacSignatureComponent final : public RHRequestSignatureComponent {
public:
    explicit RHHmacSignatureComponent(std::string key) : key_(std::move(key)) {}
    std::optional<std::string> sign(std::string_view requestJson, std::string_view timeMillisText) const override;
    static std::string signatureFor(std::string_view key, std::string_view requestJson, std::string_view timeMillisText);

private:
    std::string key_;
};

class RHOQuillonChristmas {
public:
    static RHOQuillonChristmas& sharedInstance();
    // Drops the shared instance; the next use reads the key and the domain again.
    static void resetForTesting();

    // Signs the request in place (see the header comment). Fails with keyStatus()'s error when the
    // request must be signed and the key is unusable: such a request must not be sent.
    Status processInPlace(HttpRequest& request);
    Status oldProcessInPlace(HttpRequest& request);
    Status brandNewProcessInPlace(HttpRequest& request);

    // YES when no switch is installed, otherwise the switch's answer, asked anew for every request.
    bool shouldUseNewSecurityMethod() const;
    // Installs (or, with an empty function, removes) the switch. The older own-API client installs
    // one reading the remote setting "tocktock" on its first use.
    void setShouldUseNewMethod(std::function<bool()> shouldUseNewMethod);
    bool hasShouldUseNewMethod() const;

    // The signature component of the newer method (default: RHHmacSignatureComponent with the key;
    // none when the key is unusable).
    void setSignatureComponent(std::shared_ptr<const RHRequestSignatureComponent> component);

    // Whether a host is the service's domain or lies under it (dot boundary, any case).
    static bool isOwnHost(std::string_view host);
    static bool isOwnHost(std::string_view host, std::string_view domain);

    // The time text of the older method ("2016-03-01 08:15:02", UTC), formatted under the lock.
    std::string requestTime(Date date);
    static std::string MD5ForString(std::string_view text);
    static std::string MD5ForData(const Bytes& data);
    // A 4-character nonce: the first four characters of a new UUID, lower case, hyphens removed.
    static std::string makeNonce();
    // Whether a text is a usable signing key (exactly 40 ASCII letters and digits).
    static bool isWellFormedKey(std::string_view key);

    // The clock the signer stamps with (default: the server-corrected clock, rh_threadsafeNetworkDate).
    void setDateSourceForTesting(std::function<Date()> source);
    Date networkDate() const;

    // Ok when the configured key is usable; the error says what is wrong without the key itself.
    const Status& keyStatus() const { return keyStatus_; }

    // Use sharedInstance(); public for the once-guard.
    RHOQuillonChristmas();

private:
    std::function<bool()> switchBlock() const;
    std::shared_ptr<const RHRequestSignatureComponent> component() const;

    mutable std::mutex mu_;  // the switch, the component
    std::mutex formatMu_;    // the time formatting
    std::function<bool()> shouldUseNewMethod_;
    std::function<Date()> dateSource_;
    std::shared_ptr<const RHRequestSignatureComponent> component_;
    std::optional<std::string> key_;
    Status keyStatus_;
};

using RHRequestSigner = RHOQuillonChristmas;

}  // namespace rh

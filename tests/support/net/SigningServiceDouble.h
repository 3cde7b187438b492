// SigningServiceDouble: the service double with the checks of the service's gateway in front of its
// endpoints, for the request pipelines' tests.
//
// Requests to the service's own hosts (the Host field equal to the domain or under it on a dot
// boundary) are checked before their endpoint answers:
//   - "X-Request-Sign2" present: the newer signature, "<ms>:<hex>" = HMAC-SHA256(key,
//     "<ms>\n" + the compact sorted JSON {"app": {...}} rebuilt from the request's own fields);
//   - else a GET passes unsigned;
//   - else "X-Request-Time" and "X-Request-Sign" = md5(nonce$time$METHOD$decoded-path$key), the
//     nonce being "slider-show-cookie" when not empty, else "-r".
// A bad or missing signature is refused with the failed envelope "10401"; a time further than the
// allowed skew from the double's clock with "56001". Both digests are computed here with OpenSSL
// directly, apart from the app's own helpers. Requests to other hosts are not checked.
//
// Also: the server clock's time endpoint and the music library's envelope.
//
// Handlers run on the server's threads; the recorded checks are read under a lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/net/ServiceDouble.h"

namespace rh::test {

class SigningServiceDouble {
public:
    struct Secrets {
        std::string signingKey;
        std::string domain;
        double allowedSkewSeconds = 300;
    };
    enum class SignatureKind { None, Older, Newer };
    struct Check {
        std::string method;
        std::string target;
        std::string host;
        bool ownHost = false;
        SignatureKind kind = SignatureKind::None;
        bool passed = true;
        std::string reason;  // why it was refused
    };

    SigningServiceDouble(const TlsIdentity& identity, Secrets secrets);
    // Plain HTTP.
    explicit SigningServiceDouble(Secrets secrets);

    ServiceDouble& service() { return service_; }
    LoopbackServer& server() { return service_.server(); }
    std::string baseUrl(const std::string& host) const { return service_.baseUrl(host); }

    // Registers an endpoint behind the checks.
    void endpoint(const std::string& method, const std::string& path, ServiceDouble::Handler handler);
    void answer(const std::string& method, const std::string& path, ServiceDouble::Answer answer);
    void answerOk(const std::string& method, const std::string& path, Value result = Value());

    // GET "rest/v2/time" (unchecked: the clock reads it unsigned): result = the double's clock in ms.
    void serveTime();
    // PUT "rest/v2/users/stat" (checked; "value" and "type" in the query): the draft-count report.
    // Answers success, or a failed envelope while setUserStatFails(true).
    void serveUserStat();
    void setUserStatFails(bool fails);
    // The double's clock runs this many seconds ahead of the machine's.
    void setClockOffsetSeconds(double seconds);
    double clockOffsetSeconds() const;

    // {"response": {"status": {"code", "message", "version"}, "songs": songs}, "result": result}
    static Value musicEnvelope(std::string message, std::string code = "0", Value result = Value());

    std::vector<Check> checks() const;
    void clearChecks();

    // The checks themselves; nullopt when the request passes, else the refusal's reason.
    static bool isOwnHost(std::string host, std::string domain);
    std::optional<std::string> verify(const RecordedRequest& request, Check& check) const;
    static std::string md5HexIndependent(const std::string& text);
    static std::string hmacSha256HexIndependent(const std::string& key, const std::string& text);
    static std::string percentDecodeIndependent(const std::string& text);

private:
    ServiceDouble::Answer checked(const RecordedRequest& request, const ServiceDouble::Handler& handler);

    ServiceDouble service_;
    Secrets secrets_;
    mutable std::mutex mu_;
    std::vector<Check> checks_;
    double clockOffset_ = 0;
    bool userStatFails_ = false;
};

}  // namespace rh::test

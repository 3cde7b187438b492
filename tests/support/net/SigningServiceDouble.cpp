/*
 * Puts signature checks in front of a ServiceDouble's endpoints. Its endpoint() wraps each handler
 * in checked(), which calls verify() for the service's own hosts, records the outcome, and then
 * either refuses with a failed envelope or runs the handler. The clock offset feeds both verify()
 * and the time endpoint, so a client that follows that endpoint agrees with the checks. mu_ guards
 * the recorded checks, the offset and the stat flag; it is not recursive, so neither verify() nor
 * a handler may be called while holding it.
 */
#include "support/net/SigningServiceDouble.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace rh::test {
namespace {

std::string signingHex(const unsigned char* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // High nibble first, so byte 0xAF becomes "af". The digits are lowercase, and signatures
        // are compared as exact text.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string lower(std::string s) {
    // The cast matters: passing a negative char to tolower is undefined.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

double nowSeconds() {
    // Wall-clock time, because it is compared with timestamps that requests carry; a steady clock
    // has no fixed epoch.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2016-03-01 08:15:02" (UTC) -> seconds since 1970.
std::optional<double> parseOlderTime(const std::string& text) {
    std::tm tm{};
    int y, mo, d, h, mi, s;
    char tail;
    // The extra %c detects trailing text: "2016-03-01 08:15:02" converts six fields and is
    // accepted, while the same text followed by "Z" converts seven and is rejected.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2016-03 is stored as 116 and 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    return double(timegm(&tm));
}

}  // namespace

SigningServiceDouble::SigningServiceDouble(const TlsIdentity& identity, Secrets secrets, std::optional<int> keptPort)
    : service_(identity, keptPort), secrets_(std::move(secrets)) {}

SigningServiceDouble::SigningServiceDouble(Secrets secrets) : secrets_(std::move(secrets)) {}

// service_ is declared first and so destroyed last, after the mutex and secrets its handlers use;
// hence the explicit stop. ServiceDouble's destructor calls stop() again.
SigningServiceDouble::~SigningServiceDouble() { service_.server().stop(); }

std::string SigningServiceDouble::md5HexIndependent(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out, &n, EVP_md5(), nullptr);
    return signingHex(out, n);
}

std::string SigningServiceDouble::hmacSha256HexIndependent(const std::string& key, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         out, &n);
    return signingHex(out, n);
}

std::string SigningServiceDouble::percentDecodeIndependent(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be present, otherwise the percent sign is copied unchanged.
        // Decoding is a single pass, so "%2541" becomes "%41" and not "A"; a plus sign stays a
        // plus sign.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool SigningServiceDouble::isOwnHost(std::string host, std::string domain) {
    host = lower(host);
    domain = lower(domain);
    // The port is dropped before comparing, because the Host field may carry one.
    if (auto colon = host.rfind(':'); colon != std::string::npos) host.erase(colon);
    // With an empty domain no host counts as own, so checked() verifies nothing.
    if (domain.empty()) return false;
    if (host == domain) return true;
    // Needs at least one character before the dot, which also keeps the index below in range. For
    // domain "a.test", "x.a.test" matches at index 1, while "xxa.test" has an "x" there and fails.
    return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> SigningServiceDouble::verify(const RecordedRequest& r, Check& check) const {
    const std::string sign2 = r.header("X-Request-Sign2");
    const std::string token = r.header("slider-show-cookie");
    const double now = nowSeconds() + clockOffsetSeconds();
    if (!sign2.empty()) {
        // Set before the first return, so a refused request is still recorded with the kind of
        // signature it tried.
        check.kind = SignatureKind::Newer;
        auto colon = sign2.find(':');
        if (colon == std::string::npos) return "malformed X-Request-Sign2";
        // Kept as text because the digest covers these exact characters; it is converted to a
        // number only for the skew test.
        const std::string timeText = sign2.substr(0, colon);
        Value app = Value::dictionary();
        app.set("os", r.header("os"));
        app.set("version", r.header("version"));
        // Exactly one of the two identifiers enters the signed JSON: the token when there is one,
        // else "-r".
        if (!token.empty()) {
            app.set("slider-show-cookie", token);
        } else {
            app.set("-r", r.header("-r"));
        }
        app.set("X-Request-ID", r.header("X-Request-ID"));
        app.set("method", r.method);
        // The signed URL is absolute and includes the query. The host "h" is a dummy: baseUrl is
        // called only to learn whether the server speaks HTTPS.
        app.set("url", std::string(service_.baseUrl("h").rfind("https", 0) == 0 ? "https://" : "http://") + r.header("Host") + r.target);
        const bool multipart = r.header("Content-Type").rfind("multipart/", 0) == 0;
        if (multipart) return std::nullopt;  // the parsed parts no longer give the body's bytes
        // An empty body leaves the key out altogether; adding the digest of empty text would
        // change the JSON and so the signature.
        if (!r.body.empty()) app.set("bodymd5", md5HexIndependent(r.body));
        Value description = Value::dictionary();
        description.set("app", app);
        const std::string expected = hmacSha256HexIndependent(secrets_.signingKey, timeText + "\n" + description.toJson());
        if (sign2.substr(colon + 1) != expected) return "X-Request-Sign2 does not match";
        // Tested after the digest, so "56001" means the signature itself matched. The header's
        // time is in milliseconds: with a skew of 300, "1700000000000" passes at clock 1700000300
        // and is refused at 1700000301.
        if (std::fabs(std::stod(timeText) / 1000.0 - now) > secrets_.allowedSkewSeconds) return "56001";
        return std::nullopt;
    }
    // Leaves kind at None, which tells an unsigned GET from a verified request in the recorded
    // checks.
    if (r.method == "GET") return std::nullopt;
    check.kind = SignatureKind::Older;
    const std::string time = r.header("X-Request-Time");
    const std::string sign = r.header("X-Request-Sign");
    if (time.empty() || sign.empty()) return "missing signature";
    const std::string nonce = !token.empty() ? token : r.header("-r");
    // The older signature leaves out the query: "/rest/v2/users/stat?value=3" is signed as
    // "/rest/v2/users/stat". Without a "?", find gives npos and substr keeps the whole target.
    std::string path = r.target.substr(0, r.target.find('?'));
    path = percentDecodeIndependent(path);
    const std::string text = nonce + "$" + time + "$" + r.method + "$" + path + "$" + secrets_.signingKey;
    if (md5HexIndependent(text) != sign) return "X-Request-Sign does not match";
    auto when = parseOlderTime(time);
    if (!when) return "malformed X-Request-Time";
    if (std::fabs(*when - now) > secrets_.allowedSkewSeconds) return "56001";
    return std::nullopt;
}

ServiceDouble::Answer SigningServiceDouble::checked(const RecordedRequest& r, const ServiceDouble::Handler& handler) {
    Check check;
    check.method = r.method;
    check.target = r.target;
    check.host = r.header("Host");
    check.ownHost = isOwnHost(check.host, secrets_.domain);
    std::optional<std::string> refusal;
    // For other hosts refusal stays empty, so the check is recorded as passed with kind None and
    // the handler runs.
    if (check.ownHost) refusal = verify(r, check);
    check.passed = !refusal;
    check.reason = refusal.value_or("");
    {
        // The lock ends with this block, before the handler runs, because handlers such as
        // serveUserStat's lock mu_ themselves.
        std::lock_guard lock(mu_);
        checks_.push_back(check);
    }
    if (refusal) {
        // verify() returns this code in place of a reason text, to select the clock error; any
        // other reason is appended to the "10401" message. Both use failure()'s default HTTP
        // status of 200.
        if (*refusal == "56001") return ServiceDouble::failure("56001", "time wrong", "Oops");
        return ServiceDouble::failure("10401", "bad signature: " + *refusal);
    }
    return handler(r);
}

void SigningServiceDouble::endpoint(const std::string& method, const std::string& path, ServiceDouble::Handler handler) {
    service_.endpoint(method, path, [this, handler = std::move(handler)](const RecordedRequest& r) {
        return checked(r, handler);
    });
}

void SigningServiceDouble::answer(const std::string& method, const std::string& path, ServiceDouble::Answer a) {
    // Goes through this class's endpoint(), not service_.answer(), which would skip the checks.
    endpoint(method, path, [a](const RecordedRequest&) { return a; });
}

void SigningServiceDouble::answerOk(const std::string& method, const std::string& path, Value result) {
    answer(method, path, ServiceDouble::ok(std::move(result)));
}

void SigningServiceDouble::serveTime() {
    // Registered on service_ directly, so these requests also leave no entry in checks().
    service_.endpoint("GET", "rest/v2/time", [this](const RecordedRequest&) {
        return ServiceDouble::ok(Value(int64_t(std::llround((nowSeconds() + clockOffsetSeconds()) * 1000.0))));
    });
}

void SigningServiceDouble::serveUserStat() {
    endpoint("PUT", "rest/v2/users/stat", [this](const RecordedRequest&) {
        // The flag is read per request, so setUserStatFails() takes effect without registering the
        // endpoint again.
        std::lock_guard lock(mu_);
        return userStatFails_ ? ServiceDouble::failure("10001", "stat refused") : ServiceDouble::ok();
    });
}

void SigningServiceDouble::setUserStatFails(bool fails) {
    std::lock_guard lock(mu_);
    userStatFails_ = fails;
}

void SigningServiceDouble::setClockOffsetSeconds(double seconds) {
    std::lock_guard lock(mu_);
    clockOffset_ = seconds;
}

double SigningServiceDouble::clockOffsetSeconds() const {
    std::lock_guard lock(mu_);
    return clockOffset_;
}

Value SigningServiceDouble::musicEnvelope(std::string message, std::string code, Value result) {
    Value status = Value::dictionary();
    status.set("code", std::move(code));
    status.set("message", std::move(message));
    status.set("version", "1.0");
    Value response = Value::dictionary();
    response.set("status", std::move(status));
    response.set("songs", Value::array());
    Value body = Value::dictionary();
    body.set("response", std::move(response));
    // A null result omits the key instead of writing a JSON null.
    if (!result.isNull()) body.set("result", std::move(result));
    return body;
}

std::vector<SigningServiceDouble::Check> SigningServiceDouble::checks() const {
    std::lock_guard lock(mu_);
    return checks_;
}

void SigningServiceDouble::clearChecks() {
    // A request still in progress can add its check after this returns.
    std::lock_guard lock(mu_);
    checks_.clear();
}

}  // namespace rh::test

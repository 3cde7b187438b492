/*
 * Adds signature header fields to a request in place: processInPlace filters by host, then passes
 * the request to one of two methods, picked anew on each call. Both methods read the session token
 * from the request's own header fields, so those must be set before signing, and both take their
 * time from networkDate. The key is read and checked once, in the constructor; a failure is kept
 * in keyStatus_ and returned later, when a request cannot be signed. mu_ guards the replaceable
 * switch, clock and component, which are copied out under the lock and called after its release.
 */
#include "api/RHOQuillonChristmas.h"

#include <cctype>
#include <cstdio>

#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/TimeFormat.h"
#include "platform/base/Url.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/SharedInstance.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/net/HttpMessage.h"
#include "services/RHTimeSyncer.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

SharedInstance<RHOQuillonChristmas>& signerInstance() {
    static SharedInstance<RHOQuillonChristmas> s;
    return s;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The session token of a request, when it carries a non-empty one.
std::optional<std::string> sessionToken(const HttpRequest& request) {
    // An empty field counts as no token, because the newer clients send this field as "" when
    // nobody is signed in. Taking "" as a token would leave the request without a nonce.
    auto token = request.valueForHttpHeaderField(kSessionTokenHeader);
    if (token && !token->empty()) return token;
    return std::nullopt;
}

// The lower-case hex MD5 of the whole body (file parts read from disk); nullopt without a body or
// when a file part cannot be read.
std::optional<std::string> bodyDigest(const HttpRequest& request) {
    if (!request.hasBody()) return std::nullopt;
    DigestContext md5(DigestAlgorithm::Md5);
    // Counts the bytes over all segments, so a body made only of empty segments gives nullopt and
    // not the MD5 of nothing.
    size_t total = 0;
    for (const BodySegment& segment : request.bodySegments()) {
        if (segment.filePath.empty()) {
            md5.update(std::span<const uint8_t>(segment.bytes));
            total += segment.bytes.size();
            continue;
        }
        std::FILE* f = std::fopen(segment.filePath.c_str(), "rb");
        if (!f) return std::nullopt;
        uint8_t buffer[4096];
        size_t n;
        // Reads in blocks of 4096 bytes, so a large upload never has to fit in memory to be
        // digested.
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            md5.update(buffer, n);
            total += n;
        }
        std::fclose(f);
    }
    if (total == 0) return std::nullopt;
    return hexEncode(std::span<const uint8_t>(md5.finish()));
}

}  // namespace

std::optional<std::string> RHHmacSignatureComponent::sign(std::string_view requestJson,
                                                          std::string_view timeMillisText) const {
    // The signer passes only keys that passed isWellFormedKey; this covers a component built
    // elsewhere with an empty key.
    if (key_.empty()) return std::nullopt;
    return signatureFor(key_, requestJson, timeMillisText);
}

std::string RHHmacSignatureComponent::signatureFor(std::string_view key, std::string_view requestJson,
                                                   std::string_view timeMillisText) {
    std::string text;
    text.reserve(timeMillisText.size() + 1 + requestJson.size());
    // The time is signed and also repeated in clear before the colon, so the receiver can rebuild
    // the same text. For time "1456820102000" the HMAC runs over that text, a newline and the
    // JSON, and the result is "1456820102000:" followed by 64 hex digits.
    text.append(timeMillisText).append("\n").append(requestJson);
    return std::string(timeMillisText) + ":" + hmacSha256Hex(key, text);
}

RHOQuillonChristmas& RHOQuillonChristmas::sharedInstance() { return signerInstance().get(); }
void RHOQuillonChristmas::resetForTesting() { signerInstance().reset(); }
RH_TESTING_RESET(Requests, [] { RHOQuillonChristmas::resetForTesting(); });

RHOQuillonChristmas::RHOQuillonChristmas() {
    // The key is a secret: AppConfiguration registers it with the log's redaction on read, and it
    // is never written anywhere by this class.
    key_ = AppConfiguration::shared().secret(kSigningKeyConfigKey);
    if (!key_) {
        keyStatus_ = Error(kBaseErrorDomain, BaseErrorCode::NotFound,
                           "the request signing key \"signingKey\" is not configured");
    } else if (!isWellFormedKey(*key_)) {
        keyStatus_ = Error(kBaseErrorDomain, BaseErrorCode::InvalidArgument,
                           "the request signing key \"signingKey\" is malformed: it must be 40 letters and digits");
        // Dropping the malformed key makes it count as a missing one, so oldProcessInPlace stops
        // at its test of key_ and returns keyStatus_. component_ stays null in both cases, which
        // stops the newer method.
        key_.reset();
    }
    if (!keyStatus_.ok()) {
        RH_LOG(Error) << "configuration error: " << keyStatus_.error().localizedDescription()
                      << "; requests to the service that must be signed fail";
    } else {
        component_ = std::make_shared<RHHmacSignatureComponent>(*key_);
    }
}

bool RHOQuillonChristmas::isWellFormedKey(std::string_view key) {
    if (key.size() != 40) return false;
    for (char c : key) {
        // The cast matters: a char above 127 may be negative, and std::isalnum is undefined for
        // negative values other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool RHOQuillonChristmas::isOwnHost(std::string_view host) {
    return isOwnHost(host, AppConfiguration::shared().serviceDomain());
}

bool RHOQuillonChristmas::isOwnHost(std::string_view host, std::string_view domain) {
    std::string h = lower(host);
    std::string d = lower(domain);
    // A fully qualified name may end in a dot.
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (!d.empty() && d.back() == '.') d.pop_back();
    // Without this test an empty domain would equal an empty host and count it as the service's
    // own.
    if (d.empty() || h.empty()) return false;
    if (h == d) return true;
    // With domain "a.test" (6 characters), "x.a.test" (8) passes: 8 > 7, the last six characters
    // match and index 1 is a dot. "xxa.test" fails on the dot, and ".a.test" (7) fails on the
    // length, so at least one character must stand before the dot.
    return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
           h[h.size() - d.size() - 1] == '.';
}

void RHOQuillonChristmas::setShouldUseNewMethod(std::function<bool()> shouldUseNewMethod) {
    std::lock_guard lock(mu_);
    shouldUseNewMethod_ = std::move(shouldUseNewMethod);
}

bool RHOQuillonChristmas::hasShouldUseNewMethod() const {
    std::lock_guard lock(mu_);
    return bool(shouldUseNewMethod_);
}

// Returns a copy so that the block runs without mu_ held. A block that called back into the signer
// under the lock would deadlock, since the mutex is not recursive.
std::function<bool()> RHOQuillonChristmas::switchBlock() const {
    std::lock_guard lock(mu_);
    return shouldUseNewMethod_;
}

bool RHOQuillonChristmas::shouldUseNewSecurityMethod() const {
    auto block = switchBlock();
    return block ? block() : true;
}

void RHOQuillonChristmas::setSignatureComponent(std::shared_ptr<const RHRequestSignatureComponent> component) {
    std::lock_guard lock(mu_);
    component_ = std::move(component);
}

std::shared_ptr<const RHRequestSignatureComponent> RHOQuillonChristmas::component() const {
    std::lock_guard lock(mu_);
    return component_;
}

void RHOQuillonChristmas::setDateSourceForTesting(std::function<Date()> source) {
    std::lock_guard lock(mu_);
    dateSource_ = std::move(source);
}

Date RHOQuillonChristmas::networkDate() const {
    std::function<Date()> source;
    {
        std::lock_guard lock(mu_);
        source = dateSource_;
    }
    return source ? source() : rh_threadsafeNetworkDate();
}

std::string RHOQuillonChristmas::requestTime(Date date) {
    // A lock of its own keeps formatting from holding up threads that only read the switch or the
    // component.
    std::lock_guard lock(formatMu_);
    return formatUtc(date, kUtcDateTimePattern);
}

std::string RHOQuillonChristmas::MD5ForString(std::string_view text) { return md5Hex(text); }

std::string RHOQuillonChristmas::MD5ForData(const Bytes& data) { return md5Hex(std::span<const uint8_t>(data)); }

std::string RHOQuillonChristmas::makeNonce() {
    std::string nonce;
    for (char c : makeUuid()) {
        // The first hyphen of a UUID comes after eight digits, so four are collected before it:
        // "3F2A91C0-..." gives "3f2a".
        if (c == '-') continue;
        nonce.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (nonce.size() == 4) break;
    }
    return nonce;
}

Status RHOQuillonChristmas::processInPlace(HttpRequest& request) {
    auto url = Url::parse(request.url());
    // A URL that cannot be parsed is treated like a foreign host: the call succeeds, adds nothing
    // and does not look at the key.
    if (!url.ok() || !isOwnHost(url->hostName())) return {};
    return shouldUseNewSecurityMethod() ? brandNewProcessInPlace(request) : oldProcessInPlace(request);
}

Status RHOQuillonChristmas::oldProcessInPlace(HttpRequest& request) {
    // This return comes before the key test, so under the older method GET requests pass even when
    // the key is unusable.
    if (request.method() == "GET") return {};
    const std::string time = requestTime(networkDate());
    RH_LOG(Debug) << "sign time: " << time;
    // The same text goes into the field and into the signed string; a second reading of the clock
    // could fall in the next second and break the match.
    request.setValueForHttpHeaderField(kRequestTimeHeader, time);

    std::string nonce;
    if (auto token = sessionToken(request)) {
        nonce = *token;
    } else {
        nonce = makeNonce();
        request.setValueForHttpHeaderField(kRequestNonceHeader, nonce);
    }
    if (!key_) return keyStatus_;  // logged when the signer was made

    auto url = Url::parse(request.url());
    std::string path;
    if (url.ok()) path = url->decodedPath().value_or(url->path());
    std::string text;
    // The order and the "$" separators are part of the signature. A signed-out sign-in gives, for
    // example, 3f2a$2016-03-01 08:15:02$POST$/login.do$ followed by the key.
    text.append(nonce).append("$").append(time).append("$").append(request.method()).append("$").append(path);
    text.append("$").append(*key_);
    request.setValueForHttpHeaderField(kRequestSignHeader, MD5ForString(text));
    return {};
}

Status RHOQuillonChristmas::brandNewProcessInPlace(HttpRequest& request) {
    Value app = Value::dictionary();
    app.set("os", "iOS " + Device::systemVersion());
    app.set("version", Bundle::main().version());
    if (auto token = sessionToken(request)) {
        app.set(std::string(kSessionTokenHeader), *token);
    } else {
        std::string nonce = makeNonce();
        request.setValueForHttpHeaderField(kRequestNonceHeader, nonce);
        // The nonce and the request id each go both into a header field and into the signed JSON,
        // and the two copies have to stay equal.
        app.set(std::string(kRequestNonceHeader), nonce);
    }
    std::string requestId = makeUuid();
    request.setValueForHttpHeaderField(kRequestIdHeader, requestId);
    app.set(std::string(kRequestIdHeader), requestId);
    // Method, URL and body are described as they stand now; changing any of them after signing
    // leaves a signature for a different request.
    app.set("method", request.method());
    app.set("url", request.url());
    if (auto bodyMd5 = bodyDigest(request)) app.set("bodymd5", *bodyMd5);
    Value description = Value::dictionary();
    description.set("app", std::move(app));
    const std::string json = description.toJson();

    // Whole seconds times 1000.
    const int64_t seconds = int64_t(networkDate().secondsSince1970());
    // A clock reading of 1456820102.75 becomes "1456820102000": the fraction is cut off, so the
    // last three digits are always zero.
    const std::string timeText = std::to_string(seconds * 1000);

    auto signer = component();
    if (!signer) {
        // keyStatus_ is consulted only when no component is installed, so a component set through
        // setSignatureComponent signs even if the configured key is unusable.
        if (!keyStatus_.ok()) return keyStatus_;  // logged when the signer was made
        return Error(kBaseErrorDomain, BaseErrorCode::InvalidArgument, "no request signature component is installed");
    }
    if (auto signature = signer->sign(json, timeText)) {
        request.setValueForHttpHeaderField(kRequestSign2Header, *signature);
    }
    return {};
}

}  // namespace rh

// HTTP requests, responses and their header fields: plain values, safe to copy between threads.
//
// A request's body is a list of segments, each either bytes held in memory or a whole file read
// from disk while the request is sent (a multipart body mixes both). Files are never loaded whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

// Header fields in the order they were set; names compare without regard to case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces every field of that name (keeping the place of the first one).
    void set(std::string_view name, std::string_view value);
    // Adds a field, keeping earlier fields of the same name (Set-Cookie arrives this way).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    bool contains(std::string_view name) const;
    // The first value of that name, or nullopt.
    std::optional<std::string> get(std::string_view name) const;
    // The first value of that name in place, or null (valid until the fields change).
    const std::string* find(std::string_view name) const;
    std::vector<std::string> getAll(std::string_view name) const;
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }
    bool operator==(const HttpHeaders&) const = default;

    // Ok when every name is an HTTP token and no value holds CR, LF or NUL.
    Status validate() const;

private:
    std::vector<Field> fields_;
};

struct BodySegment {
    Bytes bytes;           // used when filePath is empty
    std::string filePath;  // streamed from disk while sending
};

class HttpRequest {
public:
    // How a session with a URL cache answers (URLCache.h); without one the policy changes nothing.
    enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCache, ReturnCacheDataElseLoad };

    HttpRequest() = default;
    explicit HttpRequest(std::string url, std::string method = "GET")
        : url_(std::move(url)), method_(std::move(method)) {}

    const std::string& url() const { return url_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    const std::string& method() const { return method_; }
    void setMethod(std::string method) { method_ = std::move(method); }

    HttpHeaders& headers() { return headers_; }
    const HttpHeaders& headers() const { return headers_; }
    std::optional<std::string> valueForHttpHeaderField(std::string_view name) const { return headers_.get(name); }
    void setValueForHttpHeaderField(std::string_view name, std::string_view value) { headers_.set(name, value); }

    // Body: bytes, a file streamed from disk, or segments (multipart).
    void setBody(Bytes body);
    void setBody(std::string_view body);
    void setBodyFile(std::string path);
    void setBodySegments(std::vector<BodySegment> segments) { body_ = std::move(segments); }
    const std::vector<BodySegment>& bodySegments() const { return body_; }
    bool hasBody() const { return !body_.empty(); }
    // The body bytes when the body is held in memory (the first bytes segment), else empty.
    Bytes bodyBytes() const;
    // The body's length in bytes, files measured now; an error when a file cannot be read.
    Result<int64_t> bodyLength() const;

    // Inactivity time-out in seconds: the request fails when nothing moves for this long. There is
    // never a limit on the total time. Default 60 s.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    // When false, no cookie is sent and none of the answer's cookies is stored.
    bool shouldHandleCookies() const { return handleCookies_; }
    void setShouldHandleCookies(bool v) { handleCookies_ = v; }

    CachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(CachePolicy p) { cachePolicy_ = p; }

    // When false, a redirect answer (3xx with Location) is handed over as it is, for a caller that
    // follows redirects itself (the web view asks its delegate about each one). Default true.
    // What a followed redirect may carry along is in Redirects.h.
    bool followsRedirects() const { return followsRedirects_ && !sendsCredentials_; }
    void setFollowsRedirects(bool follow) { followsRedirects_ = follow; }

    // A request whose body carries a password, key or token (a log-in, a token post) follows no
    // redirect at all: its answer, redirect or not, is handed over as it is.
    bool sendsCredentials() const { return sendsCredentials_; }
    void setSendsCredentials(bool v) { sendsCredentials_ = v; }

    // A header field whose value is a secret (a session key, a token): sent to the request's own
    // origin only, never along a redirect to another one. Authorization, Proxy-Authorization and
    // Cookie are always treated so.
    void setSecretHeaderField(std::string_view name, std::string_view value);
    // Marks a field already set (or set later) as secret.
    void markHeaderSecret(std::string_view name);
    bool isSecretHeader(std::string_view name) const;

private:
    std::string url_;
    std::string method_ = "GET";
    HttpHeaders headers_;
    std::vector<BodySegment> body_;
    double timeoutInterval_ = 60.0;
    bool handleCookies_ = true;
    bool followsRedirects_ = true;
    bool sendsCredentials_ = false;
    std::vector<std::string> secretHeaders_;
    CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
};

// The head of an answer (status and header fields of the final answer after redirects).
class HttpResponse {
public:
    HttpResponse() = default;
    HttpResponse(std::string url, int statusCode, HttpHeaders headers)
        : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

    const std::string& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const HttpHeaders& headers() const { return headers_; }
    std::optional<std::string> valueForHttpHeaderField(std::string_view name) const { return headers_.get(name); }
    // Content-Length as declared, or -1 when there is none (or it does not parse).
    int64_t expectedContentLength() const;
    // The same reading of the Content-Length field of `headers`.
    static int64_t contentLength(const HttpHeaders& headers);
    // The media type of Content-Type, lower case, without parameters ("" when absent).
    std::string mimeType() const;

private:
    std::string url_;
    int statusCode_ = 0;
    HttpHeaders headers_;
};

// One line of a response head as the transfer hands it over (its CR LF may be attached). A status
// line starts a new head (interim answers and redirects each bring one) and sets `status`; a field,
// or an obsolete folded continuation of the previous field, joins `headers`; the blank line ends the
// head. Anything else is ignored: no bytes from a server make this throw or fail.
enum class ResponseHeadLine { Status, Field, End, Ignored };
ResponseHeadLine readResponseHeadLine(std::string_view line, int& status, HttpHeaders& headers);

// A finished in-memory transfer.
struct HttpResult {
    HttpResponse response;
    Bytes body;
};

// The standard reason text of a status code, lower case ("not found" for 404); "server error"
// for unknown 5xx, "client error" for unknown 4xx and so on.
std::string localizedStringForStatusCode(int statusCode);

// HTTP dates: "Tue, 01 Mar 2016 08:15:02 GMT" (the only form we write; parsing also accepts
// the two obsolete forms). nullopt for text that is not a date.
std::optional<Date> parseHttpDate(std::string_view text);
std::string formatHttpDate(Date date);

}  // namespace rh

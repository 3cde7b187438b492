// CookieStorage: the cookies of the process, shared by every session unless one is given its own.
//
// Fed from the Set-Cookie fields of answers (requests that turn cookies off neither send nor
// store any) and asked for the Cookie field of each request. Cookies are kept per domain in the
// order they were first set; a cookie replaces an earlier one with the same name, domain and
// path. Expired cookies are dropped when met. Thread-safe: every method takes the storage's lock.
//
// Persistence: toValue()/fromValue() hold the cookies that have an expiry (session cookies live
// only as long as the process), so that a caller can write them where it keeps its data.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Value.h"

namespace rh {

struct HttpCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case; no leading dot
    std::string path = "/";
    std::optional<Date> expiresDate;  // none: a session cookie
    bool secure = false;
    bool httpOnly = false;
    bool hostOnly = true;  // sent only to `domain` itself, not to its subdomains

    bool isSessionOnly() const { return !expiresDate.has_value(); }
    bool operator==(const HttpCookie&) const = default;
};

class CookieStorage {
public:
    CookieStorage() = default;
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // The process-wide storage.
    static std::shared_ptr<CookieStorage> shared();
    static void resetForTesting();  // empties the shared storage

    // Parses one Set-Cookie field value for an answer from `url`. Invalid cookies (bad syntax, a
    // Domain that does not cover the host, a Secure cookie over plain HTTP) are ignored; a cookie
    // that is already expired deletes the stored one. Returns the cookie stored, if any.
    std::optional<HttpCookie> setCookieFromHeader(std::string_view setCookieValue, std::string_view url,
                                                  Date now = Date::now());
    void setCookiesFromHeaders(const std::vector<std::string>& setCookieValues, std::string_view url,
                               Date now = Date::now());

    // Stores a cookie as given (replacing one with the same name, domain and path).
    void setCookie(HttpCookie cookie);

    // Cookies to send to `url`: matching domain and path, Secure only over HTTPS, not expired;
    // longer paths first, then in the order they were set.
    std::vector<HttpCookie> cookiesForUrl(std::string_view url, Date now = Date::now()) const;
    // The Cookie field value for `url` ("a=1; b=2"), or "" when there is none.
    std::string cookieHeaderForUrl(std::string_view url, Date now = Date::now()) const;

    // The cookies of a host (domain equal to the host, or a parent domain cookie that covers it),
    // in the order they were set.
    std::vector<HttpCookie> cookiesForHost(std::string_view host, Date now = Date::now()) const;
    std::vector<HttpCookie> allCookies() const;

    // Deletes the cookie with this name, domain and path. Returns whether one was stored.
    bool deleteCookie(const HttpCookie& cookie);
    // Deletes every cookie whose domain is the host (or covers it).
    void deleteCookiesForHost(std::string_view host);
    void removeAll();
    // Drops cookies expired at `now`.
    void removeExpired(Date now = Date::now());

    Value toValue() const;
    void fromValue(const Value& v, Date now = Date::now());

private:
    mutable std::mutex mu_;
    std::vector<HttpCookie> cookies_;  // in the order first set
};

}  // namespace rh

/*
 * Keeps cookies in one list in memory behind a mutex, takes them from response headers, callers or
 * a saved value, and selects those that go with a URL or host. Name, domain and path together
 * identify a cookie, and storing one with the same three replaces the old one in its place.
 * Methods that touch the list lock it themselves, while those built on top of them, such as the
 * header builder and the loader, leave locking to the calls they make. Expired cookies are
 * filtered out when looked up by URL or host, and may stay in the list until removed.
 */
#include "platform/net/CookieStorage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "platform/net/HttpMessage.h"
#include "platform/net/UrlParts.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string cookieLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The buffer fits the larger result, the 16 bytes of an IPv6 address; only the success of the
// parse matters.
bool isIpAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatches(const std::string& host, const HttpCookie& c) {
    if (host == c.domain) return true;
    if (c.hostOnly || isIpAddress(host)) return false;
    return host.size() > c.domain.size() && host.compare(host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
           host[host.size() - c.domain.size() - 1] == '.';
}

// A prefix counts only at a path boundary: "/docs" covers "/docs/a" but not "/docsx". The cookie
// path must not be empty, because back() is called on it; the methods that store cookies see to
// that.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return cookiePath.back() == '/' || (requestPath.size() > cookiePath.size() && requestPath[cookiePath.size()] == '/');
}

// The directory of the request path, without its last slash: "/a/b/c" gives "/a/b", and "/a" gives
// "/".
std::string defaultPath(const std::string& requestPath) {
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    auto last = requestPath.rfind('/');
    if (last == 0) return "/";
    return requestPath.substr(0, last);
}

bool sameIdentity(const HttpCookie& a, const HttpCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// A cookie without an expiry date does not expire here, and one whose date equals `now` already
// has.
bool expired(const HttpCookie& c, Date now) { return c.expiresDate && *c.expiresDate <= now; }

}  // namespace

std::shared_ptr<CookieStorage> CookieStorage::shared() {
    static auto storage = std::make_shared<CookieStorage>();
    return storage;
}

void CookieStorage::resetForTesting() { shared()->removeAll(); }
RH_TESTING_RESET(Platform, [] { CookieStorage::resetForTesting(); });

// Returns the cookie as stored. An empty result means either that the header was refused or that
// it carried an expired cookie, which removes a stored one with the same identity.
std::optional<HttpCookie> CookieStorage::setCookieFromHeader(std::string_view header, std::string_view url, Date now) {
    auto parts = parseHttpUrl(url);
    if (!parts.ok()) return std::nullopt;
    const std::string& host = parts->host;

    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The <= lets an empty piece through, so there is at least one even for an empty header, which
    // then fails for want of "=". At the last piece `start` becomes size + 1 and ends the loop.
    while (start <= header.size()) {
        size_t semi = header.find(';', start);
        if (semi == std::string_view::npos) semi = header.size();
        pieces.push_back(header.substr(start, semi - start));
        start = semi + 1;
    }
    if (pieces.empty()) return std::nullopt;
    auto eq = pieces[0].find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    HttpCookie c;
    c.name = trim(pieces[0].substr(0, eq));
    c.value = trim(pieces[0].substr(eq + 1));
    if (c.name.empty()) return std::nullopt;
    // Line breaks and NUL are refused because name and value are later joined into a request
    // header line.
    for (char ch : c.name + c.value) {
        if (ch == '\r' || ch == '\n' || ch == '\0') return std::nullopt;
    }

    std::optional<Date> expires;
    std::optional<double> maxAge;
    std::string domainAttr, pathAttr;
    for (size_t i = 1; i < pieces.size(); ++i) {
        auto p = pieces[i];
        auto e = p.find('=');
        // Without "=", `e` is npos and substr takes the whole piece, which is how flags such as
        // "secure" get their key.
        std::string key = cookieLower(trim(p.substr(0, e)));
        std::string val = e == std::string_view::npos ? std::string() : trim(p.substr(e + 1));
        if (key == "expires") {
            if (auto d = parseHttpDate(val)) expires = d;
        } else if (key == "max-age") {
            char* end = nullptr;
            long long n = std::strtoll(val.c_str(), &end, 10);
            // The whole value must be a number: "10x" stops at "x" and is ignored, leaving an
            // earlier valid max-age in force.
            if (!val.empty() && end && *end == '\0') maxAge = double(n);
        } else if (key == "domain") {
            domainAttr = cookieLower(val);
            while (!domainAttr.empty() && domainAttr.front() == '.') domainAttr.erase(0, 1);
        } else if (key == "path") {
            pathAttr = val;
        } else if (key == "secure") {
            c.secure = true;
        } else if (key == "httponly") {
            c.httpOnly = true;
        }
    }
    if (!domainAttr.empty()) {
        // The probe lets domainMatches() judge the attribute: "a.example.com" may set a cookie for
        // "example.com" but not for "b.example.com".
        HttpCookie probe;
        probe.domain = domainAttr;
        probe.hostOnly = false;
        if (!domainMatches(host, probe)) return std::nullopt;  // a domain that does not cover the host
        c.domain = domainAttr;
        c.hostOnly = host == domainAttr && isIpAddress(host);
    } else {
        c.domain = host;
        c.hostOnly = true;
    }
    c.path = (!pathAttr.empty() && pathAttr[0] == '/') ? pathAttr : defaultPath(parts->path);
    if (c.secure && !parts->isSecure()) return std::nullopt;
    // Max-age wins over expires, whatever their order in the header. Zero or less becomes a date
    // at the epoch, so the expiry check below treats the cookie as a deletion.
    if (maxAge) {
        c.expiresDate = *maxAge <= 0 ? Date::fromSeconds(0) : now.addingSeconds(*maxAge);
    } else {
        c.expiresDate = expires;
    }

    std::lock_guard lock(mu_);
    auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const HttpCookie& o) { return sameIdentity(o, c); });
    if (expired(c, now)) {
        if (it != cookies_.end()) cookies_.erase(it);
        return std::nullopt;
    }
    // Replacing in place keeps the cookie's position, which decides the order among paths of equal
    // length in cookiesForUrl().
    if (it != cookies_.end()) {
        *it = c;
    } else {
        cookies_.push_back(c);
    }
    return c;
}

// A refused header does not stop the ones after it, and for the same identity the later header
// wins.
void CookieStorage::setCookiesFromHeaders(const std::vector<std::string>& values, std::string_view url, Date now) {
    for (const auto& v : values) (void)setCookieFromHeader(v, url, now);
}

// Domain and path are normalised before the search, so that the identity comparison sees them in
// stored form. Expiry is not checked here.
void CookieStorage::setCookie(HttpCookie cookie) {
    cookie.domain = cookieLower(cookie.domain);
    while (!cookie.domain.empty() && cookie.domain.front() == '.') cookie.domain.erase(0, 1);
    if (cookie.path.empty()) cookie.path = "/";
    std::lock_guard lock(mu_);
    auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const HttpCookie& o) { return sameIdentity(o, cookie); });
    if (it != cookies_.end()) {
        *it = std::move(cookie);
    } else {
        cookies_.push_back(std::move(cookie));
    }
}

std::vector<HttpCookie> CookieStorage::cookiesForUrl(std::string_view url, Date now) const {
    auto parts = parseHttpUrl(url);
    if (!parts.ok()) return {};
    std::vector<HttpCookie> out;
    {
        std::lock_guard lock(mu_);
        for (const auto& c : cookies_) {
            if (expired(c, now)) continue;
            if (!domainMatches(parts->host, c) || !pathMatches(parts->path, c.path)) continue;
            if (c.secure && !parts->isSecure()) continue;
            out.push_back(c);
        }
    }
    // Longer paths go first, so "/docs" comes before "/"; the stable sort keeps list order among
    // equals. It runs on copies and needs no lock.
    std::stable_sort(out.begin(), out.end(),
                     [](const HttpCookie& a, const HttpCookie& b) { return a.path.size() > b.path.size(); });
    return out;
}

std::string CookieStorage::cookieHeaderForUrl(std::string_view url, Date now) const {
    std::string header;
    for (const auto& c : cookiesForUrl(url, now)) {
        if (!header.empty()) header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

// Looks at domain and expiry alone, so cookies for any path and secure ones are included.
std::vector<HttpCookie> CookieStorage::cookiesForHost(std::string_view hostIn, Date now) const {
    std::string host = cookieLower(std::string(hostIn));
    std::vector<HttpCookie> out;
    std::lock_guard lock(mu_);
    for (const auto& c : cookies_) {
        if (!expired(c, now) && domainMatches(host, c)) out.push_back(c);
    }
    return out;
}

std::vector<HttpCookie> CookieStorage::allCookies() const {
    std::lock_guard lock(mu_);
    return cookies_;
}

// The domain is normalised as in setCookie(); name and path must be given as stored.
bool CookieStorage::deleteCookie(const HttpCookie& cookie) {
    HttpCookie key = cookie;
    key.domain = cookieLower(key.domain);
    while (!key.domain.empty() && key.domain.front() == '.') key.domain.erase(0, 1);
    std::lock_guard lock(mu_);
    auto n = std::erase_if(cookies_, [&](const HttpCookie& o) { return sameIdentity(o, key); });
    return n > 0;
}

void CookieStorage::deleteCookiesForHost(std::string_view hostIn) {
    std::string host = cookieLower(std::string(hostIn));
    std::lock_guard lock(mu_);
    std::erase_if(cookies_, [&](const HttpCookie& c) { return domainMatches(host, c); });
}

void CookieStorage::removeAll() {
    std::lock_guard lock(mu_);
    cookies_.clear();
}

void CookieStorage::removeExpired(Date now) {
    std::lock_guard lock(mu_);
    std::erase_if(cookies_, [&](const HttpCookie& c) { return expired(c, now); });
}

// Session cookies are left out, and the expiry date read below relies on that skip.
Value CookieStorage::toValue() const {
    Value list = Value::array();
    std::lock_guard lock(mu_);
    for (const auto& c : cookies_) {
        if (c.isSessionOnly()) continue;
        Value d = Value::dictionary();
        d.set("name", c.name);
        d.set("value", c.value);
        d.set("domain", c.domain);
        d.set("path", c.path);
        d.set("expires", c.expiresDate->millisSince1970());
        d.set("secure", c.secure);
        d.set("httpOnly", c.httpOnly);
        d.set("hostOnly", c.hostOnly);
        list.push_back(std::move(d));
    }
    return list;
}

// Adds to the cookies already held instead of replacing the list. Entries without a name, a domain
// or a numeric expiry, and those expired since saving, are skipped. The list is not locked here
// because setCookie() locks for each entry.
void CookieStorage::fromValue(const Value& v, Date now) {
    const auto* list = v.ifArray();
    if (!list) return;
    for (const auto& d : *list) {
        HttpCookie c;
        c.name = d["name"].stringValue();
        c.value = d["value"].stringValue();
        c.domain = d["domain"].stringValue();
        c.path = d["path"].stringValue();
        if (c.name.empty() || c.domain.empty() || !d["expires"].isNumber()) continue;
        c.expiresDate = Date::fromMillis(d["expires"].int64Value());
        c.secure = d["secure"].boolValue();
        c.httpOnly = d["httpOnly"].boolValue();
        c.hostOnly = d["hostOnly"].boolValue();
        if (expired(c, now)) continue;
        setCookie(std::move(c));
    }
}

}  // namespace rh

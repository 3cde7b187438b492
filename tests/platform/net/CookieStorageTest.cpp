// Set-Cookie parsing, matching, ordering, deletion, expiry and persistence.
#include <gtest/gtest.h>

#include "platform/base/Result.h"
#include "platform/net/CookieStorage.h"

namespace rh {
namespace {

// The fixed clock for this file: calls that take a time get this value or an offset from it, so
// results don't depend on the machine's clock. It is 14 Nov 2023 22:13:20 UTC, which puts the
// table's Expires of midnight on 15 Nov 6400 seconds ahead.
const Date kNow = Date::fromSeconds(1700000000);

TEST(CookieStorageTest, ParsesAttributesOfSetCookie) {
    struct Case {
        std::string header, url;
        bool stored;
        // Compared only for stored rows. With no Path attribute the path comes from the URL, cut
        // before its last slash: /rest/v2/login.do gives /rest/v2. A leading dot in Domain is
        // dropped.
        std::string domain, path;
        // No value means the cookie must carry no expiry date at all. Where both attributes are
        // given, Max-Age wins over Expires, so the row with a 2070 date still expects 60.
        std::optional<double> expiresIn;  // seconds after kNow
        // hostOnly is true when the header names no Domain, and false once it names one.
        bool secure, hostOnly;
    } cases[] = {
        {"sid=abc", "http://api.test/rest/v2/login.do", true, "api.test", "/rest/v2", std::nullopt, false, true},
        {"sid=abc; Path=/; Max-Age=60", "http://api.test/x", true, "api.test", "/", 60.0, false, true},
        {"sid=abc; Domain=.example.com; Path=/", "https://api.example.com/", true, "example.com", "/", std::nullopt, false, false},
        {"sid=abc; Expires=Wed, 15 Nov 2023 00:00:00 GMT", "http://api.test/", true, "api.test", "/", 1700006400.0 - 1700000000.0, false, true},
        {"sid=abc; Secure; HttpOnly", "https://api.test/", true, "api.test", "/", std::nullopt, true, true},
        {"sid=abc; Max-Age=60; Expires=Wed, 01 Jan 2070 00:00:00 GMT", "http://api.test/", true, "api.test", "/", 60.0, false, true},
        {"sid=abc; Secure", "http://api.test/", false, "", "", std::nullopt, false, false},        // secure over plain HTTP
        {"sid=abc; Domain=other.com", "http://api.test/", false, "", "", std::nullopt, false, false},  // foreign domain
        {"sid=abc; Domain=ample.com", "http://example.com/", false, "", "", std::nullopt, false, false},
        {"noequals", "http://api.test/", false, "", "", std::nullopt, false, false},
        {"=value", "http://api.test/", false, "", "", std::nullopt, false, false},
        {"sid=abc; Max-Age=0", "http://api.test/", false, "", "", std::nullopt, false, false},      // already expired
    };
    for (const auto& c : cases) {
        // A fresh storage for each row, so the size below can only be 0 or 1 and no row sees
        // another's cookie.
        CookieStorage storage;
        auto cookie = storage.setCookieFromHeader(c.header, c.url, kNow);
        EXPECT_EQ(cookie.has_value(), c.stored) << c.header;
        EXPECT_EQ(storage.allCookies().size(), c.stored ? 1u : 0u) << c.header;
        // The checks above don't stop the test, so this also keeps a wrongly refused cookie from
        // being dereferenced below.
        if (!cookie) continue;
        EXPECT_EQ(cookie->name, "sid");
        EXPECT_EQ(cookie->value, "abc");
        EXPECT_EQ(cookie->domain, c.domain) << c.header;
        EXPECT_EQ(cookie->path, c.path) << c.header;
        EXPECT_EQ(cookie->secure, c.secure) << c.header;
        EXPECT_EQ(cookie->hostOnly, c.hostOnly) << c.header;
        if (c.expiresIn) {
            // ASSERT, because the next line dereferences the date.
            ASSERT_TRUE(cookie->expiresDate) << c.header;
            EXPECT_DOUBLE_EQ(cookie->expiresDate->secondsSince(kNow), *c.expiresIn) << c.header;
        } else {
            EXPECT_FALSE(cookie->expiresDate) << c.header;
        }
    }
}

TEST(CookieStorageTest, CookiesGoOnlyWhereDomainPathAndSchemeAllow) {
    CookieStorage s;
    s.setCookieFromHeader("host=1; Path=/", "http://api.test/", kNow);
    s.setCookieFromHeader("wide=2; Domain=example.com; Path=/", "http://www.example.com/", kNow);
    s.setCookieFromHeader("deep=3; Path=/rest/v2", "http://api.test/", kNow);
    // Set over https because a Secure cookie arriving over plain http is refused, as the table
    // above shows.
    s.setCookieFromHeader("safe=4; Path=/; Secure", "https://api.test/", kNow);

    // The longer path goes first, so deep precedes host although it was set later. The Secure
    // cookie stays out of an http request.
    EXPECT_EQ(s.cookieHeaderForUrl("http://api.test/rest/v2/users", kNow), "deep=3; host=1");
    // A path matches only at a segment boundary: /rest/v2 is a prefix of /rest/v2x, but the next
    // character is not a slash. Cookies with equally long paths keep the order they were set in.
    EXPECT_EQ(s.cookieHeaderForUrl("https://api.test/rest/v2x", kNow), "host=1; safe=4");
    EXPECT_EQ(s.cookieHeaderForUrl("http://sub.api.test/", kNow), "");  // host-only
    // A cookie set with Domain reaches subdomains at any depth.
    EXPECT_EQ(s.cookieHeaderForUrl("http://a.b.example.com/", kNow), "wide=2");
    // The domain must match after a dot, so a host that merely ends in the same letters gets
    // nothing.
    EXPECT_EQ(s.cookieHeaderForUrl("http://badexample.com/", kNow), "");
    EXPECT_EQ(s.cookieHeaderForUrl("http://other.test/", kNow), "");
}

TEST(CookieStorageTest, HostListingKeepsOrderAndReplacingKeepsThePlace) {
    CookieStorage s;
    s.setCookieFromHeader("a=1", "http://api.test/", kNow);
    s.setCookieFromHeader("b=2", "http://api.test/", kNow);
    s.setCookieFromHeader("c=3", "http://api.test/", kNow);
    s.setCookieFromHeader("x=9", "http://other.test/", kNow);
    // Same name, domain and path as the first cookie, so its value is replaced where it stands:
    // the list stays at three and a remains first.
    s.setCookieFromHeader("a=changed", "http://api.test/", kNow);
    // The host is matched without regard to case.
    auto list = s.cookiesForHost("API.test", kNow);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].value, "changed");
    EXPECT_EQ(list[1].name, "b");
    EXPECT_EQ(list[2].name, "c");

    // The list is a copy, so its element is still usable after the deletion; the second call
    // returns false because nothing matches any more.
    EXPECT_TRUE(s.deleteCookie(list[1]));
    EXPECT_FALSE(s.deleteCookie(list[1]));
    EXPECT_EQ(s.cookiesForHost("api.test", kNow).size(), 2u);
    s.deleteCookiesForHost("api.test");
    EXPECT_TRUE(s.cookiesForHost("api.test", kNow).empty());
    // Only the cookie of other.test is left.
    EXPECT_EQ(s.allCookies().size(), 1u);
}

TEST(CookieStorageTest, ExpiredCookiesAreNeitherSentNorListedAndAnExpiredSetDeletes) {
    CookieStorage s;
    s.setCookieFromHeader("a=1; Max-Age=10", "http://api.test/", kNow);
    s.setCookieFromHeader("b=2", "http://api.test/", kNow);
    EXPECT_EQ(s.cookieHeaderForUrl("http://api.test/", kNow.addingSeconds(5)), "a=1; b=2");
    EXPECT_EQ(s.cookieHeaderForUrl("http://api.test/", kNow.addingSeconds(11)), "b=2");
    // Reading filters by the given time, whether or not the expired cookie has been removed yet.
    EXPECT_EQ(s.cookiesForHost("api.test", kNow.addingSeconds(11)).size(), 1u);
    // allCookies takes no time, so the count there depends on this removal.
    s.removeExpired(kNow.addingSeconds(11));
    EXPECT_EQ(s.allCookies().size(), 1u);
    // An already expired header removes the stored cookie of the same name, domain and path, even
    // though b had no expiry of its own.
    s.setCookieFromHeader("b=gone; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "http://api.test/", kNow);
    EXPECT_TRUE(s.allCookies().empty());
}

TEST(CookieStorageTest, PersistenceKeepsCookiesWithAnExpiryOnly) {
    CookieStorage s;
    s.setCookieFromHeader("keep=1; Max-Age=3600; Secure", "https://api.test/", kNow);
    s.setCookieFromHeader("session=2", "https://api.test/", kNow);
    Value saved = s.toValue();
    ASSERT_EQ(saved.size(), 1u);
    CookieStorage restored;
    // Goes through JSON text rather than the Value itself, so the expiry and the flags must
    // survive being written and parsed.
    restored.fromValue(Value::fromJson(saved.toJson()).value(), kNow);
    ASSERT_EQ(restored.allCookies().size(), 1u);
    EXPECT_EQ(restored.allCookies()[0], s.allCookies()[0]);
    CookieStorage later;
    // Loaded 7200 seconds on, past the Max-Age of 3600, so the cookie is dropped while loading.
    later.fromValue(saved, kNow.addingSeconds(7200));
    EXPECT_TRUE(later.allCookies().empty());
}

}  // namespace
}  // namespace rh

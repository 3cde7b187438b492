#include "platform/base/PercentEncoding.h"
#include "platform/base/Url.h"

#include <gtest/gtest.h>

namespace rh {
namespace {

TEST(PercentEncodingTest, EachSetKeepsItsOwnCharacters) {
    struct Case {
        const char* text;
        const char* query;       // urlQueryAllowed
        const char* path;        // urlPathAllowed
        const char* unreserved;  // letters, digits, -._~
        const char* queryItem;   // urlQueryItemAllowed
    };
    const Case cases[] = {
        {"/", "/", "/", "%2F", "/"},
        {"?", "?", "%3F", "%3F", "?"},
        {"&", "&", "&", "%26", "%26"},
        {"#", "%23", "%23", "%23", "%23"},
        {" ", "%20", "%20", "%20", "%20"},
        {"+", "+", "+", "%2B", "%2B"},
        {"=", "=", "=", "%3D", "%3D"},
        {"%", "%25", "%25", "%25", "%25"},
        {"\"", "%22", "%22", "%22", "%22"},
        {"\xC3\xA9", "%C3%A9", "%C3%A9", "%C3%A9", "%C3%A9"},                                  // é
        {"\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC", "%E6%97%A5%E6%9C%AC",               // 日本
         "%E6%97%A5%E6%9C%AC", "%E6%97%A5%E6%9C%AC"},
        {"aZ09-._~", "aZ09-._~", "aZ09-._~", "aZ09-._~", "aZ09-._~"},
        {"\r\n\t", "%0D%0A%09", "%0D%0A%09", "%0D%0A%09", "%0D%0A%09"},
        {"a/b?c&d#e f", "a/b?c&d%23e%20f", "a/b%3Fc&d%23e%20f", "a%2Fb%3Fc%26d%23e%20f", "a/b?c%26d%23e%20f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentEncode(c.text, CharacterSet::urlQueryAllowed()), c.query);
        EXPECT_EQ(percentEncode(c.text, CharacterSet::urlPathAllowed()), c.path);
        EXPECT_EQ(percentEncode(c.text, CharacterSet::urlUnreserved()), c.unreserved);
        EXPECT_EQ(percentEncode(c.text, CharacterSet::urlQueryItemAllowed()), c.queryItem);
        for (const char* encoded : {c.query, c.path, c.unreserved, c.queryItem})
            EXPECT_EQ(percentDecode(encoded), c.text) << encoded;
    }
    // The strict reserved-character list used for values put into other addresses.
    EXPECT_EQ(percentEncode("!*'();:@&=+$,/?%#[]", CharacterSet::urlUnreserved()),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    EXPECT_EQ(percentEncode("[::1]", CharacterSet::urlHostAllowed()), "[::1]");
    EXPECT_EQ(percentEncode("a:b@c", CharacterSet::urlUserAllowed()), "a%3Ab%40c");
    EXPECT_EQ(percentEncode("#/", CharacterSet::urlFragmentAllowed()), "%23/");
    // Custom sets: members outside printable ASCII are never kept.
    CharacterSet custom = CharacterSet::alphanumerics().adding(" \xC3").removing("x");
    EXPECT_EQ(percentEncode("x y\xC3\xA9", custom), "%78%20y%C3%A9");
}

TEST(PercentEncodingTest, DecodingRefusesBrokenEscapesAndInvalidUtf8) {
    EXPECT_EQ(percentDecode("%e6%97%a5"), "\xE6\x97\xA5");  // lower-case hex is read too
    EXPECT_EQ(percentDecode("a+b"), "a+b");
    EXPECT_EQ(percentDecode("a+b%2B", true), "a b+");
    EXPECT_EQ(percentDecode(""), "");
    for (const char* bad : {"%", "%4", "a%zz", "%G0", "100%"}) EXPECT_FALSE(percentDecode(bad).has_value()) << bad;
    EXPECT_FALSE(percentDecode("%C3").has_value());  // not UTF-8 once decoded
    EXPECT_EQ(percentDecodeBytes("%C3%00"), std::string("\xC3\0", 2));
}

struct UrlCase {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* normalized;
};

TEST(UrlTest, ParsesComponents) {
    const UrlCase cases[] = {
        {"https://api.example.com/rest/v2/x?a=1&b=%20c#top", "https", "api.example.com", std::nullopt, "/rest/v2/x",
         "a=1&b=%20c", "top", "https://api.example.com/rest/v2/x?a=1&b=%20c#top"},
        {"HTTP://Example.COM:8080", "http", "example.com", 8080, "", "", "", "http://example.com:8080"},
        {"http://[::1]:9000/p", "http", "[::1]", 9000, "/p", "", "", "http://[::1]:9000/p"},
        {"http://[2001:DB8::1]/", "http", "[2001:db8::1]", std::nullopt, "/", "", "", "http://[2001:db8::1]/"},
        {"http://h:/x", "http", "h", std::nullopt, "/x", "", "", "http://h/x"},
        {"https://h:0443/a%2Fb", "https", "h", 443, "/a%2Fb", "", "", "https://h:443/a%2Fb"},
        {"reelhop://tag?tagName=%E9%9F%B3&sort=likedNum", "reelhop", "tag", std::nullopt, "",
         "tagName=%E9%9F%B3&sort=likedNum", "", "reelhop://tag?tagName=%E9%9F%B3&sort=likedNum"},
        {"mailto:a@b.c", "mailto", "", std::nullopt, "a@b.c", "", "", "mailto:a@b.c"},
        {"file:///tmp/a%20b", "file", "", std::nullopt, "/tmp/a%20b", "", "", "file:///tmp/a%20b"},
        {"http://h/?", "http", "h", std::nullopt, "/", "", "", "http://h/?"},
        {"http://h/a?x=[1]", "http", "h", std::nullopt, "/a", "x=[1]", "", "http://h/a?x=[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = Url::parse(c.text);
        ASSERT_TRUE(u.ok()) << u.error().debugDescription();
        EXPECT_EQ(u->scheme(), c.scheme);
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->path(), c.path);
        EXPECT_EQ(u->query(), c.query);
        EXPECT_EQ(u->fragment(), c.fragment);
        EXPECT_EQ(u->toString(), c.normalized);
        auto again = Url::parse(u->toString());
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *u);
    }
}

TEST(UrlTest, UserInfoPortsAndPathHelpers) {
    auto u = Url::parse("https://me:p%40ss@Host.Example:8443/media/My%20Clip.MP4?t=1");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->user(), "me");
    EXPECT_EQ(u->password(), "p@ss");
    EXPECT_EQ(u->effectivePort(), 8443);
    EXPECT_TRUE(u->isHttps());
    EXPECT_FALSE(u->isHttp());
    EXPECT_EQ(u->decodedPath(), "/media/My Clip.MP4");
    EXPECT_EQ(u->lastPathComponent(), "My Clip.MP4");
    EXPECT_EQ(u->pathExtension(), "MP4");
    EXPECT_EQ(u->removingQueryAndFragment().toString(), "https://me:p%40ss@host.example:8443/media/My%20Clip.MP4");

    EXPECT_EQ(Url::parse("http://h/")->effectivePort(), 80);
    EXPECT_EQ(Url::parse("https://h/")->effectivePort(), 443);
    EXPECT_EQ(Url::parse("ftp://h/")->effectivePort(), std::nullopt);
    EXPECT_EQ(Url::parse("http://[::1]:8/")->hostName(), "::1");
    EXPECT_EQ(Url::parse("http://h/a/.hidden")->pathExtension(), "");
    EXPECT_EQ(Url::parse("http://h")->lastPathComponent(), "");
    EXPECT_FALSE(Url::parse("http://h/a%zz").ok());
    EXPECT_EQ(Url::parse("http://h/%C3")->decodedPath(), std::nullopt);

    Url file = Url::fromFilePath("/tmp/clips/a b#1.mp4");
    EXPECT_EQ(file.toString(), "file:///tmp/clips/a%20b%231.mp4");
    EXPECT_EQ(file.filePath(), "/tmp/clips/a b#1.mp4");
    EXPECT_EQ(Url::parse(file.toString())->filePath(), "/tmp/clips/a b#1.mp4");
    EXPECT_EQ(Url::parse("http://h/x")->filePath(), "");
}

TEST(UrlTest, RefusesBadInput) {
    const char* bad[] = {
        "",
        "rest/v2/klippets",           // no scheme
        "1http://h/",                 // scheme must start with a letter
        "http://h/a b",               // space
        "http://h/x\r\nX-Evil: 1",    // header injection
        "http://h/x\n",
        "http://h/\t",
        "http:///x",                  // no host
        "https://",
        "http://h:99999/",
        "http://h:8a/",
        "http://h:123456/",
        "http://[::1/",
        "http://[zz]/",
        "http://[]/",
        "http://[::1]x/",
        "http://h/%zz",
        "http://h/%4",
        "http://h/\xC3\xA9",          // raw non-ASCII
        "http://h/#a#b",
        "http://h/a|b",
        "http://h/{x}",
        "http://h/a[1]",
        "http://a@b@c/",
    };
    for (const char* text : bad) {
        auto u = Url::parse(text);
        EXPECT_FALSE(u.ok()) << text;
        if (!u.ok()) {
            EXPECT_TRUE(u.error().is(kBaseErrorDomain, BaseErrorCode::Parse)) << text;
            // The message never carries the line break through.
            EXPECT_EQ(u.error().localizedDescription().find_first_of("\r\n"), std::string::npos);
        }
    }
    // Error texts are logged: no password or query token in them.
    auto withSecrets = Url::parse("https://me:hunter22@h/a b?token=SECRET99");
    ASSERT_FALSE(withSecrets.ok());
    std::string text = withSecrets.error().localizedDescription();
    EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET99"), std::string::npos) << text;
    EXPECT_NE(text.find("https://***@h/a b"), std::string::npos) << text;
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h/", "rest/v2/klippets/popular", "https://h/rest/v2/klippets/popular"},
        {"https://h", "rest/x", "https://h/rest/x"},
        {"https://h/api/", "rest/x?a=1", "https://h/api/rest/x?a=1"},
        {"https://h/api/v1", "rest/x", "https://h/api/rest/x"},
        {"https://h/api/", "/rest/x", "https://h/rest/x"},
        {"https://h/a", "//cdn.example.com/x", "https://cdn.example.com/x"},
        {"https://h/a", "HTTP://Other:81/x/../y", "http://other:81/y"},
        // RFC 3986 section 5.4
        {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        {"http://a/b/c/d;p?q", "/g", "http://a/g"},
        {"http://a/b/c/d;p?q", "//g", "http://g"},
        {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
        {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
        {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
        {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
        {"http://a/b/c/d;p?q", "..", "http://a/b/"},
        {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "../..", "http://a/"},
        {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
        {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
    };
    for (const auto& c : cases) {
        auto base = Url::parse(c.base);
        ASSERT_TRUE(base.ok()) << c.base;
        auto r = base->resolve(c.reference);
        ASSERT_TRUE(r.ok()) << c.base << " + " << c.reference;
        EXPECT_EQ(r->toString(), c.expected) << c.base << " + " << c.reference;
    }
    auto base = Url::parse("https://h/");
    EXPECT_FALSE(base->resolve("rest/a b").ok());
    EXPECT_FALSE(base->resolve("rest/x\r\nHost: evil").ok());
    EXPECT_FALSE(base->resolve("//").ok());  // https without a host
    EXPECT_FALSE(Url().resolve("rest/x").ok());
}

// Every example of RFC 3986 sections 5.4.1 and 5.4.2 against its base, and hostless schemes whose
// resolved path starts with "//": each result is written so that it reads back as itself.
TEST(UrlTest, ResolvedUrlsReadBackAsThemselves) {
    const char* rfcBase = "http://a/b/c/d;p?q";
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {rfcBase, "g:h", "g:h"},
        {rfcBase, "g", "http://a/b/c/g"},
        {rfcBase, "./g", "http://a/b/c/g"},
        {rfcBase, "g/", "http://a/b/c/g/"},
        {rfcBase, "/g", "http://a/g"},
        {rfcBase, "//g", "http://g"},
        {rfcBase, "?y", "http://a/b/c/d;p?y"},
        {rfcBase, "g?y", "http://a/b/c/g?y"},
        {rfcBase, "#s", "http://a/b/c/d;p?q#s"},
        {rfcBase, "g#s", "http://a/b/c/g#s"},
        {rfcBase, "g?y#s", "http://a/b/c/g?y#s"},
        {rfcBase, ";x", "http://a/b/c/;x"},
        {rfcBase, "g;x", "http://a/b/c/g;x"},
        {rfcBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
        {rfcBase, "", "http://a/b/c/d;p?q"},
        {rfcBase, ".", "http://a/b/c/"},
        {rfcBase, "./", "http://a/b/c/"},
        {rfcBase, "..", "http://a/b/"},
        {rfcBase, "../", "http://a/b/"},
        {rfcBase, "../g", "http://a/b/g"},
        {rfcBase, "../..", "http://a/"},
        {rfcBase, "../../", "http://a/"},
        {rfcBase, "../../g", "http://a/g"},
        {rfcBase, "../../../g", "http://a/g"},
        {rfcBase, "../../../../g", "http://a/g"},
        {rfcBase, "/./g", "http://a/g"},
        {rfcBase, "/../g", "http://a/g"},
        {rfcBase, "g.", "http://a/b/c/g."},
        {rfcBase, ".g", "http://a/b/c/.g"},
        {rfcBase, "g..", "http://a/b/c/g.."},
        {rfcBase, "..g", "http://a/b/c/..g"},
        {rfcBase, "./../g", "http://a/b/g"},
        {rfcBase, "./g/.", "http://a/b/c/g/"},
        {rfcBase, "g/./h", "http://a/b/c/g/h"},
        {rfcBase, "g/../h", "http://a/b/c/h"},
        {rfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {rfcBase, "g;x=1/../y", "http://a/b/c/y"},
        {rfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
        {rfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
        {rfcBase, "g#s/./x", "http://a/b/c/g#s/./x"},
        {rfcBase, "g#s/../x", "http://a/b/c/g#s/../x"},
        // Hostless schemes.
        {"a:/.//b/c", "d", "a:/.//b/d"},
        {"a:/b/c", "..//d", "a:/.//d"},
        {"a:/b/c", "/.//d", "a:/.//d"},
        {"a:b/c", "d", "a:b/d"},
        {"a:/b", "//c/d", "a://c/d"},
        {"mailto:x@y", "z", "mailto:z"},
        {"reelhop://tag?tagName=a", "x", "reelhop://tag/x"},
    };
    for (const auto& c : cases) {
        auto base = Url::parse(c.base);
        ASSERT_TRUE(base.ok()) << c.base;
        auto r = base->resolve(c.reference);
        ASSERT_TRUE(r.ok()) << c.base << " + " << c.reference;
        EXPECT_EQ(r->toString(), c.expected) << c.base << " + " << c.reference;
        auto back = Url::parse(r->toString());
        ASSERT_TRUE(back.ok()) << r->toString();
        EXPECT_EQ(*back, *r) << r->toString();
        EXPECT_EQ(back->hasAuthority(), r->hasAuthority()) << r->toString();
        EXPECT_EQ(back->host(), r->host()) << r->toString();
        EXPECT_EQ(back->path(), r->path()) << r->toString();
    }
    // "a:/.//b/c" has no host: its path is "//b/c".
    auto hostless = Url::parse("a:/.//b/c");
    ASSERT_TRUE(hostless.ok());
    EXPECT_FALSE(hostless->hasAuthority());
    EXPECT_EQ(hostless->path(), "//b/c");
}

// A reference that names the base's own scheme without an authority ("http:g") is read as a
// relative reference (the compatibility form of RFC 3986 section 5.2.2, what browsers do): the
// strict result "http:g" would be an http URL without a host, which no URL here may be. Another
// scheme, or a reference with an authority, stays absolute.
TEST(UrlTest, AReferenceInTheBasesOwnSchemeWithoutAuthorityResolvesAsRelative) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://a/b/c/d;p?q", "http:g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "HTTP:g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "http:/g", "http://a/g"},
        {"http://a/b/c/d;p?q", "http:?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "http:../g#s", "http://a/b/g#s"},
        {"http://a/b/c/d;p?q", "http:", "http://a/b/c/d;p?q"},
        {"https://h/api/", "https:rest/x", "https://h/api/rest/x"},
        {"http://a/b/c/d;p?q", "http://e/f", "http://e/f"},
        {"http://a/b/c/d;p?q", "https:g", nullptr},  // another scheme: absolute, and https needs a host
        {"https://h/api/", "http:x", nullptr},
        {"http://a/b/c/d;p?q", "g:h", "g:h"},
        {"mailto:x@y", "mailto:z", "mailto:z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        auto r = Url::parse(c.base)->resolve(c.reference);
        ASSERT_EQ(r.ok(), c.expected != nullptr) << (r.ok() ? r->toString() : r.error().debugDescription());
        if (!c.expected) continue;
        EXPECT_EQ(r->toString(), c.expected);
        auto back = Url::parse(r->toString());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, *r);
    }
}

TEST(UrlTest, QueryItemsDecodeAndAppendEncodes) {
    auto u = Url::parse("reelhop://tag?a=1&b=&c&d=%2B+x&&e=%zz&f=%E6%97%A5&a=2");
    // "%zz" never gets this far: the parser refuses it.
    EXPECT_FALSE(u.ok());
    u = Url::parse("reelhop://tag?a=1&b=&c&d=%2B+x&&f=%E6%97%A5&g=%C3&a=2&h=x=y");
    ASSERT_TRUE(u.ok());
    const std::vector<QueryItem> expected = {
        {"a", "1"}, {"b", ""}, {"c", std::nullopt}, {"d", "++x"}, {"f", "\xE6\x97\xA5"}, {"a", "2"}, {"h", "x=y"},
    };  // "g" does not decode to UTF-8 and is skipped
    EXPECT_EQ(u->queryItems(), expected);
    EXPECT_EQ(u->queryValue("a"), "1");
    EXPECT_EQ(u->queryValue("c"), "");
    EXPECT_EQ(u->queryValue("zzz"), std::nullopt);

    auto forget = Url::parse("https://h/rest/v2/users/forget");
    ASSERT_TRUE(forget.ok());
    Url withEmail = forget->appendingQueryItems({{"email", "a+b&c=d@x.com"}, {"n\xC3\xA9 m", "#1 2"}});
    EXPECT_EQ(withEmail.toString(), "https://h/rest/v2/users/forget?email=a%2Bb%26c%3Dd@x.com&n%C3%A9%20m=%231%202");
    EXPECT_EQ(withEmail.queryItems(),
              (std::vector<QueryItem>{{"email", "a+b&c=d@x.com"}, {"n\xC3\xA9 m", "#1 2"}}));
    Url more = Url::parse("https://h/p?x=1#frag")->appendingQueryItems({{"flag", std::nullopt}});
    EXPECT_EQ(more.toString(), "https://h/p?x=1&flag#frag");
    EXPECT_EQ(forget->appendingQueryItems({}).toString(), "https://h/rest/v2/users/forget");
}

}  // namespace
}  // namespace rh

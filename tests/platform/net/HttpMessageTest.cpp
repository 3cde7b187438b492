// Header fields, status texts, HTTP dates and URL resolution.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/net/HttpMessage.h"
#include "platform/net/NetError.h"
#include "platform/net/UrlParts.h"

namespace rh {
namespace {

TEST(HttpHeadersTest, NamesCompareWithoutCaseAndSetReplacesInPlace) {
    HttpHeaders h;
    h.add("Set-Cookie", "a=1");
    h.add("Accept", "*/*");
    // add never merges: this becomes a third field although the name differs from the first only
    // in case.
    h.add("set-cookie", "b=2");
    EXPECT_EQ(h.getAll("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    // set overwrites the first match, takes over the new spelling of the name and drops further
    // matches. Of three fields two remain, with Accept now second.
    h.set("SET-cookie", "c=3");
    ASSERT_EQ(h.fields().size(), 2u);
    EXPECT_EQ(h.fields()[0], (HttpHeaders::Field{"SET-cookie", "c=3"}));
    h.remove("accept");
    EXPECT_FALSE(h.contains("Accept"));
}

TEST(HttpHeadersTest, ValidationRefusesLineBreaksAndNonTokenNames) {
    struct Case {
        // The row with a NUL byte passes its length of 3 explicitly; built from the bare literal,
        // the string would end at the NUL and be the valid value "a".
        std::string name, value;
        bool ok;
    } cases[] = {
        {"X-Request-Sign", "abc", true},    {"Accept-Language", "zh-Hans;q=1, en;q=0.9", true},
        {"Empty", "", true},                {"X", "a\rb", false},
        {"X", "a\nb", false},               {"X", std::string("a\0b", 3), false},
        {"Bad Name", "v", false},           {"Bad:Name", "v", false},
        {"", "v", false},                   {"Na\nme", "v", false},
    };
    for (const auto& c : cases) {
        HttpHeaders h;
        // add takes any name and value; a bad field is reported only by validate.
        h.add(c.name, c.value);
        Status s = h.validate();
        EXPECT_EQ(s.ok(), c.ok) << c.name;
        if (!s.ok()) {
            EXPECT_TRUE(s.error().is(kUrlErrorDomain, UrlErrorCode::InvalidHeader));
        }
    }
}

TEST(HttpResponseTest, ExpectedLengthAndMimeType) {
    HttpHeaders h;
    // The surrounding spaces, the capitals and the parameter after the semicolon must all be gone
    // from the MIME type.
    h.set("Content-Type", " Application/JSON ; charset=utf-8");
    h.set("Content-Length", "1234");
    HttpResponse r("http://h/", 200, h);
    EXPECT_EQ(r.mimeType(), "application/json");
    EXPECT_EQ(r.expectedContentLength(), 1234);
    // The whole text must be a non-negative number that fits: "12a" is not read as 12, and the
    // last value is too large for 64 bits. All give -1, the same answer as a missing header.
    for (const char* bad : {"", "-5", "12a", "99999999999999999999999"}) {
        HttpHeaders b;
        b.set("Content-Length", bad);
        EXPECT_EQ(HttpResponse("http://h/", 200, b).expectedContentLength(), -1) << bad;
    }
    EXPECT_EQ(HttpResponse().expectedContentLength(), -1);
}

TEST(ResponseHeadLineTest, EveryLineIsReadOrIgnoredWithoutFailing) {
    // Each line is read into a head that holds status 200 and the field "A: 1".
    struct Case {
        std::string line;
        ResponseHeadLine kind;
        // The status after the line was read; 200 means it was left alone. Digits are read up to
        // the first other character, so "2x" gives 2, and a line with no code gives 0.
        int status;
        // A status line empties the fields, so a new head doesn't inherit those of the one before.
        // A line that starts with a blank continues the last field: its trimmed text is joined
        // with one space, making "1 more". A line of blanks only is ignored and does not end the
        // head.
        std::vector<HttpHeaders::Field> fields;
    } cases[] = {
        {"HTTP/1.1 204 No Content\r\n", ResponseHeadLine::Status, 204, {}},
        {"HTTP/1.1", ResponseHeadLine::Status, 0, {}},
        {"HTTP/1.1 2x", ResponseHeadLine::Status, 2, {}},
        {"X-Name:  spaced value \t\r\n", ResponseHeadLine::Field, 200, {{"A", "1"}, {"X-Name", "spaced value"}}},
        {"Empty:", ResponseHeadLine::Field, 200, {{"A", "1"}, {"Empty", ""}}},
        {" more\r\n", ResponseHeadLine::Field, 200, {{"A", "1 more"}}},
        {"\t more \t", ResponseHeadLine::Field, 200, {{"A", "1 more"}}},
        {" \r\n", ResponseHeadLine::Ignored, 200, {{"A", "1"}}},
        {"\t \t", ResponseHeadLine::Ignored, 200, {{"A", "1"}}},
        {"no colon", ResponseHeadLine::Ignored, 200, {{"A", "1"}}},
        {"\r\n", ResponseHeadLine::End, 200, {{"A", "1"}}},
    };
    for (const auto& c : cases) {
        // Set up anew for each row, since the call changes both in place.
        int status = 200;
        HttpHeaders headers;
        headers.add("A", "1");
        EXPECT_EQ(readResponseHeadLine(c.line, status, headers), c.kind) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
        EXPECT_EQ(headers.fields(), c.fields) << c.line;
    }
    // A folded line with no field before it is ignored.
    int status = 0;
    HttpHeaders none;
    EXPECT_EQ(readResponseHeadLine(" orphan", status, none), ResponseHeadLine::Ignored);
    EXPECT_TRUE(none.empty());
}

TEST(HttpStatusTextTest, KnownAndUnknownCodes) {
    EXPECT_EQ(localizedStringForStatusCode(404), "not found");
    EXPECT_EQ(localizedStringForStatusCode(500), "internal server error");
    // Codes without a text of their own fall back to one for their hundred: 499 to the 4xx text,
    // 599 to the 5xx text.
    EXPECT_EQ(localizedStringForStatusCode(499), "client error");
    EXPECT_EQ(localizedStringForStatusCode(599), "server error");
}

TEST(HttpDateTest, ParsesTheThreeFormsAndRefusesOthers) {
    const int64_t expected = 784111777000;  // 1994-11-06 08:49:37 UTC
    // One instant in the three date forms HTTP allows. The second has a two-digit year, where 94
    // must become 1994; the third pads the day with a space and names no zone.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        auto d = parseHttpDate(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->millisSince1970(), expected) << text;
    }
    // GMT is the only zone name accepted here, day and hour are range-checked, and text after a
    // complete date makes it invalid.
    for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 PST", "Sun, 06 Foo 1994 08:49:37 GMT",
                            "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                            "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
    }
    // The day after a leap day: a calendar that missed 29 February 2016 would print 2 March.
    EXPECT_EQ(formatHttpDate(Date::fromMillis(1456820102000)), "Tue, 01 Mar 2016 08:15:02 GMT");
    // The start of the year 2100, past the range of a signed 32-bit second count, must survive
    // formatting and parsing.
    EXPECT_EQ(parseHttpDate(formatHttpDate(Date::fromSeconds(4102444800)))->secondsSince1970(), 4102444800);
}

TEST(UrlTest, RelativePathsResolveAgainstTheBase) {
    struct Case {
        // A reference with its own scheme ignores the base, even an empty one. One starting with a
        // slash replaces the base's whole path; others are appended after the base's final slash.
        std::string base, ref, expected;
    } cases[] = {
        {"https://h/", "rest/x", "https://h/rest/x"},
        {"https://h/api/", "rest/x?a=1", "https://h/api/rest/x?a=1"},
        {"https://h/api/", "/rest/x", "https://h/rest/x"},
        {"https://h/", "https://other:8443/y", "https://other:8443/y"},
        {"", "http://h/z", "http://h/z"},
    };
    for (const auto& c : cases) {
        auto r = resolveUrl(c.base, c.ref);
        // ASSERT, because the result is dereferenced next.
        ASSERT_TRUE(r.ok()) << c.ref;
        EXPECT_EQ(*r, c.expected);
    }
    // Without a base, a relative reference has no scheme or host to take, so it is an error.
    EXPECT_FALSE(resolveUrl("", "rest/x").ok());
    // A line break in a URL would otherwise end the request line and start a header of its own.
    EXPECT_FALSE(resolveUrl("https://h/", "rest/x\r\nHost: evil").ok());
}

TEST(UrlTest, PartsOfHttpUrls) {
    // Scheme and host are lowered, and the port, absent here, follows from the scheme.
    auto p = parseHttpUrl("HTTPS://API.Example.COM/rest/v2?x=1");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->host, "api.example.com");
    EXPECT_EQ(p->port, 443);
    EXPECT_EQ(p->path, "/rest/v2");
    EXPECT_EQ(p->query, "x=1");
    // The brackets of an IPv6 host are needed to tell its colons from the port's, but are not part
    // of the host. A missing path becomes "/".
    auto v6 = parseHttpUrl("http://[::1]:8080");
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->path, "/");
    // Two separate failures: a scheme that isn't handled, and a handled scheme with no host.
    EXPECT_TRUE(parseHttpUrl("file:///etc/passwd").error().is(kUrlErrorDomain, UrlErrorCode::UnsupportedUrl));
    EXPECT_TRUE(parseHttpUrl("http://").error().is(kUrlErrorDomain, UrlErrorCode::BadUrl));
    // The query goes in before the fragment, and is joined with "&" when the URL already has one.
    EXPECT_EQ(appendQuery("http://h/p#frag", "a=1"), "http://h/p?a=1#frag");
    EXPECT_EQ(appendQuery("http://h/p?x=0", "a=1"), "http://h/p?x=0&a=1");
}

// The check before every request answers as the full parse does, the first time and every time
// after (URLs that passed are remembered per thread: a remembered one must never let another
// through, and more URLs than are remembered must not confuse it).
TEST(UrlTest, TheRequestCheckAgreesWithTheParseEveryTime) {
    // Several entries are near twins, such as a URL and the same with a trailing space. The last
    // two are both 480 characters long and differ only in the final one, so comparing lengths or
    // beginnings would not tell them apart.
    const std::vector<std::string> urls = {
        "http://127.0.0.1:8080/rest/v2/klippets/page", "https://api.example.com/a?b=1",
        "http://127.0.0.1:8080/rest/v2/klippets/page ", "ftp://example.com/file",
        "http://", "https://[::1]:443/x", "http://h/p\r\nHost: evil", "http://h/p#frag",
        "HTTP://H/", "https://api.example.com/a?b=2", "", "http:///nohost",
        // Too long to be remembered, and one just short enough, that differ only in their end.
        "http://h/" + std::string(600, 'a'), "http://h/" + std::string(600, 'a') + "\r\n",
        "http://h/" + std::string(471, 'b'), "http://h/" + std::string(470, 'b') + " "};
    // The first round meets each URL new; the later rounds repeat them after the whole list has
    // passed through.
    for (int round = 0; round < 3; ++round) {
        for (const auto& url : urls) {
            const Status check = checkHttpUrl(url);
            const auto parse = parseHttpUrl(url);
            EXPECT_EQ(check.ok(), parse.ok()) << round << " " << url;
            // An error may be read only from a failed result, so codes are compared when both
            // calls failed; a disagreement is already reported above.
            if (!check.ok() && !parse.ok()) {
                EXPECT_EQ(check.error().code(), parse.error().code()) << round << " " << url;
            }
        }
    }
    // Another thread remembers nothing of this one's and answers the same.
    std::thread([&] {
        // urls is captured by reference, which holds because join waits for the thread before the
        // test returns.
        for (const auto& url : urls) EXPECT_EQ(checkHttpUrl(url).ok(), parseHttpUrl(url).ok()) << url;
    }).join();
}

}  // namespace
}  // namespace rh

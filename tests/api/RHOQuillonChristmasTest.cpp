// The request signer: which hosts it signs, both methods against digests computed apart from the
// app's helpers (known vectors of the older method were computed offline), the switch, and a missing
// or malformed key.
#include <algorithm>
#include <set>

#include "ApiTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/HttpMessage.h"

namespace rh::test {
namespace {

// Whether every character of `text` is in `allowed` and the length is `length`.
bool shaped(const std::string& text, size_t length, std::string_view allowed) {
    // The length is compared first, so an empty or truncated header value fails here even though
    // every character it has may be allowed.
    if (text.size() != length) return false;
    for (char c : text) {
        if (allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}
// Four lowercase hex digits: "0a9f" passes, "0A9F" does not. The "<absent>" text that header()
// returns for a missing header fails on length.
bool isNonce(const std::string& text) { return shaped(text, 4, "0123456789abcdef"); }
// Accepts the 8-4-4-4-12 layout in upper case: 32 hex digits and 4 hyphens make 36 characters,
// with the hyphens at indexes 8, 13, 18 and 23.
bool isUpperUuid(const std::string& text) {
    if (!shaped(text, 36, "0123456789ABCDEF-")) return false;
    for (size_t i : {8u, 13u, 18u, 23u}) {
        if (text[i] != '-') return false;
    }
    // The allowed set admits a hyphen at any index, so the four fixed positions alone would let an
    // extra one through. Counting exactly four rules that out.
    return std::count(text.begin(), text.end(), '-') == 4;
}

// Both methods show this instant in their own form: the older one as the text "2016-03-01
// 08:15:02", the newer one in milliseconds as 1456820102000.
constexpr double kFixedSeconds = 1456820102;  // 2016-03-01 08:15:02 UTC

// Works on the app's shared signer rather than one built per test, so the clock and the switch set
// here act on the same object the requests go through.
class RHOQuillonChristmasTest : public ApiTest {
protected:
    // Looks the instance up on each call instead of keeping it in a field, because
    // resetForTesting() is used below and a kept reference would belong to the earlier instance.
    RHOQuillonChristmas& signer() { return RHOQuillonChristmas::sharedInstance(); }
    void SetUp() override {
        ApiTest::SetUp();
        // Installed after the base setup, so the fixed clock is in place when the test body
        // starts. With the real time, no expected signature could be written down.
        signer().setDateSourceForTesting([] { return Date::fromSeconds(kFixedSeconds); });
    }
    void useOlderMethod() { signer().setShouldUseNewMethod([] { return false; }); }
    // HttpRequest takes the URL before the method, the reverse of this helper. Without a token the
    // cookie header is still set, to an empty string, and the signer is expected to treat that as
    // signed out and use a random nonce.
    static HttpRequest request(std::string method, std::string url, std::optional<std::string> token = {}) {
        HttpRequest r(std::move(url), std::move(method));
        r.setValueForHttpHeaderField("slider-show-cookie", token.value_or(""));
        return r;
    }
    // A missing header becomes a text that matches no expected value, so the comparison fails and
    // prints it instead of reading an empty optional.
    static std::string header(const HttpRequest& r, std::string_view name) {
        return r.valueForHttpHeaderField(name).value_or("<absent>");
    }
};

// The match ignores case on both sides and one trailing dot on the host. A subdomain needs a dot
// right before the domain: "api.reelhop.test" is own, while "evilreelhop.test" merely ends in the
// same letters. An empty host or an empty domain matches nothing.
TEST_F(RHOQuillonChristmasTest, OwnHostsAreTheDomainAndHostsUnderItOnADotBoundary) {
    struct Case {
        const char* host;
        const char* domain;
        bool own;
    };
    const Case cases[] = {
        {"reelhop.test", "reelhop.test", true},
        {"api.reelhop.test", "reelhop.test", true},
        {"API.ReelHop.TEST", "reelhop.test", true},
        {"a.b.reelhop.test", "ReelHop.test", true},
        {"reelhop.test.", "reelhop.test", true},
        {"evilreelhop.test", "reelhop.test", false},
        {"reelhop.test.evil.example", "reelhop.test", false},
        {"api.reelhop.test.evil.example", "reelhop.test", false},
        {".reelhop.test", "reelhop.test", false},
        {"test", "reelhop.test", false},
        {"api.reelhop.test", "", false},
        {"", "reelhop.test", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RHOQuillonChristmas::isOwnHost(c.host, c.domain), c.own) << c.host << " / " << c.domain;
    }
}

TEST_F(RHOQuillonChristmasTest, RequestsToOtherHostsStayUntouchedUnderBothMethods) {
    // PUT to an own host is signed by the older method too, so it is the host alone that keeps
    // these requests unsigned in both rounds.
    for (bool newer : {false, true}) {
        signer().setShouldUseNewMethod([newer] { return newer; });
        for (const char* url : {"https://reelhop.test.evil.example/rest/v2/users/edit",
                                "https://catalog.outside.test/search", "https://store.example/k/abc.mp4"}) {
            HttpRequest r = request("PUT", url);
            // A copy taken before signing. Comparing all headers catches any addition or change,
            // not just the signature headers.
            const HttpHeaders before = r.headers();
            EXPECT_TRUE(signer().processInPlace(r).ok());
            EXPECT_EQ(r.headers(), before) << url;
        }
    }
}

TEST_F(RHOQuillonChristmasTest, OlderMethodMatchesKnownVectorsWithTheTokenAsNonce) {
    useOlderMethod();
    struct Case {
        const char* method;
        const char* url;
        const char* token;
        const char* sign;  // md5 of token$time$METHOD$decoded-path$key, computed offline
    };
    // For the first row the signing text is the token, "2016-03-01 08:15:02", "PUT",
    // "/rest/v2/users/edit" and the key, joined by "$". In the third, "follow%20me%E4%B8%AD" is
    // hashed as "follow me中", so hashing the raw path would give another digest.
    const Case cases[] = {
        {"PUT", "https://api.reelhop.test/rest/v2/users/edit", "tok-signed-in", "bb23d5a349d4c86b52636d37a2e2746a"},
        // The query stays out of the signing text.
        {"POST", "https://api.reelhop.test/rest/v2/users/follow/B42?x=1&y=2", "tok-signed-in",
         "653b457c3fbcbfd5d7254d5c0c57be61"},
        // The path enters decoded.
        {"PUT", "https://api.reelhop.test/rest/v2/tags/follow%20me%E4%B8%AD?tag=x", "a1b2",
         "f14aaf1d481a6422def761747792c9a7"},
    };
    for (const Case& c : cases) {
        HttpRequest r = request(c.method, c.url, c.token);
        EXPECT_TRUE(signer().processInPlace(r).ok());
        EXPECT_EQ(header(r, "X-Request-Time"), "2016-03-01 08:15:02");
        EXPECT_EQ(header(r, "X-Request-Sign"), c.sign) << c.url;
        EXPECT_FALSE(r.valueForHttpHeaderField("-r")) << "the token is the nonce";
        EXPECT_FALSE(r.valueForHttpHeaderField("X-Request-Sign2"));
        EXPECT_FALSE(r.valueForHttpHeaderField("X-Request-ID"));
    }
}

TEST_F(RHOQuillonChristmasTest, OlderMethodSignedOutUsesAFreshHexNonce) {
    // With no token the nonce is random, so no fixed digest can be listed. The test reads the
    // nonce back from "-r" and rebuilds the signing text around it.
    useOlderMethod();
    std::set<std::string> nonces;
    for (int i = 0; i < 4; ++i) {
        HttpRequest r = request("PUT", "https://api.reelhop.test/rest/v2/users/stat?value=3&type=draft");
        EXPECT_TRUE(signer().processInPlace(r).ok());
        const std::string nonce = header(r, "-r");
        EXPECT_TRUE(isNonce(nonce)) << nonce;
        // Same second: same time text, and the signature follows the nonce.
        EXPECT_EQ(header(r, "X-Request-Time"), "2016-03-01 08:15:02");
        // The path goes in without "?value=3&type=draft", and the nonce stands where the token
        // would be when signed in.
        const std::string text = nonce + "$2016-03-01 08:15:02$PUT$/rest/v2/users/stat$" + kTestSigningKey;
        EXPECT_EQ(header(r, "X-Request-Sign"), SigningServiceDouble::md5HexIndependent(text));
        nonces.insert(nonce);
    }
    // Two different values among four are enough. Asking for four distinct ones could fail by
    // chance, since a four-digit hex nonce has just 65536 values.
    EXPECT_GT(nonces.size(), 1u);
}

TEST_F(RHOQuillonChristmasTest, OlderMethodLeavesGetUnsigned) {
    useOlderMethod();
    HttpRequest r = request("GET", "https://api.reelhop.test/rest/v2/users/me", "tok");
    const HttpHeaders before = r.headers();
    // Skipping a GET counts as success, not as an error, even when a token is present. The
    // unchanged headers show that no time or nonce is added either.
    EXPECT_TRUE(signer().processInPlace(r).ok());
    EXPECT_EQ(r.headers(), before);
}

TEST_F(RHOQuillonChristmasTest, NewerMethodSignsTheRequestDescriptionWithTheKey) {
    signer().setShouldUseNewMethod([] { return true; });
    // Read from the running bundle, because the signer puts the app version into the signed JSON
    // and a literal here would break with each version change.
    const std::string version = Bundle::main().version();
    for (bool withBody : {false, true}) {
        HttpRequest r = request("POST", "https://api.reelhop.test/rest/v2/comments?x=1");
        // The body is set before signing, since its MD5 becomes part of the signed JSON. A body
        // changed afterwards would no longer match the signature.
        if (withBody) r.setBody(std::string_view(R"({"commentText":"hi"})"));
        EXPECT_TRUE(signer().processInPlace(r).ok());
        const std::string nonce = header(r, "-r");
        const std::string id = header(r, "X-Request-ID");
        EXPECT_TRUE(isNonce(nonce)) << nonce;
        EXPECT_TRUE(isUpperUuid(id)) << id;
        EXPECT_FALSE(r.valueForHttpHeaderField("X-Request-Sign"));
        EXPECT_FALSE(r.valueForHttpHeaderField("X-Request-Time"));
        // Sorted, compact; "bodymd5" only with a body.
        std::string json = R"({"app":{"-r":")" + nonce + R"(","X-Request-ID":")" + id + "\",";
        // Keys follow byte order: "-r", then "X-Request-ID", then the lowercase names, which puts
        // "bodymd5" before "method". The signature covers the text itself, so another order or
        // added spaces would change it.
        if (withBody) json += "\"bodymd5\":\"" + SigningServiceDouble::md5HexIndependent(R"({"commentText":"hi"})") + "\",";
        json += R"("method":"POST","os":"iOS 9.3","url":"https://api.reelhop.test/rest/v2/comments?x=1","version":")" +
                version + "\"}}";
        // The header value is the milliseconds, a colon and the HMAC in hex. The HMAC text starts
        // with the same milliseconds and a newline, which ties the time to the signature.
        const std::string expected =
            "1456820102000:" + SigningServiceDouble::hmacSha256HexIndependent(kTestSigningKey, "1456820102000\n" + json);
        EXPECT_EQ(header(r, "X-Request-Sign2"), expected) << json;
    }
    // Signed in: the token takes the nonce's place, and no "-r" is sent.
    HttpRequest r = request("GET", "https://api.reelhop.test/rest/v2/users/me", "tok-9");
    EXPECT_TRUE(signer().processInPlace(r).ok());
    EXPECT_FALSE(r.valueForHttpHeaderField("-r"));
    // A GET is signed here, unlike in the older method. The token's key sorts between "os" and
    // "url", and the URL is signed in full.
    const std::string json = R"({"app":{"X-Request-ID":")" + header(r, "X-Request-ID") +
                             R"(","method":"GET","os":"iOS 9.3","slider-show-cookie":"tok-9","url":"https://api.reelhop.test/rest/v2/users/me","version":")" +
                             version + "\"}}";
    EXPECT_EQ(header(r, "X-Request-Sign2"),
              "1456820102000:" + SigningServiceDouble::hmacSha256HexIndependent(kTestSigningKey, "1456820102000\n" + json));
}

TEST_F(RHOQuillonChristmasTest, TheSwitchChoosesTheMethodForEveryRequest) {
    // Not installed yet: the newer method.
    EXPECT_TRUE(signer().shouldUseNewSecurityMethod());
    HttpRequest first = request("POST", "https://api.reelhop.test/rest/v2/comments");
    EXPECT_TRUE(signer().processInPlace(first).ok());
    EXPECT_TRUE(first.valueForHttpHeaderField("X-Request-Sign2"));

    bool on = false;
    // The lambda captures the flag by reference, so setting it to true below changes the method
    // without installing a new switch. This works because the signer asks the switch for each
    // request.
    signer().setShouldUseNewMethod([&on] { return on; });
    HttpRequest older = request("POST", "https://api.reelhop.test/rest/v2/comments");
    EXPECT_TRUE(signer().processInPlace(older).ok());
    EXPECT_TRUE(older.valueForHttpHeaderField("X-Request-Sign"));
    EXPECT_FALSE(older.valueForHttpHeaderField("X-Request-Sign2"));

    on = true;
    HttpRequest newer = request("POST", "https://api.reelhop.test/rest/v2/comments");
    EXPECT_TRUE(signer().processInPlace(newer).ok());
    EXPECT_TRUE(newer.valueForHttpHeaderField("X-Request-Sign2"));
    EXPECT_FALSE(newer.valueForHttpHeaderField("X-Request-Sign"));
}

TEST_F(RHOQuillonChristmasTest, AMissingOrMalformedKeyFailsAtLoadWithoutShowingItAndRequestsToSignFail) {
    // A missing key, one of 9 characters, one of 40 with a hyphen in it, and one of 41 letters and
    // digits. The last two differ from each other in both length and character set, so each check
    // is met separately.
    const char* badKeys[] = {nullptr, "short-key", "0123456789abcdefghij-BCDEFGHIJ0123456789",
                             "0123456789abcdefghijABCDEFGHIJ01234567890"};
    for (const char* bad : badKeys) {
        if (bad) {
            AppConfiguration::shared().set("signingKey", bad);
        } else {
            AppConfiguration::shared().set("signingKey", Value());
        }
        // The setting is changed first, then the instance is dropped, so the one created next
        // loads the bad key. The new instance also needs the fixed clock again.
        RHOQuillonChristmas::resetForTesting();
        auto& s = RHOQuillonChristmas::sharedInstance();
        s.setDateSourceForTesting([] { return Date::fromSeconds(kFixedSeconds); });
        // Stops the test if the key was accepted, because the next line reads the error of this
        // status.
        ASSERT_FALSE(s.keyStatus().ok());
        const std::string message = s.keyStatus().error().localizedDescription();
        EXPECT_NE(message.find("signingKey"), std::string::npos);
        // The missing key is a null pointer, which must not reach find().
        if (bad) {
            EXPECT_EQ(message.find(bad), std::string::npos) << "the key must not be shown";
        }

        // A request that must be signed fails with the configuration error; one that needs no
        // signature (an older-method GET, an outside host) still passes.
        s.setShouldUseNewMethod([] { return false; });
        HttpRequest older = request("POST", "https://api.reelhop.test/rest/v2/comments");
        Status olderSigned = s.processInPlace(older);
        ASSERT_FALSE(olderSigned.ok());
        // The signing error carries the same text as the load error, so a failed request points to
        // the setting as well.
        EXPECT_EQ(olderSigned.error().localizedDescription(), message);
        EXPECT_FALSE(older.valueForHttpHeaderField("X-Request-Sign"));
        HttpRequest get = request("GET", "https://api.reelhop.test/rest/v2/comments");
        EXPECT_TRUE(s.processInPlace(get).ok());
        s.setShouldUseNewMethod([] { return true; });
        HttpRequest newer = request("POST", "https://api.reelhop.test/rest/v2/comments");
        Status newerSigned = s.processInPlace(newer);
        ASSERT_FALSE(newerSigned.ok());
        EXPECT_EQ(newerSigned.error().localizedDescription(), message);
        EXPECT_FALSE(newer.valueForHttpHeaderField("X-Request-Sign2"));
        HttpRequest outside = request("POST", "https://elsewhere.test/x");
        EXPECT_TRUE(s.processInPlace(outside).ok());
    }
    EXPECT_TRUE(RHOQuillonChristmas::isWellFormedKey(kTestSigningKey));
}

}  // namespace
}  // namespace rh::test

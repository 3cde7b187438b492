// The deep-link router: the query parser, the handler call (sender or class, one turn later), the
// link parked until the launch screen is gone, links dropped while signed out, outside links.
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"
#include "services/RHContext.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHCoreDataManager.h"
#include "support/TestHome.h"
#include "ShellTestSupport.h"

namespace rh {
namespace {

TEST(URLQueryParametersTest, ParsesQueriesByTheOptions) {
    struct Case {
        const char* query;
        unsigned options;
        Value expected;
    };
    // With options 0 and 1 the last of several equal names wins, with 2 the first, and 3 and 4
    // gather them into an array. A name ending in [] loses the brackets, and under 3 and 4 its
    // value is an array even when single, while a plain single name under 3 stays a string. A plus
    // sign is kept as it is, a part without "=" is dropped, text after a second "=" is ignored,
    // and an empty query gives an empty dictionary, not null.
    const Case cases[] = {
        {"bid=1&bid=2", 0, Value{{"bid", "2"}}},
        {"bid=1&bid=2", 1, Value{{"bid", "2"}}},
        {"bid=1&bid=2", 2, Value{{"bid", "1"}}},
        {"bid=1&bid=2", 3, Value{{"bid", Value::array({"1", "2"})}}},
        {"bid=1&bid=2&bid=3", 4, Value{{"bid", Value::array({"1", "2", "3"})}}},
        {"a%20b=c%20d&p=1+1", 0, Value{{"a b", "c d"}, {"p", "1+1"}}},
        {"a[]=1", 0, Value{{"a", "1"}}},
        {"a[]=1", 1, Value{{"a", "1"}}},
        {"a[]=1", 3, Value{{"a", Value::array({"1"})}}},
        {"a[]=1", 4, Value{{"a", Value::array({"1"})}}},
        {"a=1", 3, Value{{"a", "1"}}},
        {"x=%zz&y=1&%e9=2", 0, Value{{"y", "1"}}},  // broken escape, and a byte that is not UTF-8
        {"flag&tagName=x", 0, Value{{"tagName", "x"}}},
        {"a=b=c", 0, Value{{"a", "b"}}},
        {"", 0, Value::dictionary()},
        {"tagName=%E6%97%A5", 0, Value{{"tagName", "\xE6\x97\xA5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " options " + std::to_string(c.options));
        EXPECT_EQ(Value(URLQueryParametersWithOptions(c.query, c.options)), c.expected);
    }
    // The overload for a parsed link reads its query alone: the host "tag" does not appear among
    // the parameters.
    auto url = Url::parse("reelhop://tag?tagName=a&sort=likedNum");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(Value(URLQueryParameters(*url)), (Value{{"tagName", "a"}, {"sort", "likedNum"}}));
}

// Blanks and colons are removed and one colon is put at the end, so " open:link: " becomes
// "openlink" and then "openlink:". An empty name stands for the default method.
TEST(URLQueryParametersTest, NormalisesHandlerMethodNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "processScheme:"}, {"open", "open:"}, {" open:link: ", "openlink:"}, {"show:", "show:"}};
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalizedSchemeMethod(given), expected) << given;
}

// A posting object that handles "show:" itself.
class HandlingSender : public RHSchemeTarget {
public:
    // Answers exactly one name, so the same object serves as a sender that handles a link and, for
    // "open:", as one that does not.
    bool respondsToSchemeMethod(std::string_view method) const override { return method == "show:"; }
    void performSchemeMethod(std::string_view method, const Value& argument) override {
        // Identity is checked during the call, because the kept copy no longer has the sender.
        senderWasSelf.push_back(schemeSenderOf(argument["sender"]).get() == this);
        Value kept = argument;  // without the sender, which would hold this object from itself
        kept.ifDictionary()->erase("sender");
        calls.emplace_back(method, kept);
    }
    std::vector<std::pair<std::string, Value>> calls;
    std::vector<bool> senderWasSelf;
};

// Runs the router with two handler classes that only record their arguments. The handlers capture
// this fixture, so they must not be called once it is gone.
class RHURLSchemaUtilTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        reset();
        // The opener stands in for the system and reports success. Application still lists what it
        // was given in openedUrls(), which the tests read.
        Application::shared().setUrlOpener([](const std::string&) { return true; }, {});
        // "Profiles" answers the default method alone, while "Tags" answers three named methods
        // and not the default. The test of entries without a usable handler depends on that gap.
        RHURLSchemaUtil::registerHandlerClass("Profiles", {{"processScheme:", [this](const Value& a) {
                                                               profileCalls.push_back(a);
                                                           }}});
        RHURLSchemaUtil::registerHandlerClass("Tags", {{"open:", [this](const Value& a) { tagCalls.push_back(a); }},
                                                       {"show:", [this](const Value& a) { tagCalls.push_back(a); }},
                                                       {"openlink:", [this](const Value& a) { linkCalls.push_back(a); }}});
        // Leaves the router initialised with the bundled table, so a test puts its own table in
        // place after this point.
        router().setup();
    }
    void TearDown() override { reset(); }
    // All of this state is process-wide. RHContext belongs here because a parked link is kept in
    // it and would otherwise be replayed in the next test.
    static void reset() {
        RHURLSchemaUtil::resetForTesting();
        RHContext::resetForTesting();
        RHUserBasic::resetForTesting();
        RHCoreDataManager::resetForTesting();
    }
    RHURLSchemaUtil& router() {
        auto& r = RHURLSchemaUtil::sharedInstance();
        return r;
    }
    // The table of these tests, in place of the bundle's.
    void useTable(Value table) { const_cast<Value&>(router().fileSchemes()) = std::move(table); }
    // Stands in for the launch screen going away. A test that does not call it sees its links
    // parked and not routed.
    static void splashGone() { NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification); }

    // Each handler call adds one argument, so the sizes count the calls and a link handled twice
    // shows up.
    std::vector<Value> profileCalls, tagCalls, linkCalls;
};

TEST_F(RHURLSchemaUtilTest, TheBundledTableRoutesTheAppsOwnHosts) {
    const Value& table = router().fileSchemes();
    for (const char* host : {"profile", "klippet", "song", "tag", "findfriends", "messages"})
        EXPECT_TRUE(table[host]["invokeClass"].isString()) << host;
    EXPECT_TRUE(router().initialed());
}

TEST_F(RHURLSchemaUtilTest, CallsTheSenderOrTheClassOnALaterTurn) {
    test::signInSession("me", "7");
    splashGone();
    // An entry is a dictionary with a class and perhaps a method, or a plain string. Without a
    // method the default "processScheme:" is called; "show" becomes "show:" and " open:link: "
    // becomes "openlink:".
    useTable(Value{{"profile", Value{{"invokeClass", "Profiles"}}},
                   {"tag", Value{{"invokeClass", "Tags"}, {"invokeMethod", "show"}}},
                   {"link", Value{{"invokeClass", "Tags"}, {"invokeMethod", " open:link: "}}},
                   {"bare", "Tags"},
                   {"named", "open"}});

    // The class, without a sender: no "sender" key.
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, Value{{"url", "reelhop://profile?bid=42&present=1"},
                                                           {"track", "t1"}}));
    EXPECT_TRUE(profileCalls.empty());  // never in the posting turn
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(profileCalls.size(), 1u);
    // Query values stay strings, so present=1 arrives as "1" and not as a number.
    EXPECT_EQ(profileCalls[0]["requestParams"], (Value{{"bid", "42"}, {"present", "1"}}));
    // Keys posted next to "url" reach the handler under "userInfo", apart from the link's own
    // parameters.
    EXPECT_EQ(profileCalls[0]["userInfo"]["track"], Value("t1"));
    EXPECT_FALSE(profileCalls[0].contains("sender"));

    // A sender that answers the method is called itself, with "sender".
    auto sender = std::make_shared<HandlingSender>();
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(sender, "reelhop://tag?tagName=x"));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(sender->calls.size(), 1u);
    EXPECT_EQ(sender->calls[0].first, "show:");
    EXPECT_EQ(sender->calls[0].second["requestParams"]["tagName"], Value("x"));
    EXPECT_EQ(sender->senderWasSelf, std::vector<bool>{true});
    // The sender replaces the class: "Tags" also has a "show:" handler, and it is not called in
    // addition.
    EXPECT_TRUE(tagCalls.empty());

    // A sender that does not answer: the class, with "sender".
    auto silent = std::make_shared<RHSchemeTarget>();
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(silent, "reelhop://profile?bid=1"));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(profileCalls.size(), 2u);
    // The base target answers no method, so the class is called, yet it still learns who posted
    // the link.
    EXPECT_EQ(schemeSenderOf(profileCalls[1]["sender"]), silent);

    // A method written with colons and blanks; a plain-string entry as class, then as method name.
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://link?a=1"));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(linkCalls.size(), 1u);
    test::LogCapture log;
    // A true result means that the request was accepted, not that a handler was found.
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://bare"));  // class Tags has no processScheme:
    auto opener = std::make_shared<HandlingSender>();
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(opener, "reelhop://named"));  // "open:" on the sender: not answered
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(log.contains("No found scheme handler for url:reelhop://bare"));
    EXPECT_TRUE(log.contains("No found scheme handler for url:reelhop://named"));
    // An unknown host is logged within the posting turn: the log is checked with no run of the
    // loop in between.
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://nowhere?x=1"));
    EXPECT_TRUE(log.contains("No found scheme handler for url:reelhop://nowhere?x=1"));
    // Neither plain-string entry fell through to one of the other methods of "Tags".
    EXPECT_EQ(tagCalls.size(), 0u);
}

TEST_F(RHURLSchemaUtilTest, HoldsTheNewestLinkUntilTheLaunchScreenIsGone) {
    test::signInSession("me", "7");
    useTable(Value{{"profile", Value{{"invokeClass", "Profiles"}}}});
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://profile?bid=1"));
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://profile?bid=2"));
    // Running the loop separates parking from the usual one-turn delay: after it an ordinary link
    // would have been handled.
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(profileCalls.empty());
    EXPECT_FALSE(RHContext::sharedInstance().getObject(kContextSchemaNotifyKey).isNull());

    // Becoming active before the launch screen went replays nothing.
    Application::shared().postDidBecomeActive();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(profileCalls.empty());

    splashGone();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(profileCalls.size(), 1u);
    // There is one place for a parked link, so bid=2 has overwritten bid=1 and the first link is
    // never delivered.
    EXPECT_EQ(profileCalls[0]["requestParams"]["bid"], Value("2"));
    // Both possible triggers come again after the replay. The link was taken out when it was
    // replayed, so neither finds it.
    Application::shared().postDidBecomeActive();
    splashGone();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(profileCalls.size(), 1u);  // once
    EXPECT_TRUE(router().splashDisappeared());
}

TEST_F(RHURLSchemaUtilTest, AMemoryWarningDropsTheParkedLink) {
    test::signInSession("me", "7");
    useTable(Value{{"profile", Value{{"invokeClass", "Profiles"}}}});
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://profile?bid=1"));
    // The warning comes while the link is still parked, so the launch screen's end has nothing
    // left to replay.
    Application::shared().postDidReceiveMemoryWarning();
    splashGone();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(profileCalls.empty());
}

TEST_F(RHURLSchemaUtilTest, DropsEveryLinkWhileNobodyIsSignedIn) {
    // The launch screen is already gone, so the links below are dropped for want of a user and not
    // just parked.
    splashGone();
    useTable(Value{{"profile", Value{{"invokeClass", "Profiles"}}}});
    // Dropping still returns true, unlike a request without a usable link, so the caller cannot
    // tell from the result.
    EXPECT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://profile?bid=1"));
    EXPECT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "https://www.reelhop.example/x"));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(profileCalls.empty());
    EXPECT_TRUE(Application::shared().openedUrls().empty());
}

TEST_F(RHURLSchemaUtilTest, OnlyWebLinksLeaveTheApp) {
    test::signInSession("me", "7");
    splashGone();
    useTable(Value{{"profile", Value{{"invokeClass", "Profiles"}}}});
    test::LogCapture log;
    for (const char* link : {"https://profile/x", "http://www.reelhop.example/a?b=1", "tel:1", "javascript:x",
                             "file:///etc/passwd", "otherapp://profile"})
        ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, Value{{"url", link}})) << link;
    RunLoop::main().runUntilIdle();
    // The two web links leave in the order they were posted, and the four others are not opened.
    EXPECT_EQ(Application::shared().openedUrls(),
              (std::vector<std::string>{"https://profile/x", "http://www.reelhop.example/a?b=1"}));
    EXPECT_TRUE(profileCalls.empty());  // a web link whose host is in the table is still a web link
    EXPECT_TRUE(log.contains("scheme \"javascript\""));
}

TEST_F(RHURLSchemaUtilTest, RefusesRequestsWithoutALink) {
    test::signInSession("me", "7");
    splashGone();
    int posted = 0;
    // Counts the requests that get as far as being posted. The block refers to a local variable,
    // so the observer is removed before the test returns.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                    [&](const Notification&) { ++posted; });
    // In turn: text that is no link, no link at all, a dictionary without "url", and a null value.
    // Each is refused before anything is posted, so the count stays 0.
    EXPECT_FALSE(RHURLSchemaUtil::postScheme(nullptr, "not a url"));
    EXPECT_FALSE(RHURLSchemaUtil::postSchemeUrl(nullptr, std::nullopt));
    EXPECT_FALSE(RHURLSchemaUtil::postScheme(nullptr, Value{{"link", "reelhop://profile"}}));
    EXPECT_FALSE(RHURLSchemaUtil::postScheme(nullptr, Value()));
    EXPECT_EQ(posted, 0);

    // Malformed requests posted directly are logged and dropped.
    test::LogCapture log;
    auto& center = NotificationCenter::defaultCenter();
    // Posting to the center skips the checks in postScheme, so the router's own observer has to
    // cope with each of these: no user info, no "url" key, a null link, a number, and text that
    // does not parse.
    center.post(kSchemaRequestNotification, Value(), Value());
    center.post(kSchemaRequestNotification, Value(), Value{{"link", "x"}});
    center.post(kSchemaRequestNotification, Value(), Value{{"url", Value()}});
    center.post(kSchemaRequestNotification, Value(), Value{{"url", 5}});
    center.post(kSchemaRequestNotification, Value(), Value{{"url", "not a url"}});
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(log.contains("No user info at notification typeSCHEMA_REQUEST"));
    EXPECT_TRUE(log.contains("hasn't contains key [url]"));
    EXPECT_TRUE(log.contains("is not the type of NSURL class,"));
    EXPECT_TRUE(log.contains("is not the type of NSURL class or NSString,"));
    EXPECT_TRUE(Application::shared().openedUrls().empty());
    center.removeObserver(this);
}

TEST_F(RHURLSchemaUtilTest, TheFlowOpensProfilesAndKlippetsAsTheSender) {
    test::signInSession("me", "7");
    splashGone();
    // Both hosts lead to the same class, so the order of the two links can be read from one list.
    useTable(Value{{"profile", Value{{"invokeClass", "Profiles"}}}, {"klippet", Value{{"invokeClass", "Profiles"}}}});
    auto flow = RHNavigationController::withRoot(std::make_shared<ViewController>());
    EXPECT_TRUE(flow->openUserProfile("a&b"));
    EXPECT_TRUE(flow->openKlippet("k1"));
    // A missing id posts nothing, which is why two calls are expected below and not three.
    EXPECT_FALSE(flow->openUserProfile(std::nullopt));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(profileCalls.size(), 2u);
    // The id comes back whole, so it was escaped when the link was built. Put in raw, "bid=a&b"
    // would parse as bid "a", and the bare "b" would be dropped.
    EXPECT_EQ(profileCalls[0]["requestParams"], (Value{{"bid", "a&b"}}));
    // The navigation controller is passed along as the sender but does not answer the method
    // itself, so the class gets the call.
    EXPECT_EQ(std::dynamic_pointer_cast<ViewController>(schemeSenderOf(profileCalls[0]["sender"])), flow);
    EXPECT_EQ(profileCalls[1]["requestParams"]["bid"], Value("k1"));
}

}  // namespace
}  // namespace rh

// The outside-network kits: answers on the thread their script names, "not available" at once
// without a script or configured identity, credentials kept in the keychain (expiry recorded, not
// judged), and a record of every call without its tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Keychain.h"
#include "platform/kits/FacebookKit.h"
#include "platform/kits/SharingKit.h"
#include "platform/kits/TwitterKit.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Calls the Facebook, Twitter and sharing kits with no answer set up, with a script and with a
// configured identity, and checks what comes back, on which thread and what is stored. The kits
// and their record of calls are shared by the process, so they are reset before and after each
// test. Where an answer comes at once, results are read straight after the call; otherwise the
// main loop runs until an atomic flag or counter shows that the callbacks are done.
class SocialKitsTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        FacebookKit::resetForTesting();
        TwitterKit::resetForTesting();
        SharingKit::resetForTesting();
        SocialKitCalls::resetForTesting();
    }
    void TearDown() override {
        // The same resets serve both ends of a test. The configuration is cleared as well, or
        // identities set by one test would answer in the next.
        SetUp();
        AppConfiguration::resetForTesting();
    }
};

TEST_F(SocialKitsTest, WithoutAnswerEveryKitFailsAtOnce) {
    // No loop is run and nothing is waited for, so these are filled only if each kit answers
    // before its call returns.
    std::optional<Error> fb, tw, sh, renew, graph;
    FacebookLoginManager().logInWithReadPermissions({"email"}, [&](FacebookLoginResult, std::optional<Error> e) { fb = e; });
    FacebookKit::shared().renewSystemCredentials([&](std::optional<Error> e) { renew = e; });
    FacebookKit::shared().graphRequest("me", Value::dictionary(), [&](Value, std::optional<Error> e) { graph = e; });
    TwitterKit::shared().logIn([&](std::optional<TwitterSession> s, std::optional<Error> e) {
        EXPECT_FALSE(s.has_value());
        tw = e;
    });
    SharingKit::shared().getUserInfo(1, "sinaweibo", {}, [&](bool ok, std::optional<SharingUser>, std::optional<Error> e) {
        EXPECT_FALSE(ok);
        sh = e;
    });
    // The five failures must share one domain and code, whichever kit and request they come from.
    for (auto* e : {&fb, &tw, &sh, &renew, &graph}) {
        ASSERT_TRUE(e->has_value());
        EXPECT_TRUE((*e)->is(kSocialKitErrorDomain, SocialKitErrorCode::Unavailable));
        EXPECT_NE((*e)->localizedDescription().find("not available on this platform"), std::string::npos);
    }
    EXPECT_FALSE(SharingKit::shared().hasAuthorized(1));
}

TEST_F(SocialKitsTest, AnswersComeOnTheScriptedThread) {
    // The test body runs on the main thread, so its id is the one to compare with.
    auto mainId = std::this_thread::get_id();
    struct Case {
        KitAnswerThread thread;
        bool onMain;
        // Whether the callback has run by the time logIn() returns. Caller answers inside the
        // call; Main has to wait until the loop runs.
        bool synchronous;
    } cases[] = {{KitAnswerThread::Caller, true, true}, {KitAnswerThread::Main, true, false},
                 {KitAnswerThread::Worker, false, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.thread));
        TwitterKit::shared().setScript(TwitterScript{TwitterSession{"n", "id", "t", "s"}, Error(), c.thread});
        std::atomic<bool> done{false};
        std::thread::id answeredOn;
        TwitterKit::shared().logIn([&](std::optional<TwitterSession> s, std::optional<Error>) {
            EXPECT_TRUE(s.has_value());
            answeredOn = std::this_thread::get_id();
            // Set after answeredOn is written, so the id can be read once the flag is seen, even
            // when a worker thread wrote it.
            done = true;
        });
        EXPECT_EQ(done.load(), c.synchronous);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 20));
        EXPECT_EQ(answeredOn == mainId, c.onMain);
    }
    // The session from the login stays with the kit after the callback, including the token
    // secret.
    ASSERT_TRUE(TwitterKit::shared().session().has_value());
    EXPECT_EQ(TwitterKit::shared().session()->authTokenSecret, "s");
}

TEST_F(SocialKitsTest, CredentialsOutliveTheirExpiryAndTheProcess) {
    // The time is already past and has a fraction of a second. The credential must still count as
    // authorised, and the date must come back equal after the trip through the keychain.
    const Date past = Date::fromSeconds(1383806157.295929);
    ASSERT_TRUE(SharingKit::shared().registerCredential(10, {"uid-1", "secret-token-aaaa", "", past}).ok());
    test::TestHome::resetSharedState();  // the keychain reopens from its file
    EXPECT_TRUE(SharingKit::shared().hasAuthorized(10));
    auto back = SharingKit::shared().credential(10);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->uid, "uid-1");
    EXPECT_EQ(back->token, "secret-token-aaaa");
    EXPECT_EQ(back->expired, std::optional<Date>(past));
    SharingKit::shared().cancelAuthorize(10);
    EXPECT_FALSE(SharingKit::shared().hasAuthorized(10));

    // The record names the calls, never the token.
    std::ifstream in(AppFolders::logsPath() + "/" + SocialKitCalls::kFileName);
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(file.find("registerCredential"), std::string::npos);
    EXPECT_NE(file.find("cancelAuthorize"), std::string::npos);
    EXPECT_EQ(file.find("secret-token-aaaa"), std::string::npos);
    // The list is exact: reading with hasAuthorized() and credential() adds no entry, and the
    // registration made before the shared state was reset is still there.
    EXPECT_EQ(SocialKitCalls::names(), (std::vector<std::string>{"sharing.registerCredential", "sharing.cancelAuthorize"}));
}

TEST_F(SocialKitsTest, ConfiguredIdentityAnswersInTheApp) {
    // Two networks get an identity and Twitter is left out on purpose, for the last check of this
    // test.
    AppConfiguration::shared().set(
        "kitIdentities", Value{{"facebook", Value{{"userId", "fb-1"}, {"name", "Fay"}, {"token", "fb-token-1"}}},
                               {"instagram", Value{{"userId", "ig-1"}, {"nickname", "ig"}, {"token", "ig-token-1"}}}});
    std::atomic<int> done{0};
    FacebookLoginManager().logInWithReadPermissions({"email"}, [&](FacebookLoginResult r, std::optional<Error> e) {
        EXPECT_FALSE(e.has_value());
        // A failed ASSERT here leaves just the lambda. The counter then stays below three, and the
        // wait further down fails too.
        ASSERT_TRUE(r.token.has_value());
        EXPECT_EQ(r.token->userID, "fb-1");
        ++done;
    });
    FacebookKit::shared().graphRequest("me", Value::dictionary(), [&](Value v, std::optional<Error> e) {
        EXPECT_FALSE(e.has_value());
        EXPECT_EQ(v["name"], Value("Fay"));
        ++done;
    });
    SharingKit::shared().getUserInfo(15, "instagram", {}, [&](bool ok, std::optional<SharingUser> u, std::optional<Error>) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(u->nickname, "ig");
        ++done;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load() == 3; }, 20));
    // Fetching the user info also stored the identity as the credential of platform 15; nothing
    // here registered it directly.
    EXPECT_EQ(SharingKit::shared().credential(15)->uid, "ig-1");
    // A network without an identity still fails.
    bool twitterFailed = false;
    // The failure comes before logIn() returns, so the plain local can be checked on the next line
    // without a wait.
    TwitterKit::shared().logIn([&](std::optional<TwitterSession> s, std::optional<Error>) { twitterFailed = !s; });
    EXPECT_TRUE(twitterFailed);
}

}  // namespace
}  // namespace rh

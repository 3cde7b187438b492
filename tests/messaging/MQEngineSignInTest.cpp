// The engine's set-up, sign-in and sign-out, against the instant-messaging double and the
// messaging API double.
#include "messaging/EngineTestSupport.h"
#include "platform/base/Log.h"

namespace rh::test {
namespace {

using MQEngineSignInTest = EngineTest;

// Compares the client's whole hook list in one go, so a hook that is missing, doubled or out of
// order fails the test. The first two entries come from the set-up itself, before anything is
// posted.
TEST_F(MQEngineSignInTest, SetUpRegistersTheClientAndForwardsTheLifecycle) {
    setUpEngine();
    EXPECT_EQ(MQEngine::sharedInstance().app(), host_);
    EXPECT_EQ(ImClient::shared().applicationHooks(), (std::vector<std::string>{"registerApp", "didFinishLaunching"}));
    // The fan-out: the event handler, the engine, the connection manager, the offline manager, ours.
    EXPECT_EQ(MQEngine::sharedInstance().eventDispatcher()->delegateCount(), 5u);

    // The posting order here is the expected order below: eight posts after the two set-up hooks
    // make ten entries. Moving a post means moving its string in the list too.
    auto& app = Application::shared();
    app.postDidEnterBackground();
    app.postWillEnterForeground();
    app.postDidBecomeActive();
    app.postWillResignActive();
    app.postDidReceiveMemoryWarning();
    app.postProtectedDataWillBecomeUnavailable();
    app.postProtectedDataDidBecomeAvailable();
    app.postWillTerminate();
    EXPECT_EQ(ImClient::shared().applicationHooks(),
              (std::vector<std::string>{"registerApp", "didFinishLaunching", "didEnterBackground",
                                        "willEnterForeground", "didBecomeActive", "willResignActive",
                                        "didReceiveMemoryWarning", "protectedDataWillBecomeUnavailable",
                                        "protectedDataDidBecomeAvailable", "willTerminate"}));

    // The messaging client went to the adapter's address, and the service saw the adapter's key.
    signedIn();
    // One sign-in costs one register request, although the host was set up well before it.
    EXPECT_EQ(requestsTo("rest/direct/user/register"), 1u);
    const auto hello = im_.frames("hello");
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello.front()["json"]["appKey"].stringValue(), kAppKey);
    EXPECT_EQ(hello.front()["json"]["pushCertName"].stringValue(), "av_jgfa_xivk");
}

// The completion's count is compared with 1 straight after login() returns, so it must have run by
// then and must not have run twice.
TEST_F(MQEngineSignInTest, AnExplicitSignInSwitchesAutomaticSignInOnAndAnswersOnMain) {
    setUpEngine();
    signInHost();
    auto l = login();
    EXPECT_EQ(l->calls, 1);
    EXPECT_FALSE(l->error);
    EXPECT_TRUE(l->onMain);
    EXPECT_EQ(l->info["username"].stringValue(), "rh4242");
    EXPECT_TRUE(ImClient::shared().isAutoLoginEnabled());
    EXPECT_EQ(ImClient::shared().pushDisplayStyle(), 1);
    // The announcement comes before the outcome, and a success carries the user name where a
    // failure carries its code, as in "didLogin:101" further down.
    EXPECT_EQ(events_->list, (std::vector<std::string>{"willAutoReconnect", "didLogin rh4242"}));
    EXPECT_TRUE(events_->allOnMain);
    EXPECT_EQ(MQReachabilityManager::sharedInstance()->status().get(), MQReachabilityStatusConnected);
    // The issued password is a log secret.
    const std::string password = im_.registerAccount(4242).second;
    // The sign-in must have made the password known to the log. The untouched "pw " in front shows
    // that just the secret is replaced, not the whole line.
    EXPECT_EQ(Log::redact("pw " + password), "pw <redacted>");
}

TEST_F(MQEngineSignInTest, SignedInAlreadyAnswersAtOnceWithoutASecondSignIn) {
    setUpEngine();
    signedIn();
    // Taken after the first sign-in, so the comparison at the end shows what the second call sent:
    // nothing.
    const size_t logins = inboundLoginFrames();
    // Drops the events of the first sign-in, which would otherwise stand in front of the ones
    // expected below.
    events_->list.clear();
    auto l = login();
    EXPECT_EQ(l->calls, 1);
    EXPECT_FALSE(l->error);
    EXPECT_EQ(l->info["username"].stringValue(), "rh4242");
    // Listeners get the same two events as for a real sign-in, so they need no special case for an
    // account that is signed in already.
    EXPECT_EQ(events_->list, (std::vector<std::string>{"willAutoReconnect", "didLogin rh4242"}));
    EXPECT_EQ(inboundLoginFrames(), logins);
}

// The server double lives on across the resets, so its counts run through both starts: the second
// register request makes 2, while the login frames are compared with a number taken in between.
TEST_F(MQEngineSignInTest, TheAutomaticSignInWithTheSameAccountAnswersAWaitingSignIn) {
    setUpEngine();
    signedIn();
    // A new start of the app: the client signs in by itself with what it stored.
    ImClient::resetSharedForTesting();
    MQEngine::resetForTesting();
    MQReachabilityManager::resetForTesting();
    MQOfflineMessageFetchingManager::resetForTesting();
    MQEMDelegateImp::resetForTesting();
    // Must come before the second set-up, because that set-up starts the automatic sign-in. With
    // the answer held back, the sign-in is surely still under way at the checks below.
    im_.holdLoginAnswers(true);
    // Read before the set-up so that the client's own login frame falls into the "+ 1" at the end.
    const size_t loginsBefore = inboundLoginFrames();
    events_->list.clear();
    setUpEngine();
    ASSERT_TRUE(ImClient::shared().isAutoLoggingIn());
    // Uses startLogin() and not login(), since the completion cannot come while the answers are
    // held.
    auto l = startLogin();
    // The first sign-in made one request and this one makes the second, so the engine asks for the
    // account even though the client is signing in already.
    ASSERT_TRUE(waitFor([&] { return requestsTo("rest/direct/user/register") == 2; }));
    // A check that something has not happened needs time in which it could have happened.
    drain(0.1);
    EXPECT_EQ(l->calls, 0);  // waits for the automatic sign-in
    im_.holdLoginAnswers(false);
    ASSERT_TRUE(waitFor([&] { return l->calls > 0; }));
    // Leaves room for a second call of the completion, which the exact count after it would catch.
    drain(0.1);
    EXPECT_EQ(l->calls, 1);
    EXPECT_FALSE(l->error);
    EXPECT_TRUE(l->onMain);
    EXPECT_EQ(inboundLoginFrames(), loginsBefore + 1);  // the client's own, no second one
    EXPECT_EQ(MQReachabilityManager::sharedInstance()->status().get(), MQReachabilityStatusConnected);
}

// The refused automatic sign-in leaves the automatic flag on but nothing under way. An engine that
// went by the flag alone would wait here for an answer that never comes.
TEST_F(MQEngineSignInTest, AnotherPasswordSignsInExplicitlyAlthoughAutomaticSignInIsOn) {
    setUpEngine();
    signedIn();
    // The account's password changes; at the next start the client's own sign-in is refused.
    im_.setPassword("rh4242", "issued-anew-1");
    ImClient::resetSharedForTesting();
    MQEngine::resetForTesting();
    MQReachabilityManager::resetForTesting();
    MQEMDelegateImp::resetForTesting();
    events_->list.clear();
    setUpEngine();
    // The refusal has to be in first; until then an automatic sign-in would still be running,
    // which is the waiting case of the test before.
    ASSERT_TRUE(waitFor([&] { return events_->count("didAutoLogin:201") == 1; }));
    ASSERT_TRUE(ImClient::shared().isAutoLoginEnabled());
    // Counted after the refusal, so the client's own failed attempt is not part of the "+ 1"
    // below.
    const size_t before = inboundLoginFrames();
    auto l = login();
    EXPECT_EQ(l->calls, 1);
    EXPECT_FALSE(l->error);
    EXPECT_EQ(inboundLoginFrames(), before + 1);
    // The test gives the new password to the server double alone, so the client can have it just
    // from the answer to the register request.
    EXPECT_EQ(ImClient::shared().loginInfo()["password"].stringValue(), "issued-anew-1");
}

TEST_F(MQEngineSignInTest, AClientErrorReachesTheCompletionAsAMessagingError) {
    // The conversion itself: code and description, or "" without one.
    const auto withText = mqConvertedError(Error(std::string("reelhop.im"), 201, std::string_view("wrong password")));
    ASSERT_TRUE(withText);
    // The conversion replaces the client's domain with the engine's own and keeps the code as it
    // was.
    EXPECT_EQ(withText->domain(), "MQErrorDomain");
    EXPECT_EQ(withText->code(), 201);
    EXPECT_EQ(withText->userInfo(), (Value{{std::string(kLocalizedDescriptionKey), "wrong password"}}));
    const auto bare = mqConvertedError(Error("reelhop.im", 7, Value::dictionary()));
    // The description key is there with an empty string, not left out, when the source error has
    // no text.
    EXPECT_EQ(bare->userInfo(), (Value{{std::string(kLocalizedDescriptionKey), ""}}));
    EXPECT_FALSE(mqConvertedError(std::nullopt));

    // The service cannot be reached: listeners hear the failure; the completion and then the host
    // get the converted error; nothing is shown for an error without an answer.
    setUpEngine();
    signInHost();
    // Only the messaging connection is refused; the register request still succeeds. The failure
    // therefore arises in the client's sign-in, after "willAutoReconnect" has been raised.
    im_.refuseConnections(true);
    auto l = login();
    EXPECT_EQ(l->calls, 1);
    ASSERT_TRUE(l->error);
    EXPECT_EQ(l->error->domain(), "MQErrorDomain");
    EXPECT_EQ(l->error->code(), 101);
    // The text itself is left open; it just must not be empty, since the client is expected to
    // describe this error.
    EXPECT_FALSE(l->error->userInfo()[std::string(kLocalizedDescriptionKey)].stringValue().empty());
    EXPECT_TRUE(l->onMain);
    // The host hears of the failure once, and with the same error as the completion. The size
    // check is fatal because front() follows.
    ASSERT_EQ(host_->errors.size(), 1u);
    EXPECT_EQ(host_->errors.front(), *l->error);
    EXPECT_EQ(events_->list, (std::vector<std::string>{"willAutoReconnect", "didLogin:101"}));
    EXPECT_EQ(MQReachabilityManager::sharedInstance()->status().get(), MQReachabilityStatusRetryConnectFailed);
    EXPECT_TRUE(alerts_->alerts().empty());
}

// The service does not know the token, so the attempt ends before the client is asked to sign in.
// That is why no event is raised and the status stays at not connected, whereas a failure of the
// client's sign-in, as in the test before, ends in the retry status.
TEST_F(MQEngineSignInTest, AFailedRegisterReachesOnlyTheCompletion) {
    setUpEngine();
    auto stranger = std::make_shared<MQUser>();
    stranger->userID = 77;
    stranger->token = "token-nobody-knows";
    host_->setUser(stranger);
    auto l = login();
    EXPECT_EQ(l->calls, 1);
    ASSERT_TRUE(l->error);
    EXPECT_TRUE(events_->list.empty());
    EXPECT_EQ(MQReachabilityManager::sharedInstance()->status().get(), MQReachabilityStatusNotConnected);
    EXPECT_TRUE(alerts_->alerts().empty());
}

TEST_F(MQEngineSignInTest, AfterReconnectionGaveUpTryAgainSignsIn) {
    setUpEngine();
    signedIn();
    // Refusing comes before dropping; the other way round, the first attempt to reconnect could
    // succeed and the client would never give up.
    im_.refuseConnections(true);
    im_.dropConnection("rh4242");
    ASSERT_TRUE(waitFor([&] { return MQReachabilityManager::sharedInstance()->status().get() ==
                                     MQReachabilityStatusConnecting; }));
    // Each round moves the clock on by one second and lets the client finish its work. The bound
    // of 40 rounds makes a client that never gives up fail the check below instead of hanging the
    // test.
    for (int t = 0; t < 40 && ImClient::shared().isLoggedIn(); ++t) {
        RunLoop::main().advance(1);
        ImClient::shared().waitUntilIdle();
    }
    ASSERT_FALSE(ImClient::shared().isLoggedIn());
    // The status is waited for separately, because it may change later than the client's own
    // signed-in state.
    ASSERT_TRUE(waitFor([&] { return MQReachabilityManager::sharedInstance()->status().get() ==
                                     MQReachabilityStatusRetryConnectFailed; }));
    // Giving up does not switch automatic sign-in off, so this flag says nothing about whether a
    // sign-in is under way.
    EXPECT_TRUE(ImClient::shared().isAutoLoginEnabled());
    // "try again": the same account, automatic sign-in on, but nobody signs in by itself now.
    im_.refuseConnections(false);
    auto l = login();
    EXPECT_EQ(l->calls, 1);
    EXPECT_FALSE(l->error);
    EXPECT_TRUE(ImClient::shared().isLoggedIn());
    EXPECT_EQ(MQReachabilityManager::sharedInstance()->status().get(), MQReachabilityStatusConnected);
}

TEST_F(MQEngineSignInTest, SignOutUnbindsAnswersAtOnceAndKeepsTheCache) {
    setUpEngine();
    // The token has to exist before the sign-in so that there is a binding to remove; otherwise
    // the check for no bound token would hold whatever the sign-out did.
    ImClient::shared().didRegisterForRemoteNotifications("device-token-1");
    signedIn();
    // A cache entry for another user, there to show at the end that signing out does not clear it.
    MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(12, 2);
    bool answered = false;
    // The completion may write to a local by reference because it runs inside this call, as the
    // check right after it shows.
    MQEngine::sharedInstance().logoutWithCompletion([&](const std::optional<Error>& e) {
        EXPECT_FALSE(e);
        answered = true;
    });
    EXPECT_TRUE(answered);  // before the sign-out ends
    EXPECT_FALSE(ImClient::shared().isAutoLoginEnabled());
    // The sign-out goes on after the completion has answered, so the server's view has to be
    // waited for.
    ASSERT_TRUE(im_.waitFor([&] { return !im_.isOnline("rh4242"); }));
    const auto logoff = im_.frames("logoff");
    ASSERT_FALSE(logoff.empty());
    // back() is the latest sign-out frame, the one this call sent. Its flag is what makes the
    // server forget the device token.
    EXPECT_TRUE(logoff.back()["json"]["unbind"].boolValue());
    EXPECT_FALSE(im_.boundToken("rh4242"));
    EXPECT_TRUE(MQRelationshipManager::sharedInstance()->hasRelationshipForUserID(12));
}

}  // namespace
}  // namespace rh::test

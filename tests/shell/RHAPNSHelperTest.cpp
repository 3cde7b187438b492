// Push notifications: registration, the stored token and its binding on the loopback double,
// the badge, the counts and the deep link of a notification, and the delayed hand-over of
// direct-message notifications (on the virtual clock).
#include <gtest/gtest.h>

#include "api/ApiTestSupport.h"
#include "common/NotificationCenterAddition.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/PushCenter.h"
#include "services/RHContext.h"
#include "shell/RHAPNSHelper.h"
#include "store/RHOUser.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellSeams.h"
#include "support/TestHome.h"
#include "ShellTestSupport.h"

namespace rh::test {
namespace {

// The messaging engine as the push helper hands over to it.
class RecordingMessaging : public RHMessagingEngine {
public:
    bool isEnabled() const override { return true; }
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override {
        // Completes before returning and without an error, so no test has to wait for a messaging
        // login.
        completion(Value(), std::nullopt);
    }
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override {
        // Sign-out may be asked for without a completion. Calling an empty std::function throws
        // std::bad_function_call, hence the check.
        if (completion) completion(std::nullopt);
    }
    void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) override { tokens.push_back(token); }
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error) override { failures.push_back(error); }
    void didReceiveRemoteNotification(const Value& payload) override { remote.push_back(payload); }
    void didReceiveLocalNotification(const Value& userInfo) override { local.push_back(userInfo); }
    // The recordings keep arrival order and whole values, so a test can compare what was handed
    // over with what it sent, and can tell one hand-over from two.
    std::vector<Bytes> tokens;
    std::vector<Error> failures;
    std::vector<Value> remote, local;
};

// Fixture for the tests that look at requests. Both binding endpoints answer OK, so a test reads
// its result from what the double recorded rather than from a return value of the helper.
class RHAPNSBindingTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        resetShellState();
        double_->answerOk("POST", "rest/v2/users/binddevice");
        double_->answerOk("POST", "rest/v2/users/unbinddevice");
        messaging_ = std::make_shared<RecordingMessaging>();
        // The fixture keeps its own reference to the engine, which is how the tests read the
        // recordings after the hand-over.
        StoreSeams::setMessagingEngine(messaging_);
        Device::setModelName("iPhone");
        // 7 has the three lowest bits set and equals the mask the helper is expected to ask for,
        // so nothing it requests is refused unless a test lowers this value.
        PushCenter::shared().setPermittedTypes(7);
    }
    void TearDown() override {
        resetShellState();
        ApiServerTest::TearDown();
    }
    std::vector<RecordedRequest> sent(const char* path) { return double_->service().requestsTo(path); }
    // The count is the total since the test began, not the number of new requests. A test that has
    // already seen one bind must therefore wait for 2 to see the next. After 10 seconds the result
    // is false, which the callers assert on.
    bool waitForRequest(const char* path, size_t count = 1) {
        return waitFor([&] { return sent(path).size() >= count; }, 10);
    }
    // A body that is not JSON fails the test with its raw text and yields a null Value, so the
    // comparisons that follow still run instead of reading a failed result.
    static Value bodyOf(const RecordedRequest& request) {
        auto body = Value::fromJson(request.body);
        EXPECT_TRUE(body.ok()) << request.body;
        return body.ok() ? *body : Value();
    }
    std::shared_ptr<RecordingMessaging> messaging_;
};

// "Once" applies to the observer of sign-in changes, not to the system registration, which is
// repeated with every setUp call.
TEST_F(RHAPNSBindingTest, SetUpRegistersOnceAndClearsTheBadge) {
    struct Case {
        const char* system;
        std::vector<PushCenter::Registration> registrations;
    };
    using K = PushCenter::Registration::Kind;
    // System 9.3 expects two steps in this order, the settings with mask 7 and then the remote
    // registration with 0. System 7.1.2 expects a single call that carries the mask itself.
    const Case cases[] = {{"9.3", {{K::UserNotificationSettings, 7}, {K::RemoteNotifications, 0}}},
                          {"7.1.2", {{K::RemoteNotificationTypes, 7}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        // Both singletons start afresh for each case. Otherwise the second case would still see
        // the registrations and the observer left by the first.
        PushCenter::resetForTesting();
        RHAPNSHelper::resetForTesting();
        Device::setSystemVersion(c.system);
        // Starts from a badge other than zero, so the 0 checked at the end shows that setUp
        // cleared it.
        Application::shared().setIconBadgeNumber(3);
        // Counted relative to the state before setUp, because other objects may observe the same
        // notification.
        size_t before = NotificationCenter::defaultCenter().observerCount(kUserLoginStatusChangeNotification);
        RHAPNSHelper::sharedInstance().setUp();
        RHAPNSHelper::sharedInstance().setUp();
        // Two setUp calls add one observer. With a second one, every sign-in change would be
        // handled twice.
        EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kUserLoginStatusChangeNotification), before + 1);
        // The expected list is the case's list written twice: four entries for 9.3 and two for
        // 7.1.2.
        auto twice = c.registrations;
        twice.insert(twice.end(), c.registrations.begin(), c.registrations.end());
        EXPECT_EQ(PushCenter::shared().registrations(), twice);
        EXPECT_EQ(Application::shared().iconBadgeNumber(), 0);
    }
    EXPECT_TRUE(RHAPNSHelper::sharedInstance().applicationDidFinishLaunchingWithOptions());
}

TEST_F(RHAPNSBindingTest, TheTokenIsStoredAsDigitsAndBoundBelowSystemNine) {
    signInSession("me", "7");
    Device::setSystemVersion("8.4");
    RHAPNSHelper::sharedInstance().setUp();  // asked for badge, sound and alert; all allowed
    RHAPNSHelper::sharedInstance().didRegisterForRemoteNotificationsWithDeviceToken({0x12, 0x34, 0xab, 0xcd});
    EXPECT_EQ(UserDefaults::standard().stringForKey("deviceToken"), "1234abcd");
    // The engine receives the raw bytes, while the defaults hold their lower-case hex digits: 0x12
    // 0x34 0xab 0xcd becomes "1234abcd".
    EXPECT_EQ(messaging_->tokens, (std::vector<Bytes>{{0x12, 0x34, 0xab, 0xcd}}));
    ASSERT_TRUE(waitForRequest("rest/v2/users/binddevice"));
    Value body = bodyOf(sent("rest/v2/users/binddevice").front());
    // Comparing the whole body also catches an extra key. The "userId" sent is "me", the first
    // argument of signInSession, and not "7".
    const Value expected{{"deviceToken", "1234abcd"},
                         {"deviceType", "iPhone"},
                         {"userId", "me"},
                         {"appVersion", Bundle::main().version()}};
    EXPECT_EQ(body, expected);
    // The printed form groups the digits by four bytes between angle brackets, so a fifth byte
    // starts a new group. The stored form has neither brackets nor spaces.
    EXPECT_EQ(printedDeviceToken({0x12, 0x34, 0xab, 0xcd, 0x56}), "<1234abcd 56>");
}

TEST_F(RHAPNSBindingTest, OnSystemNineTheSettingsCallbackBindsNotTheToken) {
    signInSession("me", "7");
    Device::setSystemVersion("9.2");
    // Settings before the first token: nothing to bind yet.
    RHAPNSHelper::sharedInstance().didRegisterUserNotificationSettings(7);
    RHAPNSHelper::sharedInstance().didRegisterForRemoteNotificationsWithDeviceToken({0x01, 0x02});
    // A request that must not be sent cannot be waited for, so the test allows 0.3 seconds for a
    // wrong one to show up.
    drain(0.3);
    // Requests to other paths are allowed here; what counts is that neither binding path was
    // called, although a token is now stored.
    EXPECT_TRUE(double_->service().requests().empty() ||
                (sent("rest/v2/users/binddevice").empty() && sent("rest/v2/users/unbinddevice").empty()));
    EXPECT_EQ(RHAPNSHelper::storedDeviceToken(), "0102");
    // The next sign-in change binds it.
    NotificationCenterAddition::postUserLoginStatusChangeNotification();
    // The first test counts the helper's observer once setUp has run, so the post after this line
    // is the one certain to reach it.
    RHAPNSHelper::sharedInstance().setUp();
    NotificationCenterAddition::postUserLoginStatusChangeNotification();
    ASSERT_TRUE(waitForRequest("rest/v2/users/binddevice"));
    // The same callback that had nothing to bind at the start of the test now finds the stored
    // token and sends a second request.
    RHAPNSHelper::sharedInstance().didRegisterUserNotificationSettings(7);
    ASSERT_TRUE(waitForRequest("rest/v2/users/binddevice", 2));
}

TEST_F(RHAPNSBindingTest, NotificationsSwitchedOffUnbindAndNoBidLeavesUserIdOut) {
    signInSession("me", "7");
    Device::setSystemVersion("9.2");
    // Written straight under the key the helper reads, so no token callback is needed and none
    // adds a request of its own.
    UserDefaults::standard().setString("beef", kDeviceTokenDefaultsKey);
    // Set before setUp, so the registration made there is granted nothing.
    PushCenter::shared().setPermittedTypes(0);
    RHAPNSHelper::sharedInstance().setUp();
    EXPECT_FALSE(RHAPNSHelper::isPushEnabled());
    // With notifications refused, a call to bind turns into an unbind for the same user and token.
    RHAPNSHelper::sharedInstance().bindRemote();
    ASSERT_TRUE(waitForRequest("rest/v2/users/unbinddevice"));
    EXPECT_EQ(bodyOf(sent("rest/v2/users/unbinddevice").front())["userId"], Value("me"));
    EXPECT_TRUE(sent("rest/v2/users/binddevice").empty());

    // Older systems read the enabled remote types.
    Device::setSystemVersion("7.1");
    PushCenter::resetForTesting();
    RHAPNSHelper::sharedInstance().setUp();
    EXPECT_FALSE(RHAPNSHelper::isPushEnabled());
    // The answer changes from false to true without another setUp, so the enabled types are read
    // at the moment of asking. Alerts alone are enough to count as enabled.
    PushCenter::shared().setPermittedTypes(kPushNotificationTypeAlert);
    EXPECT_TRUE(RHAPNSHelper::isPushEnabled());

    // Nobody signed in: bind sends nothing, unbind goes without "userId".
    RHUserBasic::currentUser()->logout();
    // Notifications are enabled by now, so the missing user is what keeps this call from sending a
    // bind.
    RHAPNSHelper::sharedInstance().bindRemote();
    RHAPNSHelper::sharedInstance().unbindRemote();
    // The unbind from the first part of the test is still in the list, so the new one is number 2
    // and is read with back().
    ASSERT_TRUE(waitForRequest("rest/v2/users/unbinddevice", 2));
    Value body = bodyOf(sent("rest/v2/users/unbinddevice").back());
    EXPECT_FALSE(body.contains("userId"));
    EXPECT_EQ(body["deviceToken"], Value("beef"));
    EXPECT_TRUE(sent("rest/v2/users/binddevice").empty());

    // No stored token: nothing at all.
    UserDefaults::standard().setObject(Value(), kDeviceTokenDefaultsKey);
    RHAPNSHelper::sharedInstance().unbindRemote();
    drain(0.3);
    // Still the two earlier requests: without a token even an explicit unbind is dropped.
    EXPECT_EQ(sent("rest/v2/users/unbinddevice").size(), 2u);
}

TEST_F(RHAPNSBindingTest, ANotificationWhileActiveSetsTheBadgeAndFetchesTheCountsOnly) {
    serveNewerDataLayer();
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    auto session = signInSession("me", "7");
    RHOUser::updateCurrentUser(RHOUser::fromPropertyDictionary(session->toNewUser()));
    RHURLSchemaUtil::sharedInstance();
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    int routed = 0;
    // The block refers to the local counter, so the observer has to be removed before the test
    // returns.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                    [&](const Notification&) { ++routed; });
    Application::shared().postDidBecomeActive();
    // The payload carries a link on purpose. The app is active and the notification was not
    // tapped, and in that combination the link must be ignored.
    const Value payload{{"aps", Value{{"badge", 5}}}, {"url", "reelhop://tag?tagName=x"}};
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(payload, false);
    EXPECT_EQ(Application::shared().iconBadgeNumber(), 5);
    EXPECT_EQ(PushCenter::shared().playedSystemSounds(), std::vector<uint32_t>{4095});
    EXPECT_EQ(routed, 0);
    // The jump event belongs to a link that is followed, so its absence is a second sign that
    // nothing was routed.
    EXPECT_TRUE(AnalyticsKit::shared().records(AnalyticsKit::Kind::Event).empty());
    // Matches part of the path, so the count does not depend on the prefix in front of it.
    auto countFetches = [&] {
        size_t n = 0;
        for (const auto& r : double_->service().requests())
            if (r.path.find("listUserAllNotifications") != std::string::npos) ++n;
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return countFetches() == 1; }));
    // No badge clears it.
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(Value{{"aps", Value::dictionary()}}, false);
    // An "aps" dictionary without "badge" works as a badge of 0, and the counts are fetched again
    // all the same.
    EXPECT_EQ(Application::shared().iconBadgeNumber(), 0);
    EXPECT_TRUE(waitFor([&] { return countFetches() == 2; }));
    drain(0.5);  // both answers handled before the pipeline goes
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Fixture for what happens after a notification arrives. It needs no server: links end in routed_,
// messages in the recording engine, and delays pass on the virtual clock.
class RHAPNSDeliveryTest : public TestHomeTest {
protected:
    void SetUp() override {
        resetShellState();
        StoreSeams::resetForTesting();
        AnalyticsKit::resetForTesting();
        messaging_ = std::make_shared<RecordingMessaging>();
        StoreSeams::setMessagingEngine(messaging_);
        RHURLSchemaUtil::registerHandlerClass("Tags", {{"processScheme:", [this](const Value& a) { routed_.push_back(a); }}});
        auto& router = RHURLSchemaUtil::sharedInstance();
        const_cast<Value&>(router.fileSchemes()) = Value{{"tag", "Tags"}};
        NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    }
    void TearDown() override {
        resetShellState();
        StoreSeams::resetForTesting();
        AnalyticsKit::resetForTesting();
    }
    std::shared_ptr<RecordingMessaging> messaging_;
    std::vector<Value> routed_;
};

TEST_F(RHAPNSDeliveryTest, ATappedNotificationRoutesItsLinkAndHandsMessagesOverLater) {
    signInSession("me", "7");
    Application::shared().postDidBecomeActive();
    const Value payload{{"aps", Value{{"badge", 2}}}, {"url", "reelhop://tag?tagName=x"}, {"f", "a"}, {"t", "b"}, {"m", "c"}};
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(payload, true);
    // The link opens without the virtual clock being moved, while the message hand-over is still
    // waiting for its delay.
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(routed_.size(), 1u);
    // The query is split into "requestParams", so "tagName=x" arrives as the entry "x", and the
    // complete notification travels beside it as "userInfo".
    EXPECT_EQ(routed_[0]["requestParams"]["tagName"], Value("x"));
    EXPECT_EQ(routed_[0]["userInfo"], payload);
    auto events = AnalyticsKit::shared().records(AnalyticsKit::Kind::Event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "action_message_received_jump");
    // 1.9 seconds is just short of the delay; the further 0.1 makes 2.0, when the payload is
    // handed over whole, link and badge included.
    RunLoop::main().advance(1.9);
    EXPECT_TRUE(messaging_->remote.empty());
    RunLoop::main().advance(0.1);
    EXPECT_EQ(messaging_->remote, std::vector<Value>{payload});

    // In the background a notification counts as tapped too; without "url" nothing routes.
    Application::shared().postDidEnterBackground();
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(Value{{"f", "a"}, {"t", "b"}, {"m", "c"}}, false);
    RunLoop::main().advance(2.0);
    EXPECT_EQ(messaging_->remote.size(), 2u);
    EXPECT_EQ(routed_.size(), 1u);
    // Not all three keys: not the messaging service's.
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(Value{{"f", "a"}, {"t", "b"}}, false);
    RunLoop::main().advance(2.0);
    // "m" is missing, so the count stays at 2 even after the full delay has passed.
    EXPECT_EQ(messaging_->remote.size(), 2u);
}

TEST_F(RHAPNSDeliveryTest, NothingIsHandedOverWhileACaptureScreenExists) {
    signInSession("me", "7");
    bool capturing = true;
    // The probe reads the local flag at each call, so setting it to false later ends the capture
    // without installing a new probe.
    ShellSeams::setCapturingProbe([&] { return capturing; });
    LogCapture log;
    const Value payload{{"url", "reelhop://tag?tagName=y"}, {"f", "a"}, {"t", "b"}, {"m", "c"}};
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(payload, true);
    RHAPNSHelper::sharedInstance().didReceiveLocalNotification(Value{{"ConversationChatter", "peer"}});
    // Three seconds is longer than the two-second delay, so the empty lists below mean skipped,
    // not still pending.
    RunLoop::main().advance(3);
    EXPECT_TRUE(log.contains("during captureing, skipping"));
    EXPECT_TRUE(messaging_->remote.empty());
    EXPECT_TRUE(messaging_->local.empty());
    EXPECT_EQ(routed_.size(), 1u);  // the link still opens

    capturing = false;
    RHAPNSHelper::sharedInstance().didReceiveLocalNotification(Value{{"ConversationChatter", "peer"}});
    RunLoop::main().advance(1.5);
    EXPECT_TRUE(messaging_->local.empty());
    RunLoop::main().advance(0.5);
    // One entry although the same notification was sent twice: the one that came during the
    // capture was dropped, not kept for later.
    const std::vector<Value> handed{Value{{"ConversationChatter", "peer"}}};
    EXPECT_EQ(messaging_->local, handed);

    // A failed registration goes two ways, to the messaging engine and to the log.
    RHAPNSHelper::sharedInstance().didFailToRegisterForRemoteNotificationsWithError(
        Error(std::string("push"), int64_t(3), std::string_view("no entitlement")));
    EXPECT_EQ(messaging_->failures.size(), 1u);
    EXPECT_TRUE(log.contains("APNS Error"));
}

// The capture test opens a link of the same form with a signed-in user, so the missing session is
// what stops this one.
TEST_F(RHAPNSDeliveryTest, ASignedOutUserGetsNoNavigation) {
    RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(Value{{"url", "reelhop://tag?tagName=z"}}, true);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(routed_.empty());
}

}  // namespace
}  // namespace rh::test

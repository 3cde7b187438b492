// The standing event handler: local notifications in the background, vibrations in the foreground
// (at most one sound or vibration in 3 s), peer refreshes for flagless relationship commands, the
// sent-message event, and the end of a session kicked by another device.
#include "messaging/EngineTestSupport.h"

namespace rh::test {
namespace {

// Most tests here build a message by hand and pass it straight to the event handler, with no
// connection involved. Those about reading, being kicked and signing out go through the server
// double.
class MQEventsTest : public EngineTest {
protected:
    // A message from "rh12" to the signed-in user with a single body. Passing an empty ext leaves
    // out the nickname, and chatter names the group or room where the type is not a plain chat.
    static ImMessagePtr incoming(ImBodyKind kind, Value ext = Value{{"mq_nickname", "Ann"}},
                                 ImChatType type = ImChatType::Chat, const std::string& chatter = "rh12") {
        auto m = std::make_shared<ImMessage>();
        // The counter is shared by the whole fixture, so no two messages get the same id, even
        // across tests.
        m->messageId = "m-" + std::to_string(++serial_);
        m->from = "rh12";
        m->to = "rh4242";
        m->conversationChatter = chatter;
        m->chatType = type;
        m->groupSenderName = "Bo";
        ImMessageBody body;
        body.kind = kind;
        // Text is the one kind whose content shows up in a notification; the others are described
        // by their kind.
        if (kind == ImBodyKind::Text) body.text = "hi";
        m->bodies = {body};
        m->ext = std::move(ext);
        return m;
    }
    static std::vector<LocalNotification> notifications() { return PushCenter::shared().scheduledLocalNotifications(); }
    static size_t vibrations() { return PushCenter::shared().playedSystemSounds().size(); }
    static std::shared_ptr<MQEMDelegateImp> imp() { return MQEMDelegateImp::sharedInstance(); }
    static inline int serial_ = 0;
};

// Each row is one message and the exact text its notification must show. The rows are delivered in
// order and compared by index, so a notification left out would shift the rest.
TEST_F(MQEventsTest, BackgroundMessagesBecomeNotificationsWithTheirSummary) {
    setUpEngine();
    // Style 1 asks for the summary with sender and content; style 0, at the end of the test, gives
    // the plain text. It is set by hand because nobody signs in here, and signing in is what sets
    // it otherwise.
    ImClient::shared().updatePushOptions(1);
    Application::shared().postDidEnterBackground();
    // Starting from 7 shows that the badge is raised and not set: nine messages make 16.
    Application::shared().setIconBadgeNumber(7);
    // The room's name is read from here. With "room-1" stored as "Lobby", the last row shows
    // "Bo(Lobby)", where "Bo" is the message's group sender name and takes the place of the
    // nickname "Ann".
    UserDefaults::standard().setObject(Value{{"room-1", "Lobby"}}, "OnceJoinedChatrooms_");
    struct Case {
        ImMessagePtr message;
        std::string body;
    };
    const Case cases[] = {
        {incoming(ImBodyKind::Text), "Ann:hi"},
        {incoming(ImBodyKind::Image), "Ann sent you an image"},
        {incoming(ImBodyKind::Video), "Ann sent you a video"},
        {incoming(ImBodyKind::Location), "Ann sent you a location"},
        {incoming(ImBodyKind::Voice), "Ann sent you a voice"},
        {incoming(ImBodyKind::Text, Value::dictionary()), "ghost:hi"},
        {incoming(ImBodyKind::Command), "you have a new message"},
        // A group the client does not list keeps the nickname; a chat room it joined names it.
        {incoming(ImBodyKind::Text, Value{{"mq_nickname", "Ann"}}, ImChatType::GroupChat, "group-9"), "Ann:hi"},
        {incoming(ImBodyKind::Image, Value{{"mq_nickname", "Ann"}}, ImChatType::ChatRoom, "room-1"), "Bo(Lobby) sent you an image"},
    };
    for (const auto& c : cases) imp()->didReceiveMessage(c.message);
    const auto shown = notifications();
    // Fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].alertBody, cases[i].body) << i;
        EXPECT_EQ(shown[i].alertAction, "open");
        // The notification carries the chat's id and type, so both can be read back from it
        // without the message.
        EXPECT_EQ(shown[i].userInfo["ConversationChatter"].stringValue(), cases[i].message->conversationChatter);
        EXPECT_EQ(shown[i].userInfo["MessageType"].int64Value(), int64_t(cases[i].message->chatType));
    }
    EXPECT_EQ(Application::shared().iconBadgeNumber(), 7 + int64_t(std::size(cases)));
    // In the background a message gives a notification and no vibration.
    EXPECT_EQ(vibrations(), 0u);

    // Another display style: the plain text whatever the message.
    ImClient::shared().updatePushOptions(0);
    imp()->didReceiveMessage(incoming(ImBodyKind::Text));
    EXPECT_EQ(notifications().back().alertBody, "you have a new message");
}

// The messages arrive at 0, 2 and 3 seconds. The silent one at 2 does not restart the interval, or
// the one at 3, a second later, would be silent too. Exactly 3 seconds is already enough.
TEST_F(MQEventsTest, OnlyOneSoundInThreeSeconds) {
    setUpEngine();
    Application::shared().postDidEnterBackground();
    imp()->didReceiveMessage(incoming(ImBodyKind::Text));
    RunLoop::main().advance(2);
    imp()->didReceiveMessage(incoming(ImBodyKind::Text));
    RunLoop::main().advance(1);
    imp()->didReceiveMessage(incoming(ImBodyKind::Text));
    const auto shown = notifications();
    // Only the sound is limited; all three notifications are shown.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].soundName);
    EXPECT_FALSE(shown[1].soundName);  // 2 s after the first
    EXPECT_TRUE(shown[2].soundName);   // 3 s after the first
}

TEST_F(MQEventsTest, ForegroundMessagesVibrateUnlessReadWithinAMoment) {
    setUpEngine();
    signedIn();
    Application::shared().postDidBecomeActive();
    // A second client on the same server double, so these messages travel over a connection and
    // their arrival has to be waited for.
    ImClient& ann = peer(12);
    sendText(ann, 12, "first");
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 1; }));
    // The vibration comes a moment after the message, to leave time for it to be read. Without
    // this step the count would still be 0.
    RunLoop::main().advance(0.3);
    EXPECT_EQ(vibrations(), 1u);
    EXPECT_EQ(PushCenter::shared().playedSystemSounds().front(), 4095u);

    // The chat of that peer on screen reads the message at once: nothing plays.
    RunLoop::main().advance(3);
    // The three seconds that have just passed rule out the limit on sounds, so silence after this
    // message can only come from its being read.
    sendText(ann, 12, "second");
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 2; }));
    // Has to happen before the clock moves, while the vibration is still pending.
    ImClient::shared().conversationForChatter("rh12")->markAllMessagesAsRead();
    RunLoop::main().advance(0.3);
    EXPECT_EQ(vibrations(), 1u);

    // Inactive (the notification centre pulled down): the vibration path, no notification.
    Application::shared().postWillResignActive();
    sendText(ann, 12, "third");
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 3; }));
    RunLoop::main().advance(0.3);
    // The message that was read played nothing, so the last vibration is the first message's, more
    // than 3 seconds ago, and this one may play.
    EXPECT_EQ(vibrations(), 2u);
    // Being inactive does not count as being in the background.
    EXPECT_TRUE(notifications().empty());
}

TEST_F(MQEventsTest, AFlaglessRelationshipCommandRefreshesItsSender) {
    setUpEngine();
    signInHost();
    // The user id is given but no "mq_relationship", which is what makes the command flagless.
    auto command = incoming(ImBodyKind::Command, Value{{"mq_userid", "12"}});
    command->bodies.front().action = "invalid_relationship_cache";
    imp()->didReceiveCmdMessage(command);
    // The refresh ends with the sender stored under its chatter id, which shows that the answer
    // was used and not only asked for.
    ASSERT_TRUE(waitFor([&] { return MQUser::findUserWithMurmoUsername("rh12") != nullptr; }));
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);

    // With flags (the cache's) or another action: nothing here.
    command->ext.set("mq_relationship", 2);
    imp()->didReceiveCmdMessage(command);
    auto other = incoming(ImBodyKind::Command, Value{{"mq_userid", "12"}});
    other->bodies.front().action = "something_else";
    imp()->didReceiveCmdMessage(other);
    // Gives an unwanted request time to show up before the count is read.
    drain(0.2);
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
}

TEST_F(MQEventsTest, SentChatMessagesAreLoggedCommandsAreNot) {
    setUpEngine();
    imp()->didSendMessage(incoming(ImBodyKind::Text), std::nullopt);
    // A failed send is logged as well. Three calls therefore give two entries, and the command is
    // the one missing.
    imp()->didSendMessage(incoming(ImBodyKind::Image), Error(std::string("reelhop.im"), 300, std::string_view("refused")));
    imp()->didSendMessage(incoming(ImBodyKind::Command), std::nullopt);
    EXPECT_EQ(host_->loggedEvents, (std::vector<std::string>{"directMessageSent", "directMessageSent"}));
}

TEST_F(MQEventsTest, SignedInElsewhereSignsOutKeepingTheTokenAndShowsKicked) {
    setUpEngine();
    ImClient::shared().didRegisterForRemoteNotifications("device-token-1");
    signedIn();
    // Makes sure the token is bound before the kick, so that finding it bound afterwards means it
    // was kept.
    ASSERT_EQ(im_.boundToken("rh4242"), "device-token-1");
    // The same account on another device.
    ImClient other(ImClientOptions{"other", {}});
    other.registerApp(kAppKey, "av_jgfa_xivk");
    std::atomic<bool> done{false};
    // Signs in with the same account and password, which the server double hands out again for
    // user 4242.
    other.asyncLogin("rh4242", im_.registerAccount(4242).second, [&](const Value&, const ImError&) { done = true; });
    // Waits for both, since the other device's answer and the kick on this one may come in either
    // order.
    ASSERT_TRUE(waitFor([&] { return done.load() && events_->count("kicked") == 1; }));
    drain(0.1);
    EXPECT_EQ(MQReachabilityManager::sharedInstance()->status().get(), MQReachabilityStatusKicked);
    EXPECT_FALSE(ImClient::shared().isLoggedIn());
    // This differs from a sign-out by the user, which removes the binding.
    EXPECT_EQ(im_.boundToken("rh4242"), "device-token-1");
    // Nothing signs in again by itself.
    RunLoop::main().advance(30);
    // Thirty seconds on the clock have passed by now, time enough for an attempt to reconnect to
    // start.
    drain(0.1);
    EXPECT_FALSE(ImClient::shared().isLoggedIn());
}

TEST_F(MQEventsTest, ASignOutErrorSignsOutAgain) {
    setUpEngine();
    signedIn();
    const size_t before = im_.frames("logoff").size();
    // Without an error the sign-out is complete, and the handler must not send another.
    imp()->didLogoffWithError(std::nullopt);
    drain(0.1);
    EXPECT_EQ(im_.frames("logoff").size(), before);
    imp()->didLogoffWithError(Error(std::string("reelhop.im"), 301, std::string_view("no connection")));
    // Compares with the count from before, because earlier frames would make back() point at the
    // wrong one.
    ASSERT_TRUE(im_.waitFor([&] { return im_.frames("logoff").size() > before; }));
    // The repeated sign-out leaves the token bound.
    EXPECT_FALSE(im_.frames("logoff").back()["json"]["unbind"].boolValue());
}

}  // namespace
}  // namespace rh::test

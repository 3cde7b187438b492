// The engine and other users: may-message checks, peer refreshes, relationship commands to the
// peer's device, the private-chat setting, and the push and notification hand-overs.
#include "messaging/EngineTestSupport.h"

namespace rh::test {
namespace {

// Collects the command messages a peer device receives.
class PeerCommands final : public ImClientListener {
public:
    // The list is filled under the lock because this callback may run on another thread than the
    // test that polls size().
    void didReceiveCmdMessage(const ImMessagePtr& m) override {
        std::lock_guard lock(mu);
        commands.push_back(m);
    }
    size_t size() {
        std::lock_guard lock(mu);
        return commands.size();
    }
    std::mutex mu;
    std::vector<ImMessagePtr> commands;
};

// The helpers turn the engine's asynchronous answers into plain values, so a test body reads from
// top to bottom. They block by running waitFor and drain until the answer is in.
class MQEnginePeersTest : public EngineTest {
protected:
    // Counts calls as well as keeping the last result, so a completion that fires twice shows up
    // as calls == 2 instead of passing unnoticed.
    struct Answer {
        int calls = 0;
        std::shared_ptr<MQUser> user;
        std::optional<Error> error;
    };
    // The completion captures the shared Answer by value, so a completion that comes after the
    // wait has given up still writes to live memory.
    std::shared_ptr<Answer> mayMessage(int64_t userId) {
        auto a = std::make_shared<Answer>();
        MQEngine::sharedInstance().shouldSendMessageWithUserId(userId, [a](std::shared_ptr<MQUser> u, const std::optional<Error>& e) {
            ++a->calls;
            a->user = std::move(u);
            a->error = e;
        });
        EXPECT_TRUE(waitFor([&] { return a->calls > 0; }));
        // waitFor returns at the first call; this extra time lets a second, unwanted call arrive
        // and be counted before the test looks at calls.
        drain(0.05);
        return a;
    }
    // Works like mayMessage but goes through the profile refresh, which reports a failure only to
    // its completion and shows no alert.
    std::shared_ptr<Answer> refresh(int64_t userId) {
        auto a = std::make_shared<Answer>();
        MQEngine::sharedInstance().updateProfileForUserWithId(userId, [a](std::shared_ptr<MQUser> u, const std::optional<Error>& e) {
            ++a->calls;
            a->user = std::move(u);
            a->error = e;
        });
        EXPECT_TRUE(waitFor([&] { return a->calls > 0; }));
        drain(0.05);
        return a;
    }
    // Cache entries are keyed by the user id as decimal text, so user 12 is looked up under "12",
    // and the flags are under "r" in that entry.
    int32_t cachedFlags(int64_t userId) {
        return int32_t(MQRelationshipManager::sharedInstance()->cached()[std::to_string(userId)]["r"].int64Value());
    }
    // The fixture keeps a reference too, so the listener lives as long as the fixture even if the
    // test lets go of its own pointer.
    std::shared_ptr<PeerCommands> listenOn(ImClient& peer) {
        auto c = std::make_shared<PeerCommands>();
        peer.addListener(c);
        listeners_.push_back(c);
        return c;
    }
    std::vector<std::shared_ptr<PeerCommands>> listeners_;
};

TEST_F(MQEnginePeersTest, MayMessageAnswersTheUserWithFreshFlags) {
    setUpEngine();
    signInHost();
    follow("me-bid", "ann-bid");
    auto a = mayMessage(12);
    EXPECT_EQ(a->calls, 1);
    EXPECT_FALSE(a->error);
    ASSERT_TRUE(a->user);
    EXPECT_EQ(a->user->userID, 12);
    EXPECT_EQ(a->user->murmoUsername(), "rh12");
    EXPECT_TRUE(MQRelationshipManager::sharedInstance()->hasRelationshipForUserID(12));
    // The follow set up above is what appears here as flag value 2.
    EXPECT_EQ(cachedFlags(12), 2);
    EXPECT_TRUE(alerts_->alerts().empty());
}

TEST_F(MQEnginePeersTest, ARefusedMayMessageShowsTheServersMessage) {
    setUpEngine();
    signInHost();
    // The first id is the one who blocks: user 12 refuses the signed-in user 4242, so the question
    // fails for 4242.
    api_->block(12, 4242);
    auto a = mayMessage(12);
    EXPECT_FALSE(a->user);
    ASSERT_TRUE(a->error);
    EXPECT_EQ(a->error->domain(), "MQErrorDomain");
    // The alert is waited for separately, since the completion having run does not prove that the
    // alert is already up.
    ASSERT_TRUE(waitFor([&] { return !alerts_->alerts().empty(); }));
    const auto alert = alerts_->alerts().front();
    EXPECT_EQ(alert.message, "This user does not accept your messages");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"got it"}));
}

TEST_F(MQEnginePeersTest, APeerRefreshSavesTheUserAndAFailureShowsNothing) {
    setUpEngine();
    signInHost();
    auto a = refresh(12);
    ASSERT_TRUE(a->user);
    auto stored = MQUser::findUserWithMurmoUsername("rh12");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->userID, 12);

    // Seeds a known value, so a failed refresh that cleared or overwrote the cached flags would be
    // caught by the check for 2 below.
    MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(999, 2);
    auto failed = refresh(999);  // unknown to the service
    EXPECT_EQ(failed->calls, 1);
    EXPECT_FALSE(failed->user);
    EXPECT_TRUE(failed->error);
    EXPECT_EQ(cachedFlags(999), 2);
    // Gives a late alert time to appear; checking at once could pass merely because it had not
    // been shown yet.
    drain(0.1);
    EXPECT_TRUE(alerts_->alerts().empty());
}

TEST_F(MQEnginePeersTest, AReportedRelationshipReachesThePeersDevice) {
    setUpEngine();
    signedIn();
    auto commands = listenOn(peer(12));
    // No user id: nothing at all.
    MQEngine::sharedInstance().relationshipChangedWithUserId(std::nullopt, 6);
    drain(0.1);
    EXPECT_EQ(requestsTo("user/directRelation"), 0u);

    // 6 is 4 + 2. The cache drops the 4 and keeps 2, while the command sent to the peer carries
    // the full 6.
    MQEngine::sharedInstance().relationshipChangedWithUserId(12, 6);
    EXPECT_EQ(cachedFlags(12), 2);  // at once, without my own block
    ASSERT_TRUE(waitFor([&] { return commands->size() == 1; }));
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
    const auto& command = commands->commands.front();
    EXPECT_EQ(command->firstBody()->action, "invalid_relationship_cache");
    EXPECT_EQ(command->chatType, ImChatType::Chat);
    EXPECT_EQ(command->ext, (Value{{"mq_userid", "4242"}, {"mq_relationship", 6}}));
    // Checked again because a refresh has run since the first check, and it must leave the cached
    // flags as they were.
    EXPECT_EQ(cachedFlags(12), 2);

    // A user the service does not know: the refresh fails and nothing is sent.
    MQEngine::sharedInstance().relationshipChangedWithUserId(999, 2);
    // The count includes the earlier request for user 12. Reaching 2 proves the refresh for 999
    // was really attempted, so the unchanged command count means its failure stopped the sending.
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") == 2; }));
    drain(0.2);
    EXPECT_EQ(commands->size(), 1u);
}

TEST_F(MQEnginePeersTest, WithoutFlagsThePeerIsToldAMinuteLater) {
    setUpEngine();
    signedIn();
    auto commands = listenOn(peer(12));
    MQEngine::sharedInstance().relationshipChangedWithUserId(12, std::nullopt);
    // Stops just short of the delay: 59.9 seconds here and 0.1 below make 60, so the pair of
    // checks pins the moment from both sides. Neither the refresh nor the command may start early.
    RunLoop::main().advance(59.9);
    drain(0.1);
    EXPECT_EQ(requestsTo("user/directRelation"), 0u);
    EXPECT_EQ(commands->size(), 0u);
    RunLoop::main().advance(0.1);
    ASSERT_TRUE(waitFor([&] { return commands->size() == 1; }));
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
    // With no flags given, the relationship key is left out of the command altogether rather than
    // sent as zero or null.
    EXPECT_EQ(commands->commands.front()->ext, (Value{{"mq_userid", "4242"}}));
}

TEST_F(MQEnginePeersTest, ThePrivateSettingDecidesWhetherStrangersAreShown) {
    auto cache = MQRelationshipManager::sharedInstance();
    // The order matters, since each case starts from the state the previous one left. An absent
    // setting changes nothing: the first case keeps the initial true, the third keeps the false
    // set by the second. A present setting is inverted, so true gives false and false gives true.
    const std::pair<std::optional<bool>, bool> cases[] = {
        {std::nullopt, true}, {true, false}, {std::nullopt, false}, {false, true}};
    for (const auto& [setting, allowed] : cases) {
        MQEngine::sharedInstance().privateSettingChanged(setting);
        EXPECT_EQ(cache->allowStrangerChat().get(), allowed);
    }
}

TEST_F(MQEnginePeersTest, PushesAndTappedNotificationsOpenTheSendersConversation) {
    setUpEngine();
    signedIn();
    EXPECT_TRUE(MQEngine::shouldHandleRemoteNotification(Value{{"f", "rh12"}, {"t", "rh4242"}, {"m", "hi"}}));
    // Same sender and receiver as above but without "m", which is enough for the push to be
    // declined.
    EXPECT_FALSE(MQEngine::shouldHandleRemoteNotification(Value{{"f", "rh12"}, {"t", "rh4242"}}));
    EXPECT_FALSE(MQEngine::shouldHandleRemoteNotification(Value{{"aps", Value::dictionary()}}));

    // The user must be stored before the push and the tap, because a chatter is only opened when a
    // stored user matches it.
    MQUser::fromJson(Value{{"directAccount", "rh12"}, {"userId", 12}})->save();
    MQEngine::sharedInstance().didReceiveRemoteNotification(Value{{"f", "rh12"}, {"t", "rh4242"}, {"m", "hi"}});
    host_->didReceiveLocalNotification(Value{{"MessageType", 0}, {"ConversationChatter", "rh12"}});
    // A chatter without a stored user opens the home without a chat.
    host_->didReceiveLocalNotification(Value{{"MessageType", 0}, {"ConversationChatter", "ghost-chatter"}});
    // One entry for each hand-over, in order: the push, the tapped notification, then the unknown
    // chatter, which opens without a chat.
    EXPECT_EQ(host_->openedChatters, (std::vector<std::string>{"rh12", "rh12", "<none>"}));

    MQEngine::sharedInstance().didRegisterForRemoteNotificationsWithDeviceToken(Bytes{1, 2});
    MQEngine::sharedInstance().didFailToRegisterForRemoteNotificationsWithError(Error(std::string("push"), 3, std::string_view("no")));
    // Taken into a local so that both iterators below come from the same container. Only the last
    // two entries are compared, which leaves room for hooks recorded earlier in the test.
    const auto hooks = ImClient::shared().applicationHooks();
    EXPECT_EQ(std::vector<std::string>(hooks.end() - 2, hooks.end()),
              (std::vector<std::string>{"didRegisterForRemoteNotifications", "didFailToRegisterForRemoteNotifications"}));
}

}  // namespace
}  // namespace rh::test

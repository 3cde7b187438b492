// The connection status and its title, the unread counts by friends and strangers, the private
// setting's copies, and the tab badge's count of friends' unread messages.
#include "messaging/EngineTestSupport.h"
#include "messaging/RHMQAppBase.h"
#include "shell/RHNotificationCountModel.h"

namespace rh::test {
namespace {

class MQViewModelsTest : public EngineTest {
protected:
    // The peers' records and flags as the messaging API answers them (friends are decided by
    // the service, never by what a peer writes into its messages).
    void peerRecords(std::vector<int64_t> ids) {
        for (int64_t id : ids) {
            bool done = false;
            MQEngine::sharedInstance().updateProfileForUserWithId(
                id, [&](std::shared_ptr<MQUser> user, const std::optional<Error>& e) {
                    EXPECT_TRUE(user);
                    EXPECT_FALSE(e);
                    done = true;
                });
            ASSERT_TRUE(waitFor([&] { return done; }));
            ASSERT_TRUE(MQRelationshipManager::sharedInstance()->hasRelationshipForUserID(id));
        }
    }
};

TEST_F(MQViewModelsTest, TheStatusFollowsSignInEventsAndTheConnectionState) {
    auto manager = MQReachabilityManager::sharedInstance();
    auto rvm = MQReachabilityViewModel::create();
    EXPECT_EQ(rvm->status().get(), MQReachabilityStatusNotConnected);
    struct Step {
        std::function<void()> event;
        const char* real;
        const char* shown;
    };
    const Step steps[] = {
        {[&] { manager->willAutoReconnect(); }, MQReachabilityStatusConnecting, MQReachabilityStatusConnecting},
        {[&] { manager->didLoginWithInfo(Value(), std::nullopt); }, MQReachabilityStatusConnected, MQReachabilityStatusConnected},
        {[&] { manager->didConnectionStateChanged(1); }, MQReachabilityStatusConnected, MQReachabilityStatusNotConnected},
        {[&] { manager->didConnectionStateChanged(0); }, MQReachabilityStatusConnected, MQReachabilityStatusConnected},
        {[&] { manager->didConnectionStateChanged(1); }, MQReachabilityStatusConnected, MQReachabilityStatusNotConnected},
        {[&] { manager->didAutoReconnectFinishedWithError(Error(std::string("reelhop.im"), 101, std::string_view("x"))); },
         MQReachabilityStatusRetryConnectFailed, MQReachabilityStatusRetryConnectFailed},
        {[&] { manager->didConnectionStateChanged(0); }, MQReachabilityStatusRetryConnectFailed,
         MQReachabilityStatusRetryConnectFailed},
        {[&] { manager->willAutoLoginWithInfo(Value(), std::nullopt); }, MQReachabilityStatusConnecting,
         MQReachabilityStatusConnecting},
        {[&] { manager->didAutoLoginWithInfo(Value(), std::nullopt); }, MQReachabilityStatusConnected,
         MQReachabilityStatusConnected},
        {[&] { manager->didLoginFromOtherDevice(); }, MQReachabilityStatusKicked, MQReachabilityStatusKicked},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].event();
        EXPECT_EQ(manager->realStatus(), steps[i].real) << i;
        EXPECT_EQ(manager->status().get(), steps[i].shown) << i;
        EXPECT_EQ(rvm->status().get(), steps[i].shown) << i;
    }
}

TEST_F(MQViewModelsTest, TheTitleNamesTheStateAndFollowsUnreadChangesAfterATenthOfASecond) {
    auto manager = MQReachabilityManager::sharedInstance();
    auto offline = MQOfflineMessageFetchingManager::sharedInstance();
    auto title = MQStatusViewModel::create();
    EXPECT_EQ(title->title().get(), "disconnected");  // current from creation on
    manager->willAutoReconnect();
    EXPECT_EQ(title->title().get(), "connecting...");
    manager->didLoginWithInfo(Value(), std::nullopt);
    EXPECT_EQ(title->title().get(), "Direct");
    offline->willReceiveOfflineMessages();
    EXPECT_EQ(title->title().get(), "loading...");
    offline->didReceiveOfflineMessages({});
    EXPECT_EQ(title->title().get(), "Direct");
    manager->didLoginFromOtherDevice();
    EXPECT_EQ(title->title().get(), "disconnected");

    std::vector<std::string> seen;
    auto sub = title->title().changes().subscribe([&](const std::string& t) { seen.push_back(t); });
    MQEngine::sharedInstance().eventDispatcher()->didUnreadMessagesCountChanged();
    RunLoop::main().runUntilIdle();
    RunLoop::main().advance(0.09);
    EXPECT_TRUE(seen.empty());
    RunLoop::main().advance(0.02);
    EXPECT_EQ(seen, (std::vector<std::string>{"disconnected"}));
}

TEST_F(MQViewModelsTest, UnreadCountsSplitFriendsFromStrangers) {
    setUpEngine();
    signedIn();
    follow("me-bid", "ann-bid");  // I follow 12
    follow("abe-bid", "me-bid");  // 13 follows me: a stranger to me
    peerRecords({12, 13});
    ImClient& ann = peer(12);
    ImClient& abe = peer(13);
    for (int i = 0; i < 3; ++i) sendText(ann, 12, "a" + std::to_string(i));
    for (int i = 0; i < 2; ++i) sendText(abe, 13, "b" + std::to_string(i));
    // Each message's unread-count event follows it from the client's thread: the models made below
    // must not hear a late one.
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 5 && events_->count("unread") == 5; }));
    // A conversation without messages changes nothing.
    ImClient::shared().conversationForChatter("rh14", ImChatType::Chat, true);

    auto counts = MQUnreadCountViewModel::create();
    auto other = MQUnreadCountViewModel::create();
    EXPECT_EQ(counts->refreshCount(), 3u);  // offline status, connection status, stranger setting
    EXPECT_EQ(counts->totalUnreadCount().get(), 5);
    EXPECT_EQ(counts->friendUnreadCount().get(), 3);
    EXPECT_EQ(counts->strangerUnreadCount().get(), 2);

    // Strangers hidden: every live model recounts at once; the total still holds them.
    auto privacy = MQPrivateSettingViewModel::create();
    int recounts = 0;
    auto sub = other->strangerUnreadCount().changes().subscribe([&](const int64_t&) { ++recounts; });
    MQEngine::sharedInstance().privateSettingChanged(true);
    EXPECT_EQ(counts->totalUnreadCount().get(), 5);
    EXPECT_EQ(counts->friendUnreadCount().get(), 3);
    EXPECT_EQ(counts->strangerUnreadCount().get(), 0);
    EXPECT_EQ(other->strangerUnreadCount().get(), 0);
    EXPECT_EQ(recounts, 1);
    EXPECT_FALSE(privacy->allowStrangerChat().get());

    // An unread-count event recounts and tells observers even when nothing changed.
    MQEngine::sharedInstance().eventDispatcher()->didUnreadMessagesCountChanged();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recounts, 2);
    // Relationship answers (conversation-list events) do not recount.
    const size_t before = counts->refreshCount();
    MQEngine::sharedInstance().eventDispatcher()->didUpdateConversationList({});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(counts->refreshCount(), before);
}

TEST_F(MQViewModelsTest, TheTabBadgeFollowsFriendsUnreadMessages) {
    setUpEngine();
    signedIn();
    follow("me-bid", "ann-bid");
    peerRecords({12});
    auto engine = std::make_shared<RHMQMessagingEngine>();
    RHFriendUnreadCountModel badge(engine);
    EXPECT_EQ(badge.friendUnreadCount().get(), 0);
    ImClient& ann = peer(12);
    sendText(ann, 12, "hello");
    ASSERT_TRUE(waitFor([&] { return badge.friendUnreadCount().get() == 1; }));
    ImClient::shared().conversationForChatter("rh12")->markAllMessagesAsRead();
    ASSERT_TRUE(waitFor([&] { return badge.friendUnreadCount().get() == 0; }));
}

}  // namespace
}  // namespace rh::test

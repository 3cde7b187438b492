// The relationship cache: flags from commands, from the app and from the server; staleness;
// the per-account snapshots; commands that name another user than their sender.
#include "messaging/MessagingTestSupport.h"
#include "platform/base/Uuid.h"

namespace rh::test {
namespace {

// Counts the conversation-list events the cache raises (one per stored change or server answer).
class ListEvents : public MQEngineDelegate {
public:
    void didUpdateConversationList(const std::vector<ImConversationPtr>&) override { ++count; }
    std::atomic<int> count{0};
};

class MQRelationshipManagerTest : public MessagingTest {
protected:
    void SetUp() override {
        MessagingTest::SetUp();
        MQEngine::sharedInstance().addDelegate(lists_);
    }
    // Waits until `n` conversation-list events arrived, so no answer is still on its way.
    void waitForListEvents(int n) { EXPECT_TRUE(waitFor([&] { return lists_->count.load() >= n; })); }

    std::shared_ptr<ListEvents> lists_ = std::make_shared<ListEvents>();

    std::shared_ptr<MQRelationshipManager> cache() { return MQRelationshipManager::sharedInstance(); }

    static ImMessagePtr command(const std::string& from, Value ext) {
        auto m = std::make_shared<ImMessage>();
        m->messageId = makeUuid();
        m->from = from;
        m->to = "rh4242";
        m->conversationChatter = from;
        m->bodies = {ImMessageBody::commandBody("invalid_relationship_cache")};
        m->ext = std::move(ext);
        return m;
    }

    static void storeUser(const std::string& chatter, int64_t userId) {
        auto u = MQUser::fromJson(Value{{"directAccount", chatter}, {"userId", userId}});
        u->save();
    }

    // The cached flags without starting a look-up.
    int32_t flags(int64_t userId) { return int32_t(cache()->cached()[std::to_string(userId)]["r"].int64Value()); }

    std::string lastRequestParam(const std::string& name) const {
        std::string out;
        for (const auto& r : double_->server().requests())
            if (r.path.find("user/directRelation") != std::string::npos) out = r.param(name);
        return out;
    }

    void settle() {
        RunLoop::main().runUntil([] { return false; }, 0.2);
    }
};

TEST_F(MQRelationshipManagerTest, APeersCommandIsSwappedWhenItComesFromThatPeer) {
    signInHost();
    storeUser("rh12", 12);
    const std::pair<int, int> cases[] = {{1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 6}, {6, 5}, {7, 7}};
    for (auto [received, stored] : cases) {
        cache()->didReceiveCmdMessage(command("rh12", Value{{"mq_userid", "12"}, {"mq_relationship", received}}));
        EXPECT_EQ(flags(12), stored) << "received " << received;
    }
    EXPECT_EQ(requestsTo("user/directRelation"), 0u);
    // The server is asked 60 s after each command, not before.
    RunLoop::main().advance(59.9);
    settle();
    EXPECT_EQ(requestsTo("user/directRelation"), 0u);
    RunLoop::main().advance(0.1);
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") == 7; }));
    waitForListEvents(14);
    EXPECT_EQ(flags(12), 0);  // the server knows of no relationship
}

TEST_F(MQRelationshipManagerTest, AForgedCommandStoresNothingAndAsksTheServerOnce) {
    signInHost();
    storeUser("rh13", 13);
    // rh13 claims to speak for user 12; an unknown chatter claims the same.
    cache()->didReceiveCmdMessage(command("rh13", Value{{"mq_userid", "12"}, {"mq_relationship", 2}}));
    EXPECT_FALSE(cache()->hasRelationshipForUserID(12));
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") == 1; }));
    waitForListEvents(1);
    settle();
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
    EXPECT_EQ(lastRequestParam("userId"), "12");
    cache()->didReceiveCmdMessage(command("stranger", Value{{"mq_userid", "14"}, {"mq_relationship", 7}}));
    EXPECT_FALSE(cache()->hasRelationshipForUserID(14));
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") == 2; }));
    waitForListEvents(2);
}

TEST_F(MQRelationshipManagerTest, CommandsWithoutFlagsOrOfOtherActionsLeaveTheCache) {
    signInHost();
    storeUser("rh12", 12);
    cache()->setRelationshipWithUserID(12, 2);
    cache()->didReceiveCmdMessage(command("rh12", Value{{"mq_userid", "12"}}));
    auto other = command("rh12", Value{{"mq_userid", "12"}, {"mq_relationship", 1}});
    other->bodies = {ImMessageBody::commandBody("something_else")};
    cache()->didReceiveCmdMessage(other);
    EXPECT_EQ(flags(12), 2);
    settle();
    EXPECT_EQ(requestsTo("user/directRelation"), 0u);
}

TEST_F(MQRelationshipManagerTest, TheAppsReportKeepsNoBlockOfItsOwn) {
    cache()->setRelationshipWithUserID(12, 6);
    EXPECT_EQ(flags(12), 2);
    cache()->updateWithDictionary(Value{{"userId", 13}, {"isBlockedMe", true}, {"isFollowed", false}, {"isFollowedMe", true}});
    EXPECT_EQ(flags(13), 5);
    cache()->updateWithDictionary(Value{{"isBlockedMe", true}});  // no user id: nothing
    EXPECT_EQ(cache()->cached().size(), 2u);
}

TEST_F(MQRelationshipManagerTest, LookUpsStartOneRequestWhenMissingOrStale) {
    signInHost();
    EXPECT_EQ(cache()->relationshipBetweenMeAndUserWithUserID(12), 0);
    ASSERT_TRUE(waitFor([&] { return cache()->hasRelationshipForUserID(12); }));
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
    // Stored by the answer at t; at t + 600 s it is fresh, at t + 601 s stale.
    RunLoop::main().advance(600);
    double_->setClockOffsetSeconds(600);  // the service's clock moves with ours (signatures carry the time)
    cache()->relationshipBetweenMeAndUserWithUserID(12);
    settle();
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
    RunLoop::main().advance(1);
    double_->setClockOffsetSeconds(601);
    cache()->relationshipBetweenMeAndUserWithUserID(12);
    cache()->relationshipBetweenMeAndUserWithUserID(12);  // every stale look-up asks again
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") == 3; }));
    waitForListEvents(3);
}

TEST_F(MQRelationshipManagerTest, EachAccountGetsItsSnapshotBack) {
    cache()->clearCache();  // nobody signed in
    EXPECT_EQ(cache()->cached().size(), 0u);

    signInHost("tok-a", 4242);
    cache()->updateWithDictionary(Value{{"userId", 12}, {"isFollowed", true}});
    cache()->waitForPersisting();
    const Value aSnapshot = cache()->cached();

    RunLoop::main().advance(100);
    signInHost("tok-b", 5151);
    cache()->clearCache();
    EXPECT_EQ(cache()->cached().size(), 0u);
    cache()->updateWithDictionary(Value{{"userId", 13}, {"isFollowedMe", true}});
    cache()->waitForPersisting();

    signInHost("tok-a", 4242);
    cache()->clearCache();
    EXPECT_EQ(cache()->cached(), aSnapshot);  // flags and their stored dates
    EXPECT_FALSE(cache()->hasRelationshipForUserID(13));

    // A relaunch reads the same file.
    MQRelationshipManager::resetForTesting();
    MQKVStoreManager::resetForTesting();
    cache()->clearCache();
    EXPECT_EQ(cache()->cached(), aSnapshot);
}

TEST_F(MQRelationshipManagerTest, TheStrangerSettingIsObservable) {
    std::vector<bool> seen;
    auto sub = cache()->allowStrangerChat().value().subscribe([&](const bool& v) { seen.push_back(v); });
    cache()->setAllowStrangerChat(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace rh::test

/*
 * Checks the unread counts kept for a user's notifications and the badge number built from them.
 * Each test writes rows to a fresh store for user 42 through a read-write transaction, and the
 * count models pick the change up from there. Those updates arrive through the main run loop, so
 * the tests spin it until a count settles and then read the dependent values directly. The
 * friends' unread count joins the badge by a separate path, either set by hand or published by a
 * messaging engine double.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/kvstore/KVTransaction.h"
#include "common/NotificationCenterAddition.h"
#include "platform/kits/CrashReporter.h"
#include "shell/RHNotificationCountModel.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/StoreSeams.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// Builds a row that counts as unread because checked is 0. It is returned as a const Archivable,
// the form setObject takes for storage.
std::shared_ptr<const Archivable> unreadNotification(int64_t id, int64_t type) {
    auto n = JSONAdapter::modelOfClass<RHONotification>(Value{{"notifyId", id}, {"notifyType", type}, {"checked", 0}});
    return n.value();
}

class RHNotificationCountModelTest : public ::testing::Test {
protected:
    // The view factory is registered before the manager for user 42 is created, so it is available
    // from the start. Both singletons are reset first so that no count from an earlier test leaks
    // in.
    void SetUp() override {
        RHOKVStoreManager::resetForTesting();
        RHUserViewModelManager::resetInstance();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    // View models go first, then the fixture's own reference to the manager, and the shared store
    // state last, the reverse of how they were built up.
    void TearDown() override {
        RHUserViewModelManager::resetInstance();
        manager_.reset();
        RHOKVStoreManager::resetForTesting();
    }
    void store(const std::vector<std::pair<int64_t, int64_t>>& idsAndTypes) {
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (auto [id, type] : idsAndTypes) {
                t.setObject(unreadNotification(id, type), std::to_string(id), RHONotification::collectionName());
            }
        }).ok());
    }
    // Runs the main loop instead of sleeping, because store changes reach the models there.
    // Returns false when the limit passes first, which the callers assert on.
    static bool settleUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, 10); }

    TestHome home_;
    std::shared_ptr<RHOKVStoreManager> manager_;
};

TEST_F(RHNotificationCountModelTest, UnreadAndImportantCountsMakeTheBadgeWithFriendsMessages) {
    auto badge = RHTabbarNotificationUnreadCountViewModel::create();
    EXPECT_EQ(badge->badgeNumber().get(), 0);
    store({{1, 2}, {2, 10}, {3, 15}});  // a like, a comment, a follow request
    auto counts = badge->notificationCountVM();
    ASSERT_TRUE(settleUntil([&] { return counts->unreadNotificationCount().get() == 3; }));
    // Of the three types stored, 10 and 15 count as important and 2 does not, so 3 unread give 2
    // important.
    EXPECT_EQ(counts->unreadImportantNotificationCount().get(), 2);
    badge->unreadVM()->setFriendUnreadCount(2);
    // 3 unread notifications plus 2 friends' messages make 5; the important count is not added a
    // second time.
    EXPECT_EQ(badge->badgeNumber().get(), 5);
    // The named notification recomputes from the current counts, whatever it carries.
    NotificationCenterAddition::postNewNotifactionNumberNotification(Value(0));
    EXPECT_EQ(badge->badgeNumber().get(), 5);
    counts->markAllAsRead();
    ASSERT_TRUE(settleUntil([&] { return counts->unreadNotificationCount().get() == 0; }));
    EXPECT_EQ(counts->unreadImportantNotificationCount().get(), 0);
    // Marking read clears the notifications' part only: 0 + 2 friends' messages leaves 2.
    EXPECT_EQ(badge->badgeNumber().get(), 2);
}

TEST_F(RHNotificationCountModelTest, MarkingReadBeforeSetUpRecordsMinusEleven) {
    CrashReporter::resetForTesting();
    RHOKVStoreManager::resetForTesting();  // nobody's database: the model has no view
    auto counts = RHNotificationCountModel::create(nullptr);
    // With no view to work on, the call records an error and returns instead of crashing.
    counts->markAllAsRead();
    auto errors = CrashReporter::shared().recordedErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().domain(), "hop.reel.kvstore");
    EXPECT_EQ(errors.back().code(), -11);
}

TEST_F(RHNotificationCountModelTest, TheHolderSharesItsMembersPerUser) {
    auto first = RHUserViewModelManager::shareInstance()->notificationCountVM();
    EXPECT_EQ(RHUserViewModelManager::shareInstance()->notificationCountVM(), first);
    store({{9, 10}});
    ASSERT_TRUE(settleUntil([&] { return first->unreadNotificationCount().get() == 1; }));
    RHUserViewModelManager::resetInstance();
    RHOKVStoreManager::resetUserInstance();
    manager_ = RHOKVStoreManager::initUserInstance("43");
    auto next = RHUserViewModelManager::shareInstance()->notificationCountVM();
    // The old model is still held by first, so its address cannot be reused and the inequality
    // really means a new object.
    EXPECT_NE(next, first);
    EXPECT_EQ(next->unreadNotificationCount().get(), 0);
}

// A messaging engine that publishes its friends' unread count.
class CountingEngine final : public RHMessagingEngine {
public:
    bool isEnabled() const override { return true; }
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override {
        completion(Value(), std::nullopt);
    }
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override {
        if (completion) completion(std::nullopt);
    }
    // Hands out a pointer to the member below, so the engine has to outlive whoever observes it;
    // the test's shared pointer sees to that.
    const Observable<int64_t>* friendUnreadCount() const override { return &friends; }
    Observable<int64_t> friends{0};
};

TEST_F(RHNotificationCountModelTest, TheBadgeFollowsTheMessagingEnginesFriendCount) {
    auto engine = std::make_shared<CountingEngine>();
    // Set before the engine is registered, so the value has to be read on binding rather than
    // caught as a change.
    engine->friends.set(4);
    StoreSeams::setMessagingEngine(engine);
    auto badge = RHTabbarNotificationUnreadCountViewModel::create();
    EXPECT_EQ(badge->unreadVM()->friendUnreadCount().get(), 4);  // the current value at once
    store({{1, 2}});
    // 1 stored like plus 4 friends' messages is 5. After the engine drops to 2 the badge reads 3
    // with no run loop turn, since that path is synchronous.
    ASSERT_TRUE(settleUntil([&] { return badge->badgeNumber().get() == 5; }));
    engine->friends.set(2);
    EXPECT_EQ(badge->badgeNumber().get(), 3);
    // Without an engine's count the friends' count stays 0.
    StoreSeams::setMessagingEngine(nullptr);
    EXPECT_EQ(RHFriendUnreadCountModel().friendUnreadCount().get(), 0);
    badge.reset();
    engine->friends.set(7);  // the ended binding is not called
}

}  // namespace
}  // namespace rh::test

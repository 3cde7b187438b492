#include "api/ApiTestSupport.h"
#include "api/RHSessionToken.h"
#include "platform/kvstore/KVTransaction.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHNotificationViewModels.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHUserBasic.h"

namespace rh::test {
namespace {

std::shared_ptr<RHONotification> notification(int64_t id, int64_t type, Value sender = Value()) {
    Value json{{"notifyId", id}, {"notifyType", type}, {"checked", 0}};
    if (!sender.isNull()) json.set("notifyBy", std::move(sender));
    return JSONAdapter::modelOfClass<RHONotification>(json).value();
}

class RHNotificationViewModelsTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHOKVStoreManager::resetForTesting();
        RHUserViewModelManager::resetInstance();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        RHUserViewModelManager::resetInstance();
        manager_.reset();
        ApiServerTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    void store(const std::vector<std::shared_ptr<RHONotification>>& rows) {
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (const auto& n : rows) {
                t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
            }
        }).ok());
    }
    std::shared_ptr<const RHONotification> stored(int64_t id) {
        std::shared_ptr<const RHONotification> n;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            if (auto o = t.object(std::to_string(id), RHONotification::collectionName())) n = o->as<RHONotification>();
        }).ok());
        return n;
    }
    size_t storedCount() {
        size_t n = 0;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            n = t.numberOfKeysInCollection(RHONotification::collectionName());
        }).ok());
        return n;
    }

    std::shared_ptr<RHOKVStoreManager> manager_;
};

TEST_F(RHNotificationViewModelsTest, TheTrimKeepsTheNewestImportantAndTheNewestThousandOfAll) {
    struct Case {
        const char* name;
        int64_t important;  // the newest ids are important (type 10)
        int64_t likes;      // then the older ones are likes (type 2)
        size_t left;
        int64_t oldestKept;
    };
    const Case cases[] = {{"620 important", 620, 0, 500, 121}, {"400 important, 900 likes", 400, 900, 1000, 301}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction& t) {
            t.removeAllObjectsInCollection(RHONotification::collectionName());
        }).ok());
        std::vector<std::shared_ptr<RHONotification>> rows;
        const int64_t total = c.important + c.likes;
        for (int64_t id = 1; id <= total; ++id) rows.push_back(notification(id, id > c.likes ? 10 : 2));
        rows.push_back(notification(0, 15));  // the oldest, a follow request: never trimmed
        store(rows);
        RHUserViewModelManager::shareInstance()->notificationManagerVM()->clearMessages();
        EXPECT_EQ(storedCount(), c.left + 1);
        EXPECT_FALSE(stored(c.oldestKept - 1));
        EXPECT_TRUE(stored(c.oldestKept));
        EXPECT_TRUE(stored(0));
    }
}

TEST_F(RHNotificationViewModelsTest, AnAcceptedRequestBecomesANewFollowerOnlyAfterTheServerAgrees) {
    store({notification(7, 15, Value{{"userId", 42}, {"bid", "b42"}, {"followRequested", true}}),
           notification(8, 15, Value{{"userId", 43}})});
    auto requests = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 2; }, 10));
    double_->answerOk("POST", "rest/v2/users/acceptFollow/42");
    auto row = RHNotificationViewModel::initWithModel(stored(7));
    row->accecptFollowRequire();
    EXPECT_EQ(row->displaySendStatus().get(), std::optional<std::string>(std::string(RHNotificationViewModelSendStatusSending)));
    ASSERT_TRUE(waitFor([&] { return row->displaySendStatus().get() != std::string(RHNotificationViewModelSendStatusSending); }));
    EXPECT_EQ(row->displaySendStatus().get(), std::optional<std::string>(std::string(RHNotificationViewModelSendStatusSendSuccess)));
    EXPECT_EQ(double_->service().requestsTo("rest/v2/users/acceptFollow/42").size(), 1u);
    auto accepted = stored(7);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->notifyTypeValue(), 1);
    EXPECT_EQ(accepted->notifyBy()->following(), Value(1));
    EXPECT_TRUE(accepted->notifyBy()->followRequested().isNull());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 1; }, 10));
    // A refused rejection keeps the row; an agreed one removes it.
    double_->answer("POST", "rest/v2/users/followdeny/43", ServiceDouble::failure("30001", "no"));
    auto other = RHNotificationViewModel::initWithModel(stored(8));
    other->rejectFollowRequire();
    ASSERT_TRUE(waitFor([&] { return other->displaySendStatus().get() != std::string(RHNotificationViewModelSendStatusSending); }));
    EXPECT_EQ(other->displaySendStatus().get(), std::optional<std::string>(std::string(RHNotificationViewModelSendStatusSendFailed)));
    EXPECT_TRUE(stored(8));
    EXPECT_EQ(other->followRequestDecided(), std::optional<std::string>(std::string(RHNotificationViewModelFollowRequestReject)));
    double_->answerOk("POST", "rest/v2/users/followdeny/43");
    other->rejectFollowRequire();
    ASSERT_TRUE(waitFor([&] { return !stored(8); }));
}

TEST_F(RHNotificationViewModelsTest, ConvertingFollowRequestsRewritesEachAsAReadNewFollower) {
    auto requests = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    requests->turnAllFollowRequestToFollowing();  // none: nothing written
    drain(0.1);
    EXPECT_EQ(storedCount(), 0u);
    store({notification(1, 15), notification(2, 15), notification(3, 15), notification(4, 2)});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 3; }, 10));
    requests->turnAllFollowRequestToFollowing();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 0; }, 10));
    for (int64_t id : {1, 2, 3}) {
        EXPECT_EQ(stored(id)->notifyTypeValue(), 1) << id;
        EXPECT_TRUE(stored(id)->isChecked()) << id;
    }
    EXPECT_EQ(stored(4)->notifyTypeValue(), 2);
}

}  // namespace
}  // namespace rh::test

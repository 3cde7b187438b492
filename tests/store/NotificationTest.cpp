#include "store/Notification.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/StoreTestSupport.h"

namespace rh {
namespace {

class NotificationTest : public test::StoreTest {
protected:
    void add(std::optional<std::string> to, int32_t type, std::optional<bool> checked) {
        auto n = insert<NotificationEntity>(*remote());
        n->setNotifyId(std::to_string(next_++));
        n->setNotifyTo(std::move(to));
        n->setNotifyTypeValue(type);
        n->setChecked(checked);
    }
    int next_ = 1;
};

TEST_F(NotificationTest, UnreadCountsByTypeAndOwner) {
    // Signed-in user "7": every type once unread, plus read and other owners' rows.
    for (int32_t type = 0; type <= 25; ++type) add(std::string("7"), type, type % 2 == 0 ? std::optional<bool>() : false);
    add(std::string("7"), 3, true);                 // read
    add(std::string("8"), 3, false);                // another user
    add(std::nullopt, 3, std::nullopt);             // nobody's
    add(std::nullopt, 1, std::nullopt);             // nobody's, not priority
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());

    auto session = std::make_shared<test::FakeSession>();
    StoreSeams::setSessionSource(session);
    session->userId = "7";
    EXPECT_EQ(NotificationEntity::fetchLocalNotificationNumber(), 26);
    // Types 0-23 without 1, 2, 4 and 9; 24 and 25 count as unread but never as priority.
    EXPECT_EQ(NotificationEntity::fetchLocalPriorityNotificationNumber(), 20);

    session->userId.reset();
    EXPECT_EQ(NotificationEntity::fetchLocalNotificationNumber(), 2);
    EXPECT_EQ(NotificationEntity::fetchLocalPriorityNotificationNumber(), 1);

    // Counted in the context of the calling thread, unsaved changes included.
    session->userId = "8";
    add(std::string("8"), 10, false);
    EXPECT_EQ(NotificationEntity::fetchLocalNotificationNumber(), 2);
    int64_t fromWorker = -1;
    std::thread([&] { fromWorker = NotificationEntity::fetchLocalNotificationNumber(); }).join();
    EXPECT_EQ(fromWorker, 2);  // the worker's own context reads through the main-queue context
}

}  // namespace
}  // namespace rh

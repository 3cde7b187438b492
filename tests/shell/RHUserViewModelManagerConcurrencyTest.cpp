/*
 * Lets a second thread and the main one ask for the shared view model holder at the same time, and
 * checks that both receive one holder whose view models stay the same on later reads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/RHNotificationCountModel.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

TEST(RHUserViewModelManagerConcurrencyTest, FirstReadsFromTheCleanUpQueueAndMainShareOneHolder) {
    TestHome home;
    RHOKVStoreManager::resetForTesting();
    RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
    ASSERT_TRUE(RHOKVStoreManager::initUserInstance("42"));
    // Each round starts without a holder, since only the first read can race.
    for (int round = 0; round < 20; ++round) {
        RHUserViewModelManager::resetInstance();
        std::shared_ptr<RHUserViewModelManager> fromQueue;
        std::shared_ptr<RHNotificationManagerViewModel> housekeeping;
        std::thread cleanUp([&] {
            fromQueue = RHUserViewModelManager::shareInstance();
            housekeeping = fromQueue->notificationManagerVM();
        });
        auto fromMain = RHUserViewModelManager::shareInstance();
        auto counts = fromMain->notificationCountVM();
        // The thread writes the two pointers without a lock, so they may be read only after the
        // join.
        cleanUp.join();
        EXPECT_EQ(fromQueue, fromMain);
        EXPECT_EQ(fromMain->notificationManagerVM(), housekeeping);
        EXPECT_EQ(fromMain->notificationCountVM(), counts);
    }
    RHUserViewModelManager::resetInstance();
    RHOKVStoreManager::resetForTesting();
}

}  // namespace
}  // namespace rh::test

// Concurrent sign-in paths open one user database once.
#include <thread>

#include "KVStoreManagerFixture.h"

namespace rh::test {
namespace {

class RHOKVStoreManagerConcurrencyTest : public KVStoreManagerTest {};

TEST_F(RHOKVStoreManagerConcurrencyTest, ConcurrentFirstCallersShareOneInstance) {
    const int n = 6;
    std::vector<std::shared_ptr<RHOKVStoreManager>> users(n), commons(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            // Each thread writes only its own slot of the vectors, which were sized beforehand, so
            // no lock is needed. The index is captured by value because the loop goes on changing
            // it.
            users[size_t(i)] = RHOKVStoreManager::initUserInstance("55");
            commons[size_t(i)] = RHOKVStoreManager::commonInstance();
            // Called after this thread's own init, so a current user exists and no error may be
            // reported.
            if (i % 2) RHOKVStoreManager::userInstance();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(users[size_t(i)]);
        EXPECT_EQ(users[size_t(i)], users[0]);
        EXPECT_EQ(commons[size_t(i)], commons[0]);
    }
    EXPECT_TRUE(analytics_->taken().empty());
}

}  // namespace
}  // namespace rh::test

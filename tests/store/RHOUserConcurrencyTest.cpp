// The current user from several threads, and its write queued behind others.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "KVStoreManagerFixture.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

// The current user is static state shared by the whole process, so it is reset before and after
// each test; otherwise one test's user would show up in the next.
class RHOUserConcurrencyTest : public KVStoreManagerTest {
protected:
    void SetUp() override {
        KVStoreManagerTest::SetUp();
        RHOUser::resetForTesting();
        db_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(db_);
    }
    void TearDown() override {
        RHOUser::resetForTesting();
        KVStoreManagerTest::TearDown();
    }
    std::shared_ptr<const RHOUser> stored() {
        std::shared_ptr<const RHOUser> out;
        EXPECT_TRUE(db_->bgReadonlyConnection()
                        ->read([&out](KVReadTransaction& tx) {
                            if (auto o = tx.object("currentUser", "Important")) out = o->as<RHOUser>();
                        })
                        .ok());
        return out;
    }
    static std::shared_ptr<RHOUser> user(int64_t id) {
        auto u = std::make_shared<RHOUser>();
        u->setUserId(Value(id));
        return u;
    }
    std::shared_ptr<RHOKVStoreManager> db_;
};

TEST_F(RHOUserConcurrencyTest, TheUpdatedUserAnswersBeforeItsWriteLands) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Keeps the write queue busy until the promise is set, so the user's write has to wait behind
    // it. The shared_future is captured by copy and stays valid inside the queued block.
    db_->bgReadwriteConnection()->asyncReadWrite([released](KVReadWriteTransaction&) { released.wait(); });
    auto u = user(42);
    RHOUser::updateCurrentUser(u);
    // The very same object is expected, not an equal copy: memory is updated at once and does not
    // wait for the store.
    EXPECT_EQ(RHOUser::currentUser().get(), u.get());
    EXPECT_EQ(stored(), nullptr);  // still queued behind the held write
    release.set_value();
    ASSERT_TRUE(db_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok());
    auto onDisk = stored();
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*u));
}

// Four threads replace the user while reading it, and every tenth update sets null. Ids tell the
// threads apart: thread 2 at step 7 writes 2007.
TEST_F(RHOUserConcurrencyTest, ConcurrentUpdatesLeaveMemoryAndStoreAlike) {
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 50; ++i) {
                RHOUser::updateCurrentUser(i % 10 == 9 ? nullptr : user(t * 1000 + i));
                // The local shared pointer keeps this user alive while another thread replaces it.
                if (auto current = RHOUser::currentUser()) {
                    (void)current->authToken();
                    ++seen;
                }
            }
        });
    }
    // All updates are queued once the threads have ended, so the empty transaction after this
    // waits for every write.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(db_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok());
    auto memory = RHOUser::currentUser();
    auto onDisk = stored();
    // Fatal, because onDisk is dereferenced next.
    ASSERT_EQ(memory == nullptr, onDisk == nullptr);
    if (memory) {
        EXPECT_TRUE(memory->isEqual(*onDisk));
    }
    // Makes sure the threads did meet a user that was not null.
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
}  // namespace rh::test

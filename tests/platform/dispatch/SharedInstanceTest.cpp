// The shared-instance once-guard across racing threads, and the debug thread checks.
#include "platform/dispatch/SharedInstance.h"
#include "platform/dispatch/ThreadCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace rh {
namespace {

std::atomic<int> constructed{0};
std::atomic<int> destroyed{0};

struct Service {
    explicit Service(int tag = 0) : tag(tag) {
        ++constructed;
        std::this_thread::yield();  // widen the window for a second construction
    }
    ~Service() { ++destroyed; }
    int tag;
};

TEST(SharedInstanceTest, RacingThreadsGetTheOneInstance) {
    for (int round = 0; round < 20; ++round) {
        constructed = 0;
        destroyed = 0;
        {
            SharedInstance<Service> shared;
            std::atomic<bool> go{false};
            std::vector<const Service*> seen(8);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i) {
                threads.emplace_back([&, i] {
                    while (!go) std::this_thread::yield();
                    seen[i] = &shared.get();
                });
            }
            go = true;
            for (auto& t : threads) t.join();
            EXPECT_EQ(constructed, 1);
            EXPECT_EQ(std::set<const Service*>(seen.begin(), seen.end()).size(), 1u);
        }
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(SharedInstanceTest, ResetAndSetReplaceTheInstance) {
    SharedInstance<Service> shared([] { return std::make_unique<Service>(1); });
    EXPECT_FALSE(shared.exists());
    EXPECT_EQ(shared.get().tag, 1);
    shared.set(std::make_unique<Service>(7));
    EXPECT_EQ(shared.get().tag, 7);
    shared.reset();
    EXPECT_FALSE(shared.exists());
    EXPECT_EQ(shared.get().tag, 1);  // made again by the factory
}

TEST(ThreadCheckDeathTest, MainThreadCheckAbortsOffTheMainThread) {
#ifdef NDEBUG
    GTEST_SKIP() << "thread checks are compiled out of release builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunLoop::resetMainForTesting(true);
    RH_DCHECK_MAIN_THREAD();  // passes here
    RH_DCHECK_ON(mainQueue());
    EXPECT_DEATH(std::thread([] { RH_DCHECK_MAIN_THREAD(); }).join(), "called off the main thread");
    EXPECT_DEATH(std::thread([] { RH_DCHECK_ON(mainQueue()); }).join(), "called off mainQueue");
#endif
}

}  // namespace
}  // namespace rh

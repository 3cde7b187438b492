// Blocks of a context's pool freed on other threads while its own thread goes on taking blocks:
// every freed block comes back to the taker, none is handed out twice, and the pool never needs
// more memory than the most blocks held at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/entity/ObjectPool.h"

namespace rh {
namespace {

using entity_detail::ObjectPool;

TEST(ObjectPoolThreadsTest, BlocksFreedOnOtherThreadsComeBackToTheTaker) {
    constexpr size_t kBlocks = 800, kThreads = 4, kRounds = 25, kSize = 96;
    ObjectPool* pool = ObjectPool::create();
    std::set<void*> seen;
    for (size_t round = 0; round < kRounds; ++round) {
        std::vector<void*> handed(kBlocks);
        for (auto& p : handed) {
            p = pool->allocate(kSize);
            std::memset(p, int(round), kSize);
            seen.insert(p);
        }
        // Other threads free the first set while this one takes and writes a second.
        std::vector<std::thread> freers;
        for (size_t t = 0; t < kThreads; ++t)
            freers.emplace_back([&, t] {
                for (size_t i = t; i < kBlocks; i += kThreads) {
                    auto* bytes = static_cast<unsigned char*>(handed[i]);
                    ASSERT_EQ(bytes[kSize - 1], static_cast<unsigned char>(round)) << "a block was handed out twice";
                    pool->deallocate(handed[i], kSize);
                }
            });
        std::vector<void*> kept(kBlocks);
        for (auto& p : kept) {
            p = pool->allocate(kSize);
            std::memset(p, 0xee, kSize);
            seen.insert(p);
        }
        for (auto& t : freers) t.join();
        for (void* p : kept) {
            auto* bytes = static_cast<unsigned char*>(p);
            ASSERT_EQ(bytes[0], 0xee);
            ASSERT_EQ(bytes[kSize - 1], 0xee);
            pool->deallocate(p, kSize);
        }
    }
    // At most two sets were held at once, so no more blocks were ever cut than two sets' worth.
    EXPECT_LE(seen.size(), 2 * kBlocks);
    pool->release();
}

}  // namespace
}  // namespace rh

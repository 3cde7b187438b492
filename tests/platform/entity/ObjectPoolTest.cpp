// The memory a context makes its objects in: a freed block is handed out again for its own size
// only, blocks never overlap across chunks, large blocks come from the heap, and the pool lives
// until its maker and every block are gone (the sanitizer builds report a block used after the
// pool went, or a pool never freed).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/entity/ObjectPool.h"

namespace rh {
namespace {

using entity_detail::ObjectPool;

// Drops the maker's hold at the end of a test.
struct PoolHold {
    ObjectPool* pool = ObjectPool::create();
    ~PoolHold() { pool->release(); }
};

TEST(ObjectPoolTest, AFreedBlockIsHandedOutAgainForItsOwnSizeOnly) {
    struct Case {
        size_t size;
        size_t sameClass;   // another size rounded to the same block
        size_t otherClass;  // a size of the next block up
    };
    const Case cases[] = {
        {1, 16, 17},
        {17, 32, 33},
        {250, 256, 257},
        {1000, 1008, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        PoolHold hold;
        void* a = hold.pool->allocate(c.size);
        std::memset(a, 0xab, c.size);
        hold.pool->deallocate(a, c.size);
        void* other = hold.pool->allocate(c.otherClass);
        EXPECT_NE(other, a) << "a block of another size is never the freed one";
        void* again = hold.pool->allocate(c.sameClass);
        EXPECT_EQ(again, a);
        std::memset(again, 0xcd, c.sameClass);
        hold.pool->deallocate(again, c.sameClass);
        hold.pool->deallocate(other, c.otherClass);
    }
}

TEST(ObjectPoolTest, BlocksNeverOverlapAndKeepWhatIsWrittenThroughFreesAndReuse) {
    PoolHold hold;
    struct Block {
        unsigned char* p;
        size_t size;
        unsigned char mark;
    };
    std::vector<Block> live;
    std::mt19937 random(11);
    auto fill = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const size_t size = 1 + random() % (ObjectPool::kLargest + 200);  // some beyond the largest block
            auto* p = static_cast<unsigned char*>(hold.pool->allocate(size));
            const auto mark = static_cast<unsigned char>(random());
            std::memset(p, mark, size);
            live.push_back({p, size, mark});
        }
    };
    auto check = [&] {
        for (const Block& b : live)
            for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.p[i], b.mark) << "block of " << b.size << " overwritten";
    };
    fill(3000);  // many chunks
    check();
    for (size_t i = 0; i < live.size();) {
        if (random() % 2) {
            hold.pool->deallocate(live[i].p, live[i].size);
            live[i] = live.back();
            live.pop_back();
        } else {
            ++i;
        }
    }
    fill(2000);  // freed blocks again, and new ones
    check();
    for (const Block& b : live) hold.pool->deallocate(b.p, b.size);
}

TEST(ObjectPoolTest, ThePoolOutlivesItsMakerWhileABlockIsHeld) {
    ObjectPool* pool = ObjectPool::create();
    auto* block = static_cast<int64_t*>(pool->allocate(64));
    pool->release();  // the maker is gone; the block still holds the pool
    for (int i = 0; i < 8; ++i) block[i] = i;
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += block[i];
    EXPECT_EQ(sum, 28);
    pool->deallocate(block, 64);  // the last hold: the pool and its chunks go
}

}  // namespace
}  // namespace rh

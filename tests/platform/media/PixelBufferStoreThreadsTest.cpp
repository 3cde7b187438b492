// The frame store from several threads: buffers made on some threads and let go on others, the
// counts right at the end and what is kept within the budget. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace rh::pixel_buffer_store_threads_test {

TEST(PixelBufferStoreThreadsTest, BuffersMadeAndLetGoOnManyThreads) {
    const int64_t fb = PixelBufferStore::bytesFor(64, 64, PixelFormat::NV12FullRange);
    PixelBufferStore store(6 * fb);
    std::mutex mu;
    std::deque<PixelBufferRef> handedOver;
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto pb = store.createPixelBuffer(64, t % 2 ? 64 : 32, PixelFormat::NV12FullRange);
                ASSERT_TRUE(pb.ok());
                std::memset((*pb)->baseAddress(0), t, size_t((*pb)->bytesPerRow(0)) * size_t((*pb)->planeHeight(0)));
                ++made;
                std::lock_guard lock(mu);
                handedOver.push_back(std::move(*pb));
                // Another thread's buffer is let go here.
                while (handedOver.size() > 8) handedOver.pop_front();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(made.load(), 800);
    EXPECT_GT(store.bytesOut(), 0);
    handedOver.clear();
    EXPECT_EQ(store.bytesOut(), 0);
    EXPECT_LE(store.bytesKept(), store.budget());
    EXPECT_GT(store.bytesKept(), 0);
}

}  // namespace rh::pixel_buffer_store_threads_test

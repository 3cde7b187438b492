// Remote settings read from other threads (the request signer's queue) while the main thread
// refreshes them after new writes. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/RHConfigParametersViewModel.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

class RHConfigParametersConcurrencyTest : public test::ServicesTest {};

TEST_F(RHConfigParametersConcurrencyTest, RawLookupsAndTypedGettersFromOtherThreadsDuringRefreshes) {
    writeParameters({{"video-bit-rate", Value(0)}, {"tocktock", Value(true)}, {"video-length", Value(1)}});
    auto p = RHConfigParametersViewModel::sharedInstance();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (p->getItemByKeyInParameters("video-bit-rate") != Value(0) || !p->tocktock()) wrong.fetch_add(1);
                int64_t length = p->video_length();
                if (length < 1 || length > 50) wrong.fetch_add(1);
            }
        });
    }
    // The main thread stores new items and refreshes after each did-update.
    for (int64_t n = 2; n <= 50; ++n) {
        ASSERT_TRUE(p->storeParametersContent("{\"video-length\":" + std::to_string(n) + "}").ok());
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(p->video_length(), n);
    }
    stop.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The property says 0; the encoder's raw read of "video-bit-rate" = 0 falls back to its own
    // default in the media engine.
    EXPECT_EQ(p->video_bit_rate(), 0);
}

}  // namespace
}  // namespace rh

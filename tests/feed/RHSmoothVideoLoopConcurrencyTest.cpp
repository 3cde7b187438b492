// The looping player on the real clock: a 1 s clip loops while the main thread swaps its asset;
// the progress queue's switches, the cross-fades and the main thread's swaps meet, and every switch
// is counted once in the store.
#include "FeedTestSupport.h"

#include <chrono>
#include <thread>

namespace rh::test {
namespace {

class LoopPlayerConcurrencyTest : public FeedStoreTest {
protected:
    void SetUp() override {
        FeedStoreTest::SetUp();
        RunLoop::resetMainForTesting(false);  // the real clock
    }
};

TEST_F(LoopPlayerConcurrencyTest, LoopsWhileTheMainThreadSwapsAssetsCountOncePerSwitch) {
    auto k = klippet("loops");
    auto player = RHKlippetPlayerManager::dequeuePlayerInstance();
    player->setKlippet(k);
    player->setAsset(FeedClips::oneSecond());
    player->play();
    // Loops for a while; the main thread sets the asset again now and then (a new row of the same
    // klippet), each time switching at once while the ticks go on.
    // At least 6 s, then until the loops have switched twice beyond the swaps: a loaded machine
    // plays the clip slower than the clock (a generous deadline ends it if they never would).
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(6);
    const auto deadline = start + std::chrono::seconds(90);
    int swaps = 0;
    for (auto now = start; now < deadline && (now < end || player->switchCount() < uint64_t(1 + swaps + 2));
         now = std::chrono::steady_clock::now()) {
        RunLoop::main().runUntil([] { return false; }, 0.7);
        if (swaps < 4) {
            player->setAsset(FeedClips::oneSecond());
            ++swaps;
        }
    }
    player->endPlay();
    syncQueue(player->playProgressQueue());
    RunLoop::main().runUntil([] { return false; }, 0.5);
    // The asset swaps switched once each, and the loops switched too.
    EXPECT_GE(player->switchCount(), uint64_t(1 + swaps + 2));
    EXPECT_EQ(playCounts()["loops"], int64_t(player->switchCount()));
}

}  // namespace
}  // namespace rh::test

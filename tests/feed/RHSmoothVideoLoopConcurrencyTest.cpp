// The looping player on the real clock: a 1 s clip loops while the main thread swaps its asset;
// the progress queue's switches, the cross-fades and the main thread's swaps meet, and every switch
// is counted once in the store; the main thread never finds the playing loop paused.
#include "FeedTestSupport.h"

#include <atomic>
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

// Readers of the current player (a screen, on the main thread) while the loops switch on the
// progress queue: none may find the playing loop's current player paused, not even for the moment
// a switch has made the next player current. A second thread reads without pause while the main
// thread turns its loop (which the players' clocks need).
TEST_F(LoopPlayerConcurrencyTest, ThePlayingLoopsCurrentPlayerIsNeverFoundPaused) {
    auto k = klippet("reads");
    auto player = RHKlippetPlayerManager::dequeuePlayerInstance();
    player->setKlippet(k);
    player->setAsset(FeedClips::oneSecond());
    player->play();
    const uint64_t first = player->switchCount();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0}, paused{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto current = player->currentObject();
            reads.fetch_add(1);
            if (!current || !current->player || current->player->rate() <= 0) paused.fetch_add(1);
        }
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return player->switchCount() >= first + 3; }, 90));
    stop = true;
    reader.join();
    EXPECT_EQ(paused.load(), 0u) << "of " << reads.load() << " reads";
    player->endPlay();
    syncQueue(player->playProgressQueue());
    RunLoop::main().runUntil([] { return false; }, 0.5);
}

}  // namespace
}  // namespace rh::test

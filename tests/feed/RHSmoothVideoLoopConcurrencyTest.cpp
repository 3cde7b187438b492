// The looping player on the real clock: a 1 s clip loops while the main thread swaps its asset;
// the progress queue's switches, the cross-fades and the main thread's swaps meet, and every switch
// is counted once in the store; the main thread never finds the playing loop paused, and a pause
// near the end of the clip holds against the switch it meets.
#include "FeedTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A tap that pauses a loop near the end of its clip, while a tick that switches is on its way on
// the progress queue: the pause holds, neither player of the pair plays on. The ticks are held
// back behind a task on the queue until the play head is past the switching point, then let go
// while the main thread pauses after a varying delay, so the two meet in every order.
TEST_F(LoopPlayerConcurrencyTest, APauseNearTheSwitchIsNotUndoneByAQueuedSwitch) {
    auto k = klippet("paused");
    auto player = RHKlippetPlayerManager::dequeuePlayerInstance();
    player->setKlippet(k);
    player->setShouldPauseWhenTapped(true);
    const double duration = 1.0;
    auto headOf = [&] {
        auto current = player->currentObject();
        return current && current->player ? current->player->currentTime().seconds() : 0.0;
    };
    std::vector<std::string> faults;
    for (int round = 0; round < 40 && faults.empty(); ++round) {
        player->setAsset(FeedClips::oneSecond());
        // From the middle of the clip, so a round lasts a fraction of a second.
        if (auto current = player->currentObject(); current && current->player)
            current->player->seekToTime(MediaTime::make(1, 2), MediaTime::zero(), MediaTime::zero());
        player->play();
        // Up to just before the last 0.4 s: the queue is held from here.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return headOf() >= duration - 0.45; }, 60)) << "round " << round;
        std::mutex gate;
        std::condition_variable opened;
        bool open = false, holding = false;
        player->playProgressQueue().post([&] {
            std::unique_lock lock(gate);
            holding = true;
            opened.notify_all();
            opened.wait(lock, [&] { return open; });
        });
        {
            std::unique_lock lock(gate);
            opened.wait(lock, [&] { return holding; });
        }
        // Ticks past the switching point wait behind the held task.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return headOf() >= duration - 0.3; }, 60)) << "round " << round;
        const uint64_t switchesBefore = player->switchCount();
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
        // 0 to about 0.15 ms, a different delay each round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 7) % 150);
        while (std::chrono::steady_clock::now() < until) {
        }
        player->videoTapped(nullptr);  // the tap: playing, so it pauses
        syncQueue(player->playProgressQueue());
        RunLoop::main().runUntil([] { return false; }, 0.1);
        syncQueue(player->playProgressQueue());
        for (size_t i = 0; i < player->playerObjects().size(); ++i) {
            const auto& object = player->playerObjects()[i];
            if (object->player && object->player->rate() > 0)
                faults.push_back("round " + std::to_string(round) + ": player " + std::to_string(i) +
                                 " plays after the pause (switches " + std::to_string(switchesBefore) + " -> " +
                                 std::to_string(player->switchCount()) + ")");
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
    player->endPlay();
    syncQueue(player->playProgressQueue());
    RunLoop::main().runUntil([] { return false; }, 0.5);
}

}  // namespace
}  // namespace rh::test

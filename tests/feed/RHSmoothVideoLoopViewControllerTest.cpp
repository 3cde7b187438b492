// The looping player pair on the virtual clock over stamped clips: the switch before the end and
// its cross-fade schedule, the play counts, what a player shows before it plays, the hand-out order
// of the manager, the screenshot, and that no player is made per klippet.
#include "FeedTestSupport.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/dispatch/GlobalQueue.h"

#include "platform/media/PlayerItem.h"
#include "platform/uikits/PlayerLayer.h"
#include "support/CapturedLog.h"

namespace rh::test {
namespace {

// Holds every thread of the global queue (as a busy two-core machine does), so that what is posted
// to it waits; release() lets it go and returns once everything posted before has run.
class GlobalQueueHold {
public:
    GlobalQueueHold() {
        for (unsigned i = 0; i < n_; ++i) post(hold_);
        wait(hold_);
    }
    ~GlobalQueueHold() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        open(hold_);
        // Each thread then runs one of these, which end together: whatever was queued before them
        // has ended by then.
        auto drain = std::make_shared<Gate>();
        for (unsigned i = 0; i < n_; ++i) post(drain);
        wait(drain);
        open(drain);
    }

private:
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        unsigned started = 0;
        bool open = false;
    };
    void post(const std::shared_ptr<Gate>& gate) {
        globalQueue().post([gate] {
            std::unique_lock lock(gate->mu);
            ++gate->started;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
        });
    }
    void wait(const std::shared_ptr<Gate>& gate) {
        std::unique_lock lock(gate->mu);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->started == n_; }));
    }
    static void open(const std::shared_ptr<Gate>& gate) {
        std::lock_guard lock(gate->mu);
        gate->open = true;
        gate->cv.notify_all();
    }

    const unsigned n_ = globalQueueThreadCount();
    std::shared_ptr<Gate> hold_ = std::make_shared<Gate>();
    bool released_ = false;
};

class LoopPlayerTest : public FeedStoreTest {
protected:
    // A loaded shared player with the clip set, its items ready.
    std::shared_ptr<RHSmoothVideoLoopViewController> playerWith(const std::string& path,
                                                                std::shared_ptr<Klippet> k = nullptr) {
        auto player = RHKlippetPlayerManager::dequeuePlayerInstance();
        player->setKlippet(std::move(k));
        player->setAsset(path);
        waitReady(*player);
        return player;
    }
    static void waitReady(RHSmoothVideoLoopViewController& player) {
        EXPECT_TRUE(RunLoop::main().runUntil([&] {
            for (const auto& o : player.playerObjects())
                if (!o->player || !o->player->currentItem() ||
                    o->player->currentItem()->status() == PlayerItemStatus::Unknown)
                    return false;
            return true;
        }));
        RunLoop::main().runUntilIdle();
    }
    // Moves the clock by `seconds`, letting the progress queue and the main queue catch up.
    static void step(RHSmoothVideoLoopViewController& player, double seconds) {
        RunLoop::main().advance(seconds);
        syncQueue(player.playProgressQueue());
        RunLoop::main().runUntilIdle();
    }
    static double alphaOf(const std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject>& o) {
        return o->containerView->alpha();
    }
};

TEST_F(LoopPlayerTest, SwitchesBeforeTheEndWithTheCrossFadeSchedule) {
    auto player = playerWith(FeedClips::fiveSeconds(), klippet("k5"));
    auto first = player->playerObjects()[0];
    auto second = player->playerObjects()[1];
    // setAsset switched once, not playing: the second view shows, silent first view hidden.
    EXPECT_EQ(player->currentObject(), second);
    EXPECT_EQ(alphaOf(second), 1.0);
    EXPECT_EQ(alphaOf(first), 0.0);
    player->play();
    EXPECT_TRUE(player->started());
    EXPECT_EQ(player->switchCount(), 1u);

    // Tick by tick until the switch: the first tick with less than 0.4 s left.
    double outgoingAt = 0;
    for (int i = 0; i < 200 && player->switchCount() == 1; ++i) {
        outgoingAt = second->player->currentTime().seconds();
        step(*player, RHSmoothVideoLoopViewController::kTickInterval);
    }
    ASSERT_EQ(player->switchCount(), 2u);
    const double outgoing = second->player->currentTime().seconds();
    EXPECT_LT(5.0 - outgoing, 0.4);
    EXPECT_GE(5.0 - outgoingAt, 0.4);  // the tick before still had 0.4 s or more
    EXPECT_EQ(player->currentObject(), first);
    // At once: the incoming player plays from frame 1, silent; the outgoing at half volume.
    EXPECT_NEAR(first->player->currentTime().seconds(), 1.0 / 30, 1e-6);
    EXPECT_EQ(first->player->rate(), 1.0f);
    EXPECT_FLOAT_EQ(second->player->volume(), 0.5f);
    EXPECT_FLOAT_EQ(first->player->volume(), 0.0f);

    step(*player, 0.2);
    EXPECT_FLOAT_EQ(second->player->volume(), 0.0f);
    EXPECT_FLOAT_EQ(first->player->volume(), 0.5f);
    EXPECT_DOUBLE_EQ(alphaOf(first), 0.4);
    EXPECT_DOUBLE_EQ(alphaOf(second), 0.9);

    step(*player, 0.06);
    EXPECT_DOUBLE_EQ(alphaOf(first), 1.0);
    EXPECT_FLOAT_EQ(first->player->volume(), 1.0f);
    EXPECT_DOUBLE_EQ(alphaOf(second), 0.0);
    // The outgoing player waits at frame 1, paused, at full volume (rewound on the global queue).
    EXPECT_TRUE(RunLoop::main().runUntil([&] {
        return second->player->rate() == 0 && second->player->volume() == 1.0f &&
               std::abs(second->player->currentTime().seconds() - 1.0 / 30) < 1e-6;
    })) << second->player->rate() << " " << second->player->volume() << " "
        << second->player->currentTime().seconds();
    // It shows frame 1 when it takes over; the incoming view shows its frame now.
    EXPECT_GE(frameIndexOf(first->playerlayer->currentFrame()), 1);
}

TEST_F(LoopPlayerTest, AFadeThatRunsLateNeverPausesAPlayerThatPlaysAgain) {
    auto player = playerWith(FeedClips::oneSecond(), klippet("k1"));
    auto first = player->playerObjects()[0];
    auto second = player->playerObjects()[1];
    player->play();
    for (int i = 0; i < 200 && player->switchCount() == 1; ++i) step(*player, RHSmoothVideoLoopViewController::kTickInterval);
    ASSERT_EQ(player->switchCount(), 2u);
    ASSERT_EQ(player->currentObject(), first);
    {
        // The fade's pause and rewind of `second` waits behind busy threads until after the next
        // switch, which makes `second` the playing one again.
        GlobalQueueHold busy;
        for (int i = 0; i < 200 && player->switchCount() == 2; ++i) step(*player, RHSmoothVideoLoopViewController::kTickInterval);
        ASSERT_EQ(player->switchCount(), 3u);
        ASSERT_EQ(player->currentObject(), second);
        EXPECT_EQ(second->player->rate(), 1.0f);
        busy.release();
    }
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(second->player->rate(), 1.0f) << "the late fade paused the current player";
    EXPECT_GT(second->player->currentTime().seconds(), 0.1) << "the late fade rewound the current player";
    // The fade of the last switch still does its work: `first` waits at frame 1, paused.
    step(*player, 0.2);
    EXPECT_TRUE(RunLoop::main().runUntil([&] {
        return first->player->rate() == 0 && std::abs(first->player->currentTime().seconds() - 1.0 / 30) < 1e-6;
    }));
    EXPECT_EQ(second->player->rate(), 1.0f);
}

// The next klippet set right after a loop's switch (a row that scrolls in while the previous one
// loops): the switch's late steps (its cross-fade and the rewind of its outgoing player, which is
// the new asset's current one) must leave the new current player playing, in view, and looping.
TEST_F(LoopPlayerTest, ANewAssetRightAfterASwitchKeepsItsPlayerPlayingAndLooping) {
    auto player = playerWith(FeedClips::oneSecond());
    auto first = player->playerObjects()[0];
    auto second = player->playerObjects()[1];
    player->play();
    for (int i = 0; i < 200 && player->switchCount() == 1; ++i)
        step(*player, RHSmoothVideoLoopViewController::kTickInterval);
    ASSERT_EQ(player->switchCount(), 2u);
    ASSERT_EQ(player->currentObject(), first);

    // Before the switch's cross-fade: setting the asset while started switches at once, back to the
    // second view, and starts its player.
    player->setAsset(FeedClips::oneSecond());
    ASSERT_EQ(player->currentObject(), second);
    EXPECT_EQ(second->player->rate(), 1.0f);
    waitReady(*player);
    step(*player, RHSmoothVideoLoopViewController::kFadeStep);
    step(*player, RHSmoothVideoLoopViewController::kFadeEnd);
    // The new switch's own rewind of the first player (paused at frame 1, full volume).
    EXPECT_TRUE(RunLoop::main().runUntil([&] {
        return first->player->rate() == 0 && first->player->volume() == 1.0f &&
               std::abs(first->player->currentTime().seconds() - 1.0 / 30) < 1e-6;
    }));
    EXPECT_EQ(player->currentObject(), second);
    EXPECT_EQ(second->player->rate(), 1.0f);
    EXPECT_FLOAT_EQ(second->player->volume(), 1.0f);
    EXPECT_DOUBLE_EQ(alphaOf(second), 1.0);
    EXPECT_DOUBLE_EQ(alphaOf(first), 0.0);

    // It loops on: the next switch comes, to the first player, which plays.
    for (int i = 0; i < 200 && player->switchCount() == 3; ++i)
        step(*player, RHSmoothVideoLoopViewController::kTickInterval);
    EXPECT_EQ(player->switchCount(), 4u);
    EXPECT_EQ(player->currentObject(), first);
    EXPECT_EQ(first->player->rate(), 1.0f);
    player->endPlay();
}

TEST_F(LoopPlayerTest, PlaysAreCountedOnlyForKlippetsOfTheService) {
    struct Case {
        std::string name;
        std::string source;
        bool withKlippet;
        int64_t expectedAfterTwoLoops;  // setAsset + two loops
    };
    const std::vector<Case> cases = {
        {"service klippet", kKlippetSourceServer, true, 3},
        {"made on the device", kKlippetSourceLocal, true, 0},
        {"no klippet", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RHKlippetPlayerManager::resetForTesting();
        auto k = c.withKlippet ? klippet("bid-" + c.name, c.source) : nullptr;
        auto player = playerWith(FeedClips::oneSecond(), k);
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(playCounts()["bid-" + c.name], c.expectedAfterTwoLoops > 0 ? 1 : 0);
        player->play();
        for (int i = 0; i < 100 && player->switchCount() < 3; ++i) step(*player, 0.05);
        EXPECT_EQ(player->switchCount(), 3u);
        EXPECT_EQ(playCounts()["bid-" + c.name], c.expectedAfterTwoLoops);
        player->endPlay();
    }
}

TEST_F(LoopPlayerTest, BeforePlayingItShowsTheFirstFrameSilentlyAndTapsDoNothing) {
    auto player = playerWith(FeedClips::fiveSeconds());
    RunLoop::main().runUntilIdle();
    auto shown = player->currentObject();
    EXPECT_FALSE(player->started());
    EXPECT_EQ(shown->player->rate(), 0.0f);
    EXPECT_EQ(frameIndexOf(shown->playerlayer->currentFrame()), 1);
    step(*player, 1.0);
    EXPECT_EQ(frameIndexOf(shown->playerlayer->currentFrame()), 1);
    EXPECT_EQ(player->switchCount(), 1u);
    player->cellSingleTapped();  // not started: nothing
    EXPECT_EQ(shown->player->rate(), 0.0f);

    // Started: a tap pauses, the next resumes; with pausing by tap off, nothing.
    player->play();
    player->cellSingleTapped();
    EXPECT_EQ(shown->player->rate(), 0.0f);
    player->cellSingleTapped();
    EXPECT_EQ(shown->player->rate(), 1.0f);
    player->setShouldPauseWhenTapped(false);
    player->cellSingleTapped();
    EXPECT_EQ(shown->player->rate(), 1.0f);

    // setAsset with none leaves both players without items.
    player->setAsset(AssetRef());
    for (const auto& o : player->playerObjects()) EXPECT_EQ(o->player->currentItem(), nullptr);
}

TEST_F(LoopPlayerTest, AssetBeforeTheViewLoadedIsLoggedAndPlaysNothing) {
    auto player = RHSmoothVideoLoopViewController::makeFromScene();
    test::CapturedLog log;
    player->setAsset(FeedClips::oneSecond());
    log.stop();
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "View not inited"), lines.end());
    EXPECT_TRUE(player->playerObjects().empty());
    EXPECT_EQ(player->switchCount(), 0u);
}

TEST_F(LoopPlayerTest, AVideoThatDoesNotOpenStaysWithoutSwitchingLoggedOnce) {
    const std::string broken = home_.file("broken.mp4");
    { std::ofstream(broken) << "not a movie"; }
    test::CapturedLog log;  // the players' threads log too
    auto player = playerWith(broken, klippet("broken"));
    player->play();
    for (int i = 0; i < 40; ++i) step(*player, 0.05);
    log.stop();
    EXPECT_EQ(player->switchCount(), 1u);  // the switch of setAsset only
    EXPECT_EQ(log.count("cannot be played", LogLevel::Warning) + log.count("cannot be played", LogLevel::Error), 1u);
}

TEST_F(LoopPlayerTest, ManagerHandsOutAlternatelyAndStopPlayersPicksTheStartedOne) {
    auto a = RHKlippetPlayerManager::dequeuePlayerInstance();
    auto b = RHKlippetPlayerManager::dequeuePlayerInstance();
    EXPECT_NE(a, b);
    EXPECT_EQ(RHKlippetPlayerManager::dequeuePlayerInstance(), a);
    EXPECT_EQ(RHKlippetPlayerManager::dequeuePlayerInstance(), b);
    EXPECT_EQ(RHKlippetPlayerManager::playerA(), a);

    a->setAsset(FeedClips::oneSecond());
    a->play();
    RHKlippetPlayerManager::stopPlayers();
    EXPECT_EQ(RHKlippetPlayerManager::currentPlayer(), a);
    EXPECT_FALSE(a->started());
    EXPECT_EQ(RHKlippetPlayerManager::dequeuePlayerInstance(), b);

    // Only B started: B becomes current; nothing started: none.
    b->play();
    RHKlippetPlayerManager::stopPlayers();
    EXPECT_EQ(RHKlippetPlayerManager::currentPlayer(), b);
    RHKlippetPlayerManager::stopPlayers();
    EXPECT_EQ(RHKlippetPlayerManager::currentPlayer(), nullptr);
    EXPECT_EQ(RHKlippetPlayerManager::screenshotFromPlayer(), nullptr);
}

TEST_F(LoopPlayerTest, ScreenshotShowsTheFrameAtThePlayHeadAndEndsPlaying) {
    auto player = playerWith(FeedClips::fiveSeconds());
    player->play();
    step(*player, 2.0 - 1.0 / 30);
    EXPECT_NEAR(player->currentObject()->player->currentTime().seconds(), 2.0, 1e-6);
    auto shot = RHKlippetPlayerManager::screenshotFromPlayer();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(frameIndexOf(shot), 60);
    EXPECT_FALSE(player->started());
}

TEST_F(LoopPlayerTest, NoPlayerIsMadePerKlippet) {
    auto a = RHKlippetPlayerManager::dequeuePlayerInstance();
    auto b = RHKlippetPlayerManager::dequeuePlayerInstance();
    std::vector<const Player*> players;
    for (int row = 0; row < 50; ++row) {
        auto p = RHKlippetPlayerManager::dequeuePlayerInstance();
        p->setKlippet(nullptr);
        p->setAsset(row % 2 ? FeedClips::oneSecond() : FeedClips::fiveSeconds());
        p->play();
        RHKlippetPlayerManager::stopPlayers();
        if (row == 1) {
            for (const auto& pl : {a, b})
                for (const auto& o : pl->playerObjects()) players.push_back(o->player.get());
        }
    }
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(players.size(), 4u);
    std::vector<const Player*> now;
    for (const auto& pl : {a, b})
        for (const auto& o : pl->playerObjects()) now.push_back(o->player.get());
    EXPECT_EQ(now, players);
}

}  // namespace
}  // namespace rh::test

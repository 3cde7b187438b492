// The main run loop on the virtual clock: posts, delayed posts, timers, modes, weak posts.
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rh {
namespace {

using Log = std::vector<std::pair<std::string, double>>;

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { RunLoop::resetMainForTesting(true); }
    RunLoop& loop() { return RunLoop::main(); }
    // Records the name and the loop's time when called.
    auto recorder(std::string name) {
        return [this, name](auto&&...) { log.emplace_back(name, loop().now()); };
    }
    Log log;
};

TEST_F(RunLoopTest, TimersFireInTimeOrderEachAtItsOwnTime) {
    auto late = Timer::scheduled(5, false, recorder("five"));
    auto early = Timer::scheduled(1, false, recorder("one"));
    auto middle = Timer::scheduled(3, false, recorder("three"), TimerModes::Common);
    auto tie = Timer::scheduled(3, false, recorder("three-b"));
    auto every2 = Timer::scheduled(2, true, recorder("every2"));

    loop().advance(6);

    const Log expected{{"one", 1},   {"every2", 2}, {"three", 3}, {"three-b", 3},
                       {"every2", 4}, {"five", 5},  {"every2", 6}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(loop().now(), 6);
    EXPECT_FALSE(early->isValid());  // one-shot timers invalidate themselves
    EXPECT_TRUE(every2->isValid());
    EXPECT_EQ(every2->fireTime(), 8);
    every2->invalidate();
}

TEST_F(RunLoopTest, WorkPostedByAFiringRunsAtThatTimeBeforeTheClockMoves) {
    auto poll = Timer::scheduled(90, true, [&](Timer&) {
        log.emplace_back("poll", loop().now());
        loop().post(recorder("posted"));
        loop().postAfter(1, recorder("after"));
    });
    loop().advance(270);
    const Log expected{{"poll", 90},  {"posted", 90},  {"after", 91}, {"poll", 180},
                       {"posted", 180}, {"after", 181}, {"poll", 270}, {"posted", 270}};
    EXPECT_EQ(log, expected);
    loop().advance(1);
    EXPECT_EQ(log.back(), (std::pair<std::string, double>("after", 271)));
    poll->invalidate();
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFiresAndReleasesItsBlock) {
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> watch = target;
    auto timer = Timer::scheduled(10, true, [target](Timer&) { ++*target; });
    target.reset();
    loop().advance(10);
    EXPECT_EQ(*watch.lock(), 1);

    timer->invalidate();
    EXPECT_TRUE(watch.expired());  // the block (and what it holds) is gone at once
    EXPECT_FALSE(timer->isValid());
    loop().advance(100);
    timer->fire();  // a no-op on an invalid timer
    timer->invalidate();  // twice is harmless
    EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, TimerInvalidatedInsideItsOwnFiringStopsAfterIt) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    int fired = 0;
    std::weak_ptr<Timer> weakTimer = Timer::scheduled(1, true, [&fired, held](Timer& t) {
        if (++fired == 2) t.invalidate();
    });
    held.reset();
    loop().advance(10);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(weakTimer.expired());  // the loop let go of it
}

TEST_F(RunLoopTest, OneShotTimerReleasesItsBlockAfterFiring) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto timer = Timer::scheduled(1, false, [held](Timer&) { ++*held; });
    held.reset();
    loop().advance(1);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopTest, ManualFireOfOneShotTimerInvalidatesIt) {
    int fired = 0;
    auto oneShot = Timer::scheduled(5, false, [&](Timer&) { ++fired; });
    auto repeating = Timer::scheduled(5, true, [&](Timer&) { ++fired; });
    oneShot->fire();
    repeating->fire();
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_TRUE(repeating->isValid());
    loop().advance(5);
    EXPECT_EQ(fired, 3);  // only the repeating one, on its own schedule
    repeating->invalidate();
}

TEST_F(RunLoopTest, TimerModesAgainstLoopModes) {
    struct Case {
        TimerModes timerModes;
        RunLoopMode loopMode;
        bool fires;
    };
    const Case cases[] = {
        {TimerModes::Default, RunLoopMode::Default, true},
        {TimerModes::Default, RunLoopMode::Tracking, false},
        {TimerModes::Common, RunLoopMode::Default, true},
        {TimerModes::Common, RunLoopMode::Tracking, true},
    };
    for (const auto& c : cases) {
        RunLoop::resetMainForTesting(true);
        int fired = 0;
        loop().setMode(c.loopMode);
        auto timer = Timer::scheduled(1, true, [&](Timer&) { ++fired; }, c.timerModes);
        bool posted = false;
        loop().post([&] { posted = true; });
        loop().advance(3.5);
        EXPECT_EQ(fired, c.fires ? 3 : 0) << static_cast<int>(c.timerModes) << "/" << static_cast<int>(c.loopMode);
        EXPECT_TRUE(posted);  // posted tasks run in every mode
        timer->invalidate();
    }
}

TEST_F(RunLoopTest, DefaultTimerHeldDuringTrackingFiresOnceWhenTrackingEnds) {
    int fired = 0;
    auto timer = Timer::scheduled(1, true, [&](Timer&) { ++fired; });
    bool delayed = false;
    loop().postAfter(2, [&] { delayed = true; });
    loop().setMode(RunLoopMode::Tracking);
    loop().advance(5.5);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(delayed);  // delayed posts are not timers: they run in every mode

    loop().setMode(RunLoopMode::Default);
    loop().runUntilIdle();
    EXPECT_EQ(fired, 1);  // the missed firings collapse into one
    EXPECT_EQ(timer->fireTime(), 6);  // and the schedule keeps its phase
    loop().advance(0.5);
    EXPECT_EQ(fired, 2);
    timer->invalidate();
}

TEST_F(RunLoopTest, PostIsNeverInlineAndRunsInOrder) {
    std::vector<int> order;
    loop().post([&] {
        order.push_back(1);
        loop().post([&] { order.push_back(3); });
        order.push_back(2);  // the nested post did not run inside this task
    });
    loop().post([&] { order.push_back(4); });  // queued before the nested post
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(loop().runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(loop().now(), 0);  // running until idle never moves a virtual clock
}

// The loop's queue reuses its slots and grows while tasks run: posting order must hold when a task
// posts hundreds more and turns the loop itself, and every task's captures must be released once.
TEST_F(RunLoopTest, PostingOrderHoldsAcrossGrowthAndNestedTurns) {
    std::vector<int> order;
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < 100; ++i) {
        if (i == 10) {
            loop().post([&, held] {
                order.push_back(10);
                for (int j = 100; j < 400; ++j) loop().post([&order, j] { order.push_back(j); });
                loop().runUntilIdle();  // runs what this turn took first, then the new posts
            });
        } else if (i % 2 == 0) {
            loop().post([&order, i] { order.push_back(i); });
        } else {
            loop().post([&order, i, held] { order.push_back(i); });
        }
    }
    EXPECT_EQ(held.use_count(), 52);  // ours, the 50 odd tasks and the nesting one
    loop().runUntilIdle();
    std::vector<int> expected(400);
    for (int i = 0; i < 400; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(held.use_count(), 1);
    // A second burst after the first reuses the slots the same way.
    order.clear();
    for (int i = 0; i < 50; ++i) loop().post([&order, i] { order.push_back(i); });
    EXPECT_EQ(loop().runUntilIdle(), 50u);
    EXPECT_EQ(order.size(), 50u);
    EXPECT_EQ(order.back(), 49);
}

TEST_F(RunLoopTest, PostAfterRunsByDueTimeThenPostingOrder) {
    loop().postAfter(0.5, recorder("half"));
    loop().postAfter(0.1, recorder("tenth-a"));
    loop().postAfter(0.1, recorder("tenth-b"));
    loop().postAfter(-3, recorder("negative"));  // treated as 0
    loop().post(recorder("now"));
    loop().advance(0.3);
    const Log expected{{"now", 0}, {"negative", 0}, {"tenth-a", 0.1}, {"tenth-b", 0.1}};
    EXPECT_EQ(log, expected);
    loop().advance(0.2);
    EXPECT_EQ(log.back(), (std::pair<std::string, double>("half", 0.5)));
    EXPECT_EQ(log.size(), 5u);
}

TEST_F(RunLoopTest, WeakPostIsDroppedOnceTheTargetIsGone) {
    struct Screen {
        int refreshed = 0;
    };
    auto alive = std::make_shared<Screen>();
    auto doomed = std::make_shared<Screen>();
    int doomedCalls = 0;
    loop().post(alive, [](Screen& s) { ++s.refreshed; });
    loop().post(std::weak_ptr<Screen>(doomed), [&](Screen&) { ++doomedCalls; });
    mainQueue().post(doomed, [&](Screen&) { ++doomedCalls; });
    doomed.reset();
    loop().runUntilIdle();
    EXPECT_EQ(alive->refreshed, 1);
    EXPECT_EQ(doomedCalls, 0);
}

TEST_F(RunLoopTest, LifetimeGuardDropsTasksOfADestroyedOwner) {
    int calls = 0;
    auto guard = std::make_unique<LifetimeGuard>();
    loop().post(guard->wrap([&] { ++calls; }));
    loop().post(guard->wrap([&] { ++calls; }));
    loop().runUntilIdle();
    loop().post(guard->wrap([&] { ++calls; }));
    guard.reset();
    loop().runUntilIdle();
    EXPECT_EQ(calls, 2);
}

TEST_F(RunLoopTest, ResettingTheMainLoopDropsItsWorkAndTimers) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    loop().post([held, &ran] { ran = true; });
    auto timer = Timer::scheduled(1, true, [held](Timer&) {});
    held.reset();
    RunLoop& old = loop();

    RunLoop::resetMainForTesting(true);
    EXPECT_NE(&old, &loop());
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(timer->isValid());
    old.post([&] { ran = true; });  // a replaced loop drops what reaches it late
    loop().advance(2);
    EXPECT_FALSE(ran);
}

TEST_F(RunLoopTest, DestroyingALoopInvalidatesItsTimersAndDropsItsTasks) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::shared_ptr<Timer> timer;
    {
        RunLoop own(std::make_shared<VirtualClock>());
        own.post([held] {});
        timer = Timer::scheduled(own, 1, true, [held](Timer&) {});
        own.postAfter(1, [held] {});
        held.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(timer->isValid());
    timer->invalidate();  // safe after the loop is gone
}

TEST_F(RunLoopTest, ALoopDestroyedByItsOwnTaskStopsTurning) {
    auto own = std::make_unique<RunLoop>(std::make_shared<VirtualClock>());
    RunLoop* raw = own.get();
    bool later = false;
    raw->post([&] { own.reset(); });
    raw->post([&] { later = true; });
    raw->runUntilIdle();
    EXPECT_FALSE(later);  // dropped with the loop, not run against freed memory
}

TEST_F(RunLoopTest, CurrentLoopAndMainThread) {
    EXPECT_TRUE(isMainThread());
    EXPECT_EQ(RunLoop::current(), &loop());
    EXPECT_TRUE(loop().isCurrent());
    EXPECT_TRUE(mainQueue().isCurrent());
    EXPECT_TRUE(loop().isVirtual());
    bool otherIsMain = true;
    RunLoop* otherCurrent = &loop();
    std::thread([&] {
        otherIsMain = isMainThread();
        otherCurrent = RunLoop::current();
    }).join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_EQ(otherCurrent, nullptr);
}

TEST_F(RunLoopTest, SyncOnItsOwnThreadRunsInline) {
    int value = 0;
    loop().sync([&] { value = 1; });
    mainQueue().sync([&] { value += 1; });
    EXPECT_EQ(value, 2);
}

TEST_F(RunLoopTest, MisuseIsReportedAsProgrammingError) {
    RunLoop real;  // real clock
    EXPECT_THROW(real.advance(1), std::logic_error);
    RunLoop claimed(std::make_shared<VirtualClock>());
    claimed.runUntilIdle();  // now owned by this thread
    bool threw = false;
    std::thread([&] {
        try {
            claimed.runUntilIdle();
        } catch (const std::logic_error&) {
            threw = true;
        }
    }).join();
    EXPECT_TRUE(threw);
}

TEST_F(RunLoopTest, RealClockLoopRunsDelayedWorkAndStops) {
    RunLoop::resetMainForTesting(false);
    EXPECT_FALSE(loop().isVirtual());
    bool delayed = false;
    int ticks = 0;
    loop().postAfter(0.01, [&] { delayed = true; });
    auto timer = Timer::scheduled(0.005, true, [&](Timer& t) {
        if (++ticks == 3) t.invalidate();
    });
    EXPECT_TRUE(loop().runUntil([&] { return delayed && ticks == 3; }, 30));

    loop().post([&] { loop().stop(); });
    loop().run();  // returns once the posted stop ran
    loop().stop();  // a stop with no run in progress ends the next run after one turn
    bool ran = false;
    loop().post([&] { ran = true; });
    loop().run();
    EXPECT_TRUE(ran);
}

TEST_F(RunLoopTest, RunUntilGivesUpAfterItsTimeout) {
    EXPECT_FALSE(loop().runUntil([] { return false; }, 0.02));
    EXPECT_TRUE(loop().runUntil([] { return true; }, 0));
}

}  // namespace
}  // namespace rh

/*
 * Checks timers that hold their target weakly, so a running timer doesn't keep its target alive.
 * Each test schedules on the main run loop and moves time forward with advance instead of
 * sleeping, which makes the firing times exact. Ticker records those times and serves as the
 * target.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/RHWeakTimer.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class WeakTimerTest : public test::TestHomeTest {
protected:
    // A fresh loop per test, so times count from zero and no timer is left over from the test
    // before.
    void SetUp() override { RunLoop::resetMainForTesting(true); }
};

struct Ticker {
    std::vector<double> firedAt;
    void tick(Timer& timer) { firedAt.push_back(timer.fireTime()); }
};

TEST_F(WeakTimerTest, RepeatingTimerCallsTheLiveTargetAndStopsOnceItIsGone) {
    auto ticker = std::make_shared<Ticker>();
    std::weak_ptr<Ticker> watch = ticker;
    auto timer = TimerWeakTarget::scheduledTimerWithTimeInterval(0.5, std::weak_ptr<Ticker>(ticker), &Ticker::tick,
                                                                 true);
    // Reaches 0.5, 1.0 and 1.5; the next firing at 2.0 is still ahead.
    RunLoop::main().advance(1.6);
    EXPECT_EQ(ticker->firedAt, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_TRUE(timer->isValid());

    ticker.reset();  // the timer does not keep its target alive
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(timer->isValid());
    // Moves from 1.6 to 2.1 and so passes the firing due at 2.0. Losing the target alone doesn't
    // invalidate the timer.
    RunLoop::main().advance(0.5);  // the next firing finds the target gone and stops the timer
    EXPECT_FALSE(timer->isValid());
}

TEST_F(WeakTimerTest, OneShotAndInvalidatedTimers) {
    auto ticker = std::make_shared<Ticker>();
    int calls = 0;
    // Naming the template argument lets the shared pointer and the lambda convert to the parameter
    // types, which template deduction would not do.
    auto once = TimerWeakTarget::scheduledTimerWithTimeInterval<Ticker>(
        5.0, ticker, [&calls](Ticker&, Timer&) { ++calls; }, false);
    auto stopped = TimerWeakTarget::scheduledTimerWithTimeInterval(1.0, std::weak_ptr<Ticker>(ticker),
                                                                   &Ticker::tick, true);
    stopped->invalidate();
    // Stops just short of the one-shot at 5.0. The invalidated timer would have fired four times
    // by now.
    RunLoop::main().advance(4.9);
    EXPECT_EQ(calls, 0);
    RunLoop::main().advance(10);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(once->isValid());
    EXPECT_TRUE(ticker->firedAt.empty());
}

TEST_F(WeakTimerTest, CommonModesFireWhileTrackingDefaultDoNot) {
    auto ticker = std::make_shared<Ticker>();
    int common = 0;
    auto a = TimerWeakTarget::scheduledTimerOnLoop<Ticker>(
        RunLoop::main(), 1.0, ticker, [&common](Ticker&, Timer&) { ++common; }, true, TimerModes::Common);
    auto b = TimerWeakTarget::scheduledTimerOnLoop(RunLoop::main(), 1.0, std::weak_ptr<Ticker>(ticker),
                                                   &Ticker::tick, true);
    RunLoop::main().setMode(RunLoopMode::Tracking);
    RunLoop::main().advance(2.5);
    // Firings at 1.0 and 2.0 fall within the 2.5.
    EXPECT_EQ(common, 2);
    EXPECT_TRUE(ticker->firedAt.empty());
    RunLoop::main().setMode(RunLoopMode::Default);
    // Back in the default mode, the firings missed at 1.0 and 2.0 are delivered as one.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(ticker->firedAt.size(), 1u);  // missed firings collapse into one
}

}  // namespace
}  // namespace rh

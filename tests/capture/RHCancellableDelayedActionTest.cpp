// The capture screen's delayed recorder start: run once after its delay unless cancelled first,
// including a cancel that comes after the timer fired but before the dispatched run.
#include "CaptureTestSupport.h"
#include "capture/RHCancellableDelayedAction.h"

namespace rh {
namespace {

class CancellableDelayedActionTest : public test::CaptureWidgetTest {};

TEST_F(CancellableDelayedActionTest, RunsOnceUnlessCancelledBeforeItRuns) {
    enum class Step { Fire, Cancel };
    const struct {
        const char* name;
        std::vector<Step> steps;
        int runs;
    } cases[] = {
        {"fired", {Step::Fire}, 1},
        {"fired twice", {Step::Fire, Step::Fire}, 1},
        {"cancelled before the timer", {Step::Cancel, Step::Fire}, 0},
        // The finger lifts between the timer firing and the posted start.
        {"cancelled after the timer fired", {Step::Fire, Step::Cancel}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        auto handle = RHCancellableDelayedAction::schedule(60, [&runs] { ++runs; });
        EXPECT_TRUE(handle->isPending());
        for (Step step : c.steps) {
            if (step == Step::Fire) {
                handle->call(false);  // what the timer does
            } else {
                handle->cancel();
            }
        }
        runTurn();
        EXPECT_EQ(runs, c.runs);
        EXPECT_FALSE(handle->isPending());
    }
}

TEST_F(CancellableDelayedActionTest, TheTimerRunsTheActionAndAGoneHandleIsNotCalled) {
    int runs = 0;
    std::weak_ptr<RHCancellableDelayedAction> weak = RHCancellableDelayedAction::schedule(0, [&runs] { ++runs; });
    EXPECT_FALSE(weak.expired());  // it keeps itself until called
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return runs > 0; }, 10));
    runTurn();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace rh

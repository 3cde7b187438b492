// The capture progress bar fed from two threads: every update runs on the main queue, in the order
// it was posted.
#include <thread>

#include "CaptureTestSupport.h"
#include "capture/RHCaptureProgressBar.h"
#include "platform/dispatch/Queues.h"

namespace rh {
namespace {

class CaptureProgressBarConcurrencyTest : public test::CaptureWidgetTest {};

TEST_F(CaptureProgressBarConcurrencyTest, UpdatesFromTwoThreadsApplyInPostingOrder) {
    auto bar = std::make_shared<RHCaptureProgressBar>(Rect(0, 0, 100, 4));
    constexpr int kSteps = 200;
    // Each thread hands the next one the turn, so the posting order is known: progress, marks,
    // progress, marks...
    Semaphore progressTurn(1), marksTurn(0);
    std::thread progress([&] {
        for (int i = 1; i <= kSteps; ++i) {
            progressTurn.wait();
            bar->setProgress(float(i) / kSteps);
            marksTurn.signal();
        }
    });
    std::thread marks([&] {
        for (int i = 1; i <= kSteps; ++i) {
            marksTurn.wait();
            bar->setHistoryPercents(std::vector<double>(size_t(i % 5), double(i) / kSteps));
            progressTurn.signal();
        }
    });
    progress.join();
    marks.join();
    runTurn();
    EXPECT_FLOAT_EQ(bar->progress(), 1.0f);
    EXPECT_EQ(bar->progressIndicator()->frame().width(), 100);
    // The last marks update posted (i = 200: none) is the one that stands.
    EXPECT_TRUE(bar->historyPercents().empty());
    for (const auto& mark : bar->progressIndicator()->subviews()) EXPECT_TRUE(mark->isHidden());
    EXPECT_EQ(bar->progressIndicator()->subviews().size(), 4u);
}

}  // namespace
}  // namespace rh

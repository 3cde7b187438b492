// The picture view's render queue: a newer picture cancels the renders still waiting, so of three
// pictures given in a row the running first and the last are drawn.
#include <mutex>

#include "CaptureTestSupport.h"
#include "capture/RHFilterPreviewViews.h"
#include "platform/dispatch/Queues.h"

namespace rh {
namespace {

class CoreImageViewConcurrencyTest : public test::CaptureWidgetTest {};

FilterImage pictureOfWidth(int width) { return FilterImage::withBitmap(Bitmap(width, 10, Color::white())); }

TEST_F(CoreImageViewConcurrencyTest, ThreePicturesInARowDrawTheFirstAndTheLast) {
    auto view = std::make_shared<RHCoreImageView>(Rect(0, 0, 32, 48));
    std::mutex mu;
    std::vector<double> drawnWidths;
    Semaphore firstStarted(0), release(0);
    view->setDrawObserverForTesting([&](const FilterImage& picture) {
        bool first = false;
        {
            std::lock_guard lock(mu);
            drawnWidths.push_back(picture.extent().width());
            first = drawnWidths.size() == 1;
        }
        if (first) {
            firstStarted.signal();
            release.wait();  // holds the render queue until the others are queued
        }
    });
    view->setCoreImage(pictureOfWidth(10));
    firstStarted.wait();
    view->setCoreImage(pictureOfWidth(20));
    view->setCoreImage(pictureOfWidth(30));
    release.signal();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return view->drawCount() == 2; }));
    RunLoop::main().runUntil([] { return false; }, 0.1);  // a third draw would show up here
    std::vector<double> drawn;
    {
        std::lock_guard lock(mu);  // never held while calling the view, which draws under its own lock
        drawn = drawnWidths;
    }
    EXPECT_EQ(drawn, (std::vector<double>{10, 30}));
    EXPECT_EQ(view->drawCount(), 2u);
    EXPECT_EQ(view->coreImage().extent().width(), 30);
}

}  // namespace
}  // namespace rh

// The feeds coach mark through the tutorial presenter: its background by the system's settings and
// the swipe-up dismissal.
#include "FeedCellSupport.h"
#include "feed/RHFeedsCoachMarkViewController.h"
#include "platform/foundation/Device.h"
#include "widgets/ScreenHelpers.h"

namespace rh::test {
namespace {

// Presents the coach mark over a bare host controller and checks which background it holds and how
// it leaves. SetUp puts the host in the window, and each test gets its mark through present(),
// which goes by way of showFeedsTutorialWithCompletion. From there the driver's clock does the
// rest: dismissal is animated, so its results are read only after time has been advanced. Device
// settings and the storyboard registration are shared by the whole process and are put back on
// both sides of a test.
class FeedsCoachMarkTest : public FeedCellTest {
protected:
    // The base goes first because window_ and driver_ come from it. The old registration is
    // dropped before registerScene() adds the scene afresh.
    void SetUp() override {
        FeedCellTest::SetUp();
        Device::resetForTesting();
        Device::setScreen(Size(320, 568), 2);
        Storyboard::unregisterStoryboard(kCoachMarkStoryboard);
        RHFeedsCoachMarkViewController::registerScene();
        host_ = std::make_shared<ViewController>();
        window_->setRootViewController(host_);
        driver_->settle();
    }
    void TearDown() override {
        host_.reset();
        Storyboard::unregisterStoryboard(kCoachMarkStoryboard);
        Device::resetForTesting();
        FeedCellTest::TearDown();
    }
    // Gives a null pointer when the presenter returns another type, so callers assert the result
    // before using it.
    std::shared_ptr<RHFeedsCoachMarkViewController> present(std::function<void()> done,
                                                           std::shared_ptr<View> background = nullptr) {
        auto mark = std::dynamic_pointer_cast<RHFeedsCoachMarkViewController>(
            showFeedsTutorialWithCompletion(*host_, std::move(done), std::move(background)));
        driver_->advance(0.5);
        return mark;
    }
    std::shared_ptr<ViewController> host_;
};

TEST_F(FeedsCoachMarkTest, BackgroundBySystemSettings) {
    struct Case {
        std::string version;
        bool reduceTransparency;
        bool blurred;
    } cases[] = {{"9.0", false, true}, {"9.0", true, false}, {"7.1", false, false}};
    // Only 9.0 with transparency allowed gets the blur; 7.1 goes without it even though
    // transparency is not reduced.
    for (const auto& c : cases) {
        Device::setSystemVersion(c.version);
        Device::setReduceTransparencyEnabled(c.reduceTransparency);
        auto mark = present(nullptr);
        ASSERT_TRUE(mark);
        auto blur = std::dynamic_pointer_cast<VisualEffectView>(mark->heldBackgroundView());
        EXPECT_EQ(bool(blur), c.blurred) << c.version << " " << c.reduceTransparency;
        if (blur) { EXPECT_EQ(mark->view()->subviews().front(), blur) << "the blur is the lowest view"; }
        // Each mark leaves before the next case, so the host holds one at a time.
        mark->pressToDismiss();
        driver_->advance(1.0);
    }
    // The last case left transparency allowed, so with 9.0 a blur would be due if no view were
    // given.
    Device::setSystemVersion("9.0");
    auto given = std::make_shared<View>(Rect(0, 0, 10, 10));
    auto mark = present(nullptr, given);
    EXPECT_EQ(mark->heldBackgroundView(), given) << "a given background is used as it is";
    EXPECT_EQ(mark->view()->subviews().front(), given);
    EXPECT_DOUBLE_EQ(given->frame().width(), 10);
}

TEST_F(FeedsCoachMarkTest, SwipeUpSpringsAwayThenCompletesOnce) {
    int completed = 0;
    auto mark = present([&] { ++completed; });
    ASSERT_TRUE(mark);
    auto view = mark->view();
    ASSERT_EQ(view->superview(), host_->view().get());
    ASSERT_TRUE(driver_->swipe(*view, SwipeUp).ok());
    mark->pressToDismiss();  // a second request while leaving changes nothing
    // 0.2 s is still inside the animation; 0.7 s in all is past its end, and two dismissals give
    // one completion.
    driver_->advance(0.2);
    EXPECT_EQ(completed, 0);
    driver_->advance(0.5);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_DOUBLE_EQ(view->alpha(), 0);
    // The view ends exactly its own height above the host: one 568 high would stop at y = -568.
    EXPECT_DOUBLE_EQ(view->frame().y(), -view->frame().height());
    EXPECT_EQ(mark->parentViewController(), nullptr);

    auto bare = present(nullptr);
    bare->pressToDismiss();
    driver_->advance(1.0);
    EXPECT_EQ(bare->view()->superview(), nullptr) << "without a completion it is still removed";
}

}  // namespace
}  // namespace rh::test

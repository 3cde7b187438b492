/*
 * Checks the UI helpers on real views and controllers, with a clock the tests move by hand.
 * Calling advance() on the main run loop lets delayed work and animations come due, so a
 * five-second recovery is tested without waiting, and runUntilIdle() lets queued work finish
 * before a result is read. Most of the state is local to a test, but the animation observer and
 * the launch-screen predicate are set through global functions and must be cleared between tests.
 * The last test leaves the run loop aside and uses real threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationObserver.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "widgets/UIHelpers.h"

namespace rh {
namespace {

class UIHelpersTest : public test::TestHomeTest {
protected:
    // Neither hook belongs to an object of the test, so one left installed would go on acting in
    // the tests that follow in the same process.
    void TearDown() override {
        setAnimationsEnabledObserver(nullptr);
        RHUIUtils::setLaunchScreenTest(nullptr);
    }
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 568));
};

// Adds nothing to its base; it is a type of its own so that a dynamic_cast can tell it from other
// controllers.
class LaunchScreen : public ViewController {};

TEST_F(UIHelpersTest, AlertsWithDefaultTexts) {
    window_->makeKeyAndVisible();
    showAlertWithTitle(std::nullopt, std::nullopt);
    auto alert = AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Oops");
    EXPECT_EQ(alert->message(), "Unknown Error");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"got it"});
    // The first alert has not been dismissed, so this also checks that topAlert() gives the newest
    // one.
    showAlertWithTitle("T", "M", "Fine");
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"Fine"});
}

TEST_F(UIHelpersTest, TopMostController) {
    // The lambda returns the cast pointer itself: non-null means "this is the launch screen", null
    // means an ordinary controller.
    RHUIUtils::setLaunchScreenTest([](const ViewController& c) { return dynamic_cast<const LaunchScreen*>(&c); });
    auto launch = std::make_shared<LaunchScreen>();
    window_->setRootViewController(launch);
    window_->makeKeyAndVisible();
    RunLoop::main().runUntilIdle();
    // A launch screen with nothing presented over it does not count as a top controller, so
    // callers must be ready for null.
    EXPECT_EQ(RHUIUtils::topMostController(), nullptr);

    auto tabs = std::make_shared<TabBarController>();
    auto first = std::make_shared<ViewController>();
    auto second = std::make_shared<ViewController>();
    tabs->setViewControllers({first, second});
    // Selecting the second tab makes the check below fail for a lookup that merely takes the first
    // child or stops at the tab bar controller.
    tabs->setSelectedIndex(1);
    launch->presentViewController(tabs, false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(RHUIUtils::topMostController(), second.get());

    auto sheet = std::make_shared<ViewController>();
    // A presented controller wins over the selected tab beneath it.
    tabs->presentViewController(sheet, false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(RHUIUtils::topMostController(), sheet.get());
}

TEST_F(UIHelpersTest, DisableAndRecoverGuardsDoubleTaps) {
    auto button = std::make_shared<View>(Rect(0, 0, 10, 10));
    RHUIUtils::disableAndRecover(button);
    EXPECT_FALSE(button->isUserInteractionEnabled());
    RunLoop::main().advance(0.5);
    EXPECT_FALSE(button->isUserInteractionEnabled());  // a second tap now does nothing
    // Now 1.1 s after the call. Together with the check at 0.5 s this places the recovery between
    // those two moments.
    RunLoop::main().advance(0.6);
    EXPECT_TRUE(button->isUserInteractionEnabled());
    // A freed view is not kept alive by the guard.
    auto gone = std::make_shared<View>();
    std::weak_ptr<View> weak = gone;
    RHUIUtils::disableAndRecover(gone);
    gone.reset();
    EXPECT_TRUE(weak.expired());
    // Runs past the recovery time with the view already destroyed, so the pending work has to cope
    // with a view that is gone.
    RunLoop::main().advance(1.1);
}

TEST_F(UIHelpersTest, AnimationsLeftOffComeBackAfterFiveSeconds) {
    installAnimationRecovery();
    View::setAnimationsEnabled(false);
    // The steps add up from the first switch-off: 3 s here, 4.9 s after the next advance (still
    // off), 5.1 s after the last (on again). Had the second switch-off restarted the timer,
    // recovery would come at 8 s and the check at 5.1 s would fail.
    RunLoop::main().advance(3);
    View::setAnimationsEnabled(false);  // the pending timer stays
    RunLoop::main().advance(1.9);
    EXPECT_FALSE(View::areAnimationsEnabled());
    RunLoop::main().advance(0.2);
    EXPECT_TRUE(View::areAnimationsEnabled());
    EXPECT_FALSE(isAnimationRecoveryPending());

    View::setAnimationsEnabled(false);
    EXPECT_TRUE(isAnimationRecoveryPending());
    View::setAnimationsEnabled(true);  // cancels the recovery
    EXPECT_FALSE(isAnimationRecoveryPending());
    View::setAnimationsEnabled(false);
    RunLoop::main().advance(4);
    View::setAnimationsEnabled(true);
    View::setAnimationsEnabled(false);  // arms a new one: 5 s from now
    // Eight seconds after the first switch-off of this round, but four after the latest. A
    // cancelled timer that survived would have fired at 5 s, one second into this advance, and
    // turned animations on too early.
    RunLoop::main().advance(4);
    EXPECT_FALSE(View::areAnimationsEnabled());
    RunLoop::main().advance(1.1);
    EXPECT_TRUE(View::areAnimationsEnabled());
}

TEST_F(UIHelpersTest, FramesFadesAndParents) {
    window_->makeKeyAndVisible();
    auto view = std::make_shared<View>(Rect(10, 20, 30.2, 40.5));
    window_->addSubview(view);
    // Fractional sizes go up to the next whole point: 30.2 becomes 31 and 40.5 becomes 41. The
    // origin is whole already and stays.
    adjustHalfPixel(*view);
    EXPECT_EQ(view->frame(), Rect(10, 20, 31, 41));
    resetOriginXByOffset(*view, 5);
    resetHeight(*view, 10);
    // The centre is set after the height because the top edge follows from both: 100 - 10 / 2 =
    // 95. With the earlier height of 41 it would be 79.5.
    resetCenterY(*view, 100);
    EXPECT_EQ(view->frame(), Rect(15, 95, 31, 10));

    bool faded = false;
    fadeIn(*view, [&] { faded = true; });
    EXPECT_FALSE(view->isUserInteractionEnabled());
    // The model alpha has its final value at once, so it cannot tell whether the fade is still
    // running; the completion and the restored interaction can.
    EXPECT_DOUBLE_EQ(view->alpha(), 1);
    RunLoop::main().advance(0.25);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(faded);
    EXPECT_TRUE(view->isUserInteractionEnabled());

    auto table = std::make_shared<TableView>(Rect(0, 0, 100, 100));
    auto inner = std::make_shared<View>();
    auto leaf = std::make_shared<View>();
    table->addSubview(inner);
    inner->addSubview(leaf);
    EXPECT_EQ(RHUIUtils::parentTableView(*leaf), table.get());
    // The search starts above the view it is given, so a table is not its own parent.
    EXPECT_EQ(RHUIUtils::parentTableView(*table), nullptr);
}

// The pop-over grows on the cubic curve through (0.5, 1.5) and (1.0, 1.0): at the curve's parameter
// 0.5 it stands at x = 0.6875 of the time and y = 1.0625 of full size (past it), and it ends at full
// size when the half second is over, where the completion runs.
TEST_F(UIHelpersTest, PopOverFollowsItsCubicCurve) {
    window_->makeKeyAndVisible();
    auto bubble = std::make_shared<View>(Rect(10, 10, 80, 40));
    window_->addSubview(bubble);
    int done = 0;
    popOver(*bubble, [&] { ++done; });
    // Reads the presentation layer, which holds the value being shown in mid-animation; "a" is the
    // transform's horizontal scale.
    auto scaleNow = [&] { return bubble->layer().presentation().transform.a; };
    EXPECT_NEAR(scaleNow(), 0, 1e-9);
    // At parameter 0.5 the four Bezier weights are 0.125, 0.375, 0.375 and 0.125. Time is 0.375 *
    // 0.5 + 0.375 * 1 + 0.125 = 0.6875, and scale is 0.375 * 1.5 + 0.375 * 1 + 0.125 = 1.0625.
    RunLoop::main().advance(0.6875 * kPopOverDuration);
    EXPECT_NEAR(scaleNow(), 1.0625, 1e-4);
    EXPECT_EQ(done, 0);
    // The rest of the duration plus 10 ms, so that rounding cannot leave the animation just short
    // of its end.
    RunLoop::main().advance(0.3125 * kPopOverDuration + 0.01);
    RunLoop::main().runUntilIdle();
    EXPECT_NEAR(scaleNow(), 1, 1e-9);
    EXPECT_EQ(done, 1);

    // The curve itself: named curves and control points alike, clamped at the ends.
    auto curve = TimingFunction::withControlPoints(0.5, 1.5, 1.0, 1.0);
    EXPECT_EQ(curve.apply(0), 0);
    EXPECT_EQ(curve.apply(1), 1);
    EXPECT_EQ(curve.apply(2), 1);
    EXPECT_NEAR(curve.apply(0.6875), 1.0625, 1e-6);
    // With control points (0, 0) and (1, 1), x and y are the same polynomial of the parameter, so
    // the output equals the input.
    EXPECT_NEAR(TimingFunction::withControlPoints(0, 0, 1, 1).apply(0.3), 0.3, 1e-6) << "a straight line";
    EXPECT_EQ(TimingFunction::named(TimingCurve::EaseOut).apply(0.4), applyTimingCurve(TimingCurve::EaseOut, 0.4));
}

TEST_F(UIHelpersTest, HideByHeightRemembersTheSizeApart) {
    auto container = std::make_shared<View>(Rect(0, 0, 100, 200));
    auto view = std::make_shared<View>(Rect(0, 0, 100, 44));
    container->addSubview(view);
    view->setAlpha(0.5);
    hideByHeight(view, true);
    EXPECT_TRUE(view->isHidden());
    auto c = constraintForAttribute(view, LayoutAttribute::Height);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->constant(), 0);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.5);  // the alpha is no store for the size
    // A repeated hide must not store the current height again: that is 0 by now, and the next call
    // would bring back 0 instead of 44.
    hideByHeight(view, true);              // already hidden: nothing
    hideByHeight(view, false);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(c->constant(), 44);
    // Showing sets full opacity; it does not return to the 0.5 from before.
    EXPECT_DOUBLE_EQ(view->alpha(), 1.0);
    // NaN stands for "no such constraint", which keeps it apart from a real constant of 0.
    EXPECT_TRUE(std::isnan(constraintConstantForAttribute(view, LayoutAttribute::Width)));
    // False means there was no width constraint to change. The call still leaves one behind, which
    // is why the next call returns true.
    EXPECT_FALSE(setConstraintConstant(view, 30, LayoutAttribute::Width));
    EXPECT_TRUE(setConstraintConstant(view, 31, LayoutAttribute::Width));
    EXPECT_EQ(constraintConstantForAttribute(view, LayoutAttribute::Width), 31);
}

TEST_F(UIHelpersTest, DeviceFactsAndScreenPictures) {
    struct Case {
        const char* code;
        const char* name;
    };
    // The last code is not in the table of names, so it comes back inside a fallback text instead
    // of failing.
    for (auto c : {Case{"x86_64", "Simulator"}, Case{"i386", "Simulator"}, Case{"iPhone6,2", "iPhone 5S (Global)"},
                   Case{"iPad4,5", "iPad Mini Retina (WiFi+CDMA)"}, Case{"iPhone7,2", "(internal code) iPhone7,2"}})
        EXPECT_EQ(deviceStringForCode(c.code), c.name);
    Device::setModelCode("x86_64");
    EXPECT_EQ(deviceString(), "Simulator");
    Device::setScreen(Size(320, 568), 2);
    EXPECT_EQ(imageFileNameForScreen("tour"), "tour_568@2x.png");
    Device::setScreen(Size(320, 480), 2);
    EXPECT_EQ(imageFileNameForScreen("tour"), "tour_480@2x.png");
    // A height of 667 falls back to the 480 picture, and a scale of 3 gets no "@2x" suffix.
    Device::setScreen(Size(375, 667), 3);
    EXPECT_EQ(imageFileNameForScreen("tour"), "tour_480.png");
    EXPECT_EQ(URLForImageNamed("no_such_picture"), std::nullopt);
}

TEST_F(UIHelpersTest, CellUserDataFromSeveralThreads) {
    auto cell = std::make_shared<UserDataCollectionViewCell>();
    // Atomic because the observer may run on several of the setting threads at once.
    std::atomic<int> seen{0};
    cell->observeUserdata([&](const std::any&) { ++seen; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([cell, t] {
            // The value carries its origin: thread 2 at step 7 writes 2007, so the remainder by
            // 1000 is the step.
            for (int i = 0; i < 200; ++i) {
                cell->setUserdata(t * 1000 + i);
                (void)cell->userdata();
            }
        });
    for (auto& thread : threads) thread.join();
    // 4 threads * 200 sets = 800: one notification per set, none merged or lost, and all delivered
    // by the time the threads are joined.
    EXPECT_EQ(seen.load(), 800);
    int last = std::any_cast<int>(cell->userdata());
    // Whichever thread wrote last, that was its own final step, so the value is 199, 1199, 2199 or
    // 3199.
    EXPECT_EQ(last % 1000, 199);
}

}  // namespace
}  // namespace rh

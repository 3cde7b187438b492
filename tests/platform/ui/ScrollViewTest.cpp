/*
 * Checks how a scroll view turns touches, flings and code into offsets over time, and what it
 * tells its delegate on the way. The fixture shows a 320 x 480 view over 4,000 pt of content, with
 * a delegate that logs calls and can steer the view. Most tests set an offset or play a gesture,
 * advance the simulated clock, then compare the offset, the order of the delegate calls and the
 * run loop's mode. A finger moving up makes the offset grow, so a drag of -200 ends at +200.
 * Paging, bouncing, scroll-to-top, pull-to-refresh and infinite scrolling build on the same drag
 * and deceleration.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "UITestSupport.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"

namespace rh::test {
namespace {

// A delegate that both records and steers. The named events keep their order in one list;
// did-scroll calls are merely counted, since their number depends on how many frames a movement
// takes.
class ScrollLog : public ScrollViewDelegate {
public:
    std::vector<std::string> events;
    int didScrolls = 0;
    // When set, replaces the resting place the scroll view proposes at release; when empty, the
    // proposal stands.
    std::optional<double> forcedTargetY;
    Point lastVelocity;
    // The answer to a scroll-to-top request. Empty gives no answer, and the view then scrolls as
    // usual; false refuses.
    std::optional<bool> allowTop;
    void scrollViewDidScroll(ScrollView&) override { ++didScrolls; }
    void scrollViewWillBeginDragging(ScrollView&) override { events.push_back("willBeginDragging"); }
    void scrollViewWillEndDraggingWithVelocity(ScrollView&, Point v, Point& target) override {
        lastVelocity = v;
        // The target is passed by reference, so writing to it is what redirects the scroll. Only y
        // is changed, as these tests scroll vertically.
        if (forcedTargetY) target.y = *forcedTargetY;
        events.push_back("willEndDragging");
    }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        events.push_back(decelerate ? "didEndDragging(decelerate)" : "didEndDragging");
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { events.push_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { events.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { events.push_back("didEndScrollingAnimation"); }
    std::optional<bool> scrollViewShouldScrollToTop(ScrollView&) override { return allowTop; }
    void scrollViewDidScrollToTop(ScrollView&) override { events.push_back("didScrollToTop"); }
};

class ScrollViewTest : public UIKitTest {
public:
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    // With 4,000 pt of content in a view 480 pt high, the offset at rest runs from 0 to 4000 - 480
    // = 3520.
    std::shared_ptr<ScrollView> scroll_ = std::make_shared<ScrollView>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollLog> log = std::make_shared<ScrollLog>();
    void SetUp() override {
        show(vc_);
        scroll_->setContentSize({320, 4000});
        scroll_->setDelegate(log);
        vc_->view()->addSubview(scroll_);
        runTurn();
    }
    double offsetY() const { return scroll_->contentOffset().y; }
};

TEST_F(ScrollViewTest, SettingTheOffsetCallsDidScrollAtOnceAndAnimatedOffsetsTakePointThreeSeconds) {
    scroll_->setContentOffset({0, 100});
    EXPECT_EQ(log->didScrolls, 1);
    EXPECT_EQ(offsetY(), 100);
    scroll_->setContentOffset({0, 100});
    EXPECT_EQ(log->didScrolls, 1) << "no change, no did-scroll";

    scroll_->setContentOffset({0, 400}, true);
    EXPECT_EQ(offsetY(), 100) << "an animated offset moves on the clock";
    // Half of the 0.3 s, so the offset must be somewhere between 100 and 400; the exact value is
    // left to the curve.
    advance(0.15);
    EXPECT_GT(offsetY(), 100);
    EXPECT_LT(offsetY(), 400);
    EXPECT_GT(log->didScrolls, 3) << "did-scroll along the way";
    EXPECT_TRUE(log->events.empty());
    // Brings the total to 0.35 s, past the end of the animation. The end event comes then and not
    // before, as the empty list above shows.
    advance(0.2);
    EXPECT_EQ(offsetY(), 400);
    EXPECT_EQ(log->events, std::vector<std::string>{"didEndScrollingAnimation"});
}

// An offset is the bounds' origin: outside an animation block the model changes at once and the
// next frame is told to draw; inside one the bounds animate from the old origin, the size kept.
TEST_F(ScrollViewTest, AnOffsetMovesTheBoundsAtOnceOrAsABlocksAnimation) {
    struct Case {
        const char* name;
        bool inBlock;
    };
    for (const Case c : {Case{"outside a block", false}, Case{"inside a block", true}}) {
        SCOPED_TRACE(c.name);
        scroll_->setContentOffset({0, 0});
        advance(1);
        // Read after the reset to 0, so that a higher stamp later can be put down to the move
        // under test.
        const uint64_t stamp = Layer::drawingStamp();
        auto move = [&] { scroll_->setContentOffset({0, 300}); };
        if (c.inBlock)
            View::animateWithDuration(1.0, 0, AnimationOption::CurveLinear, move, {});
        else
            move();
        EXPECT_EQ(scroll_->bounds(), Rect(0, 300, 320, 480)) << "the model at once";
        EXPECT_EQ(scroll_->layer().bounds(), Rect(0, 300, 320, 480));
        EXPECT_GT(Layer::drawingStamp(), stamp) << "the frame is told something changed";
        // The presentation is what is on screen at this moment, while bounds() is the model, which
        // already holds the final value. In a block the two differ until the animation is over.
        const Rect shown = scroll_->layer().presentation().bounds;
        EXPECT_EQ(shown.size, (Size{320, 480}));
        if (c.inBlock) {
            EXPECT_FALSE(scroll_->layer().animationKeys().empty());
            EXPECT_EQ(shown.origin.y, 0) << "the animation starts from the old origin";
            advance(0.5);
            // Linear over 1 s, so at 0.5 s half of the 300 pt is done: 150.
            EXPECT_NEAR(scroll_->layer().presentation().bounds.origin.y, 150, 1e-9);
            // 1.1 s in total, past the end, so the presentation has caught up with the model.
            advance(0.6);
        } else {
            EXPECT_TRUE(scroll_->layer().animationKeys().empty());
            EXPECT_EQ(shown.origin.y, 300);
        }
        EXPECT_EQ(scroll_->layer().presentation().bounds, Rect(0, 300, 320, 480));
    }
}

TEST_F(ScrollViewTest, ADragWithoutVelocityStopsWhereTheFingerLeftIt) {
    auto field = std::make_shared<TextField>(Rect(0, 0, 100, 30));
    scroll_->addSubview(field);
    scroll_->setKeyboardDismissMode(KeyboardDismissMode::OnDrag);
    // The drag can only be shown to dismiss the keyboard if the field had the focus beforehand.
    ASSERT_TRUE(field->becomeFirstResponder());

    ASSERT_TRUE(driver_.drag(*scroll_, {0, -200}).ok());
    EXPECT_EQ(offsetY(), 200);
    // The plain "didEndDragging" and the lack of deceleration events show that the view came to
    // rest at the release.
    EXPECT_EQ(log->events, (std::vector<std::string>{"willBeginDragging", "willEndDragging", "didEndDragging"}));
    EXPECT_EQ(log->lastVelocity.y, 0);
    EXPECT_EQ(RunLoop::main().mode(), RunLoopMode::Default);
    EXPECT_FALSE(field->isFirstResponder()) << "the drag dismissed the keyboard";
}

// A delegate that moves the offset by 1,000 pt the first time a drag passes 100 pt (a wrapping ring).
class JumpingScrollLog : public ScrollLog {
public:
    bool jumped = false;
    void scrollViewDidScroll(ScrollView& view) override {
        // Lets the jump happen once, and during a drag only. The flag is set before the bounds
        // change because moving the bounds can bring another did-scroll, which must return here
        // instead of jumping again.
        if (jumped || !view.isDragging() || view.contentOffset().y < 100) return;
        jumped = true;
        view.setBounds(view.bounds().offsetBy(0, 1000));
    }
};

TEST_F(ScrollViewTest, AnOffsetMovedDuringADragMovesTheDragWithIt) {
    auto jumping = std::make_shared<JumpingScrollLog>();
    scroll_->setDelegate(jumping);
    ASSERT_TRUE(driver_.drag(*scroll_, {0, -200}).ok());
    EXPECT_TRUE(jumping->jumped);
    EXPECT_EQ(offsetY(), 1200);  // the finger went on from the moved place
}

TEST_F(ScrollViewTest, AFlingDeceleratesOnTheClockToTheTargetTheDelegateMayMove) {
    struct Case {
        std::string name;
        // Empty leaves the target to the velocity; a value is written over it by the delegate.
        std::optional<double> forcedTarget;
        double expected;
    };
    // 200 pt in 0.1 s: 2,000 pt/s, which travels 2,000 x 0.998 / 0.002 / 1,000 = 998 pt more.
    std::vector<Case> cases = {{"velocity decides", std::nullopt, 200 + 998},
                               {"delegate moves it", 640.0, 640},
                               {"clamped to the content", 9000.0, 4000 - 480}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scroll view, so offset, events and forced target are set anew or
        // they would carry over.
        scroll_->setContentOffset({0, 0});
        log->events.clear();
        log->forcedTargetY = c.forcedTarget;
        // The last argument keeps the driver from waiting for the end, so the deceleration can be
        // watched while it runs.
        ASSERT_TRUE(driver_.fling(*scroll_, {0, -200}, 0.1, false).ok());
        EXPECT_NEAR(log->lastVelocity.y, 2000, 1);
        EXPECT_TRUE(scroll_->isDecelerating());
        EXPECT_EQ(RunLoop::main().mode(), RunLoopMode::Tracking) << "tracking until the scroll rests";
        int before = log->didScrolls;
        advance(0.1);
        EXPECT_GT(log->didScrolls, before) << "did-scroll while decelerating";
        driver_.waitForScrollToEnd(*scroll_);
        // The three outcomes: 200 + 998 = 1198 by velocity, 640 as the delegate asked, and 3520
        // for a request of 9000, the furthest the content allows.
        EXPECT_NEAR(offsetY(), c.expected, 1e-9);
        EXPECT_EQ(log->events, (std::vector<std::string>{"willBeginDragging", "willEndDragging",
                                                         "didEndDragging(decelerate)", "willBeginDecelerating",
                                                         "didEndDecelerating"}));
        EXPECT_EQ(RunLoop::main().mode(), RunLoopMode::Default);
    }
}

// How long a release takes to rest: a fling eases out from its own speed for no longer than the
// rate's own deceleration (3 x rate / (1 - rate) / 1,000 s: 1.497 s at the normal rate, 0.297 s at
// the fast one), however far the delegate moved the target; a release without a fling that still
// moves (a target the delegate chose, a pull past the top) takes the page's 0.3 s.
TEST_F(ScrollViewTest, AReleaseRestsNoLaterThanTheRatesOwnDecelerationOrThePagesTime) {
    struct Case {
        std::string name;
        double rate;
        bool fling;  // the finger's move in 0.1 s, lifted moving; else held still 0.1 s first
        double move;  // the finger's move (negative: up)
        std::optional<double> forcedTarget;
        double expectedOffset;
        double expectedSeconds;
    };
    // The expected times follow from an ease-out that starts at the finger's speed and takes 3 x
    // distance / speed. At 2,000 pt/s, 998 pt take 1.497 s and 440 pt take 0.66 s. The far target
    // of 3400 leaves 3,200 pt, which would take 4.8 s, so the rate's own 1.497 s caps it.
    const double normal = 3 * ScrollView::kDecelerationRateNormal / (1 - ScrollView::kDecelerationRateNormal) / 1000;
    const double fast = 3 * ScrollView::kDecelerationRateFast / (1 - ScrollView::kDecelerationRateFast) / 1000;
    const double page = ScrollView::kAnimationDuration;
    // 200 pt in 0.1 s: 2,000 pt/s, which travels 998 pt more at the normal rate, 198 at the fast one.
    std::vector<Case> cases = {
        {"a fling travels its own way", ScrollView::kDecelerationRateNormal, true, -200, std::nullopt, 1198, normal},
        {"a fling to a far target the delegate chose", ScrollView::kDecelerationRateNormal, true, -200, 3400.0, 3400,
         normal},
        {"a fling at the fast rate", ScrollView::kDecelerationRateFast, true, -200, std::nullopt, 398, fast},
        // 440 pt to go at 2,000 pt/s: the ease-out at the finger's pace, 0.66 s.
        {"a fling to a near target", ScrollView::kDecelerationRateNormal, true, -200, 640.0, 640, 0.66},
        {"held still, the delegate's next page", ScrollView::kDecelerationRateNormal, false, -200, 480.0, 480, page},
        {"held still past the top", ScrollView::kDecelerationRateNormal, false, 200, std::nullopt, 0, page},
    };
    Window* w = window_.get();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        scroll_->setDecelerationRate(c.rate);
        scroll_->setContentOffset({0, 0});
        log->forcedTargetY = c.forcedTarget;
        w->injectTouchesBegan({{160, 300}});
        // The move comes 0.1 s after the touch, which makes 200 pt a speed of 2,000 pt/s.
        advance(0.1);
        w->injectTouchesMoved({{160, 300 + c.move}});
        // Resting at the same place for 0.1 s before lifting takes the speed away, so the release
        // is no fling. The view still has to move: from 200 to the delegate's 480, or from -100,
        // half of the 200 pt pull, back to 0.
        if (!c.fling) {
            advance(0.1);
            w->injectTouchesMoved({{160, 300 + c.move}});
        }
        w->injectTouchesEnded();
        const double released = RunLoop::main().now();
        runTurn();
        ASSERT_TRUE(scroll_->isDecelerating());
        // Steps frame by frame, for 600 frames (10 s) at the most, so a scroll that fails to rest
        // makes the check below fail instead of looping forever.
        for (int i = 0; i < 600 && scroll_->isDecelerating(); ++i) advance(1.0 / 60);
        EXPECT_FALSE(scroll_->isDecelerating());
        EXPECT_NEAR(offsetY(), c.expectedOffset, 1e-9);
        // Within a frame of the expected time (the steps come at frame times).
        EXPECT_NEAR(RunLoop::main().now() - released, c.expectedSeconds, 1.0 / 60 + 1e-9);
    }
}

TEST_F(ScrollViewTest, PagingSettlesOnTheNearestPageOrTheNextOneOnAFling) {
    scroll_->setPagingEnabled(true);
    // Pages are as high as the view, 480 pt, and cases are given in pages. A drag without speed
    // goes to the nearest page: 100 pt falls short of the halfway 240 and springs back, 300 pt
    // passes it. From page 2 (offset 960) a drag of 300 ends at 660, nearer to 480 than to 960. A
    // fling of just 60 pt goes on to the next page in its direction, except before the first.
    struct Case {
        std::string name;
        double startPage;
        double translation;
        bool fling;
        double expectedPage;
    };
    std::vector<Case> cases = {
        {"short drag springs back", 0, -100, false, 0},
        {"past half a page", 0, -300, false, 1},
        {"short fling moves on", 0, -60, true, 1},
        {"fling back", 2, 60, true, 1},
        {"drag back past half", 2, 300, false, 1},
        {"no page before the first", 0, 60, true, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        scroll_->setContentOffset({0, c.startPage * 480});
        if (c.fling) { ASSERT_TRUE(driver_.fling(*scroll_, {0, c.translation}, 0.05).ok()); }
        else ASSERT_TRUE(driver_.drag(*scroll_, {0, c.translation}).ok());
        // Compared exactly: a page must be reached in full, and the driver has waited for the
        // scroll to rest by the time it returns.
        EXPECT_EQ(offsetY(), c.expectedPage * 480);
        EXPECT_FALSE(scroll_->isDecelerating());
    }
}

TEST_F(ScrollViewTest, BeyondTheEdgesADragMovesHalfAsFarAndTheReleaseBringsItBack) {
    Window* w = window_.get();
    Point p{160, 200};
    w->injectTouchesBegan({p});
    advance(0.05);
    // The finger goes 100 pt down from y 200 with the content already at its top, so the pull past
    // the edge counts half: -50.
    w->injectTouchesMoved({{160, 300}});
    EXPECT_EQ(offsetY(), -50) << "bounces: half of the pull";
    advance(0.1);
    // A second move to the same place, 0.1 s later, leaves the finger without speed, so the return
    // to 0 comes from the edge and not from a fling.
    w->injectTouchesMoved({{160, 300}});
    w->injectTouchesEnded();
    driver_.waitForScrollToEnd(*scroll_);
    EXPECT_EQ(offsetY(), 0);

    scroll_->setBounces(false);
    w->injectTouchesBegan({p});
    advance(0.05);
    w->injectTouchesMoved({{160, 300}});
    EXPECT_EQ(offsetY(), 0) << "without bounces the edge holds";
    w->injectTouchesEnded();
    runTurn();
}

TEST_F(ScrollViewTest, WhileTrackingDefaultModeTimersWaitAndCommonModeTimersFire) {
    int defaultFired = 0, commonFired = 0;
    // Both timers are due after 0.05 s and differ in their modes alone. The drag begins at 0.01 s,
    // before either is due, so the loop is already in tracking mode when their time comes.
    auto t1 = Timer::scheduled(RunLoop::main(), 0.05, false, [&](Timer&) { ++defaultFired; });
    auto t2 = Timer::scheduled(RunLoop::main(), 0.05, false, [&](Timer&) { ++commonFired; }, TimerModes::Common);
    Window* w = window_.get();
    w->injectTouchesBegan({{160, 300}});
    advance(0.01);
    w->injectTouchesMoved({{160, 250}});
    ASSERT_TRUE(scroll_->isTracking());
    EXPECT_EQ(RunLoop::main().mode(), RunLoopMode::Tracking);
    // The clock now stands at 0.11 s, past the due time of both timers.
    advance(0.1);
    EXPECT_EQ(commonFired, 1);
    EXPECT_EQ(defaultFired, 0) << "a default-mode timer waits while a drag is tracked";
    // Lifted while moving: the deceleration keeps the loop in tracking mode.
    w->injectTouchesMoved({{160, 150}});
    w->injectTouchesEnded();
    runTurn();
    ASSERT_TRUE(scroll_->isDecelerating());
    advance(0.05);
    EXPECT_EQ(defaultFired, 0);
    driver_.waitForScrollToEnd(*scroll_);
    // One more turn, back in default mode, gives the overdue timer its chance to run.
    runTurn();
    EXPECT_EQ(defaultFired, 1) << "it fires once the scroll rests";
}

TEST_F(ScrollViewTest, AStatusBarTapScrollsTheOnlyScrollsToTopViewToTheTop) {
    // Away from the top, so there is something to scroll; the events are then cleared to leave the
    // tap's own.
    scroll_->setContentOffset({0, 900});
    log->events.clear();
    ASSERT_TRUE(driver_.tapStatusBar().ok());
    EXPECT_EQ(offsetY(), 0);
    EXPECT_EQ(log->events, std::vector<std::string>{"didScrollToTop"});

    // A second candidate: nothing scrolls.
    auto other = std::make_shared<ScrollView>(Rect(0, 480, 320, 100));
    // Taller than its frame, so this view can scroll too and competes for the status bar tap.
    other->setContentSize({320, 1000});
    vc_->view()->addSubview(other);
    scroll_->setContentOffset({0, 900});
    auto result = driver_.tapStatusBar();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(offsetY(), 900);

    // The other opts out: the first scrolls again; a delegate refusing stops it.
    other->setScrollsToTop(false);
    ASSERT_TRUE(driver_.tapStatusBar().ok());
    EXPECT_EQ(offsetY(), 0);
    scroll_->setContentOffset({0, 900});
    // Now a single candidate is left again, so the failure below is due to the delegate's refusal.
    log->allowTop = false;
    EXPECT_FALSE(driver_.tapStatusBar().ok());
    EXPECT_EQ(offsetY(), 900);
}

TEST_F(ScrollViewTest, ScrollRectToVisibleMovesTheLeastNeeded) {
    scroll_->scrollRectToVisible(Rect(0, 1000, 320, 100), false);
    // The rect's bottom edge, 1000 + 100, is brought to the bottom of the view: 1100 - 480 = 620.
    EXPECT_EQ(offsetY(), 1100 - 480);
    scroll_->scrollRectToVisible(Rect(0, 300, 320, 50), false);
    EXPECT_EQ(offsetY(), 300) << "a rect above the view comes to its top";
    // At offset 300 the view shows 300 to 780, and the rect covers 400 to 450, so it is fully in
    // sight.
    scroll_->scrollRectToVisible(Rect(0, 400, 320, 50), false);
    EXPECT_EQ(offsetY(), 300) << "already visible: no move";
}

TEST_F(ScrollViewTest, ARefreshControlSendsValueChangedOncePerPull) {
    auto refresh = std::make_shared<RefreshControl>();
    int changes = 0;
    refresh->addAction("refresh:", [&](Control&) { ++changes; }, ControlEvent::ValueChanged);
    scroll_->setRefreshControl(refresh);

    // Run before the first pull, so the count of 1 after it comes from the finger alone.
    refresh->beginRefreshing();
    refresh->endRefreshing();
    EXPECT_EQ(changes, 0) << "begin and end by code send nothing";

    ASSERT_TRUE(driver_.pullToRefresh(*scroll_).ok());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(refresh->isRefreshing());
    ASSERT_TRUE(driver_.pullToRefresh(*scroll_).ok());
    EXPECT_EQ(changes, 1) << "not again while refreshing";
    // Ending the refresh is what arms the control again; without it the next pull would be ignored
    // like the one before.
    refresh->endRefreshing();
    ASSERT_TRUE(driver_.pullToRefresh(*scroll_).ok());
    EXPECT_EQ(changes, 2);
    refresh->endRefreshing();
    ASSERT_TRUE(driver_.drag(*scroll_, {0, 80}).ok());
    EXPECT_EQ(changes, 2) << "a short pull (40 pt past the top) does not refresh";
}

// A refresh begun by code shows the control by putting the content above its top; ending it takes
// the content back, animated (nothing else would: no finger lets go).
TEST_F(ScrollViewTest, EndingARefreshBegunByCodeTakesTheContentBackToItsTop) {
    auto refresh = std::make_shared<RefreshControl>();
    scroll_->setRefreshControl(refresh);
    // With an inset the content's top lies at -insetTop, so the second round rests at -20 and not
    // at 0. That tells a return to the real top from a return to zero.
    for (double insetTop : {0.0, 20.0}) {
        SCOPED_TRACE(insetTop);
        scroll_->setContentInset(EdgeInsets{insetTop, 0, 0, 0});
        // Puts the content where a pull would have left it, since beginRefreshing() is not what
        // moves it there in this test.
        scroll_->setContentOffset({0, -insetTop - RefreshControl::kTriggerDistance}, false);
        refresh->beginRefreshing();
        driver_.advance(1.0);
        EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, -insetTop - RefreshControl::kTriggerDistance) << "shown while refreshing";
        refresh->endRefreshing();
        driver_.advance(1.0);
        EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, -insetTop);
    }
    // Content already at or below its top stays where it is.
    scroll_->setContentOffset({0, 30}, false);
    // The inset of 20 from the last round still holds, so the top is at -20 and an offset of 30 is
    // already below it; ending the refresh must not drag the content up.
    refresh->beginRefreshing();
    refresh->endRefreshing();
    driver_.advance(1.0);
    EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, 30);
}

TEST_F(ScrollViewTest, InfiniteScrollingRunsOnceUntilStoppedAndNeverWhenDisabled) {
    int loads = 0;
    scroll_->addInfiniteScrollingWithActionHandler([&] { ++loads; });
    // Reaching the end runs the handler, and the view then counts as animating until it is told to
    // stop.
    ASSERT_TRUE(driver_.scrollToEnd(*scroll_).ok());
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(scroll_->infiniteScrollingView()->isAnimating());
    // Moves 100 pt away from the end first, so that the next scroll arrives there anew and would
    // run the handler if it were not still animating.
    ASSERT_TRUE(driver_.drag(*scroll_, {0, 100}).ok());
    ASSERT_TRUE(driver_.scrollToEnd(*scroll_).ok());
    EXPECT_EQ(loads, 1) << "not again until stopped";

    // With a delay, stopping takes effect on the clock: the view still animates right after the
    // call and is done 0.1 s later.
    scroll_->infiniteScrollingView()->stopAnimating(0.1);
    EXPECT_TRUE(scroll_->infiniteScrollingView()->isAnimating());
    advance(0.1);
    EXPECT_FALSE(scroll_->infiniteScrollingView()->isAnimating());
    // Longer content puts the end further down, so there is a new end to reach now that loading
    // has stopped.
    scroll_->setContentSize({320, 6000});  // the next page arrived
    ASSERT_TRUE(driver_.scrollToEnd(*scroll_).ok());
    EXPECT_EQ(loads, 2);

    scroll_->infiniteScrollingView()->stopAnimating();
    scroll_->infiniteScrollingView()->setEnabled(false);
    // Back to the top, so that scrolling to the end is a real move and the unchanged count is due
    // to the disabled state.
    scroll_->setContentOffset({0, 0});
    ASSERT_TRUE(driver_.scrollToEnd(*scroll_).ok());
    scroll_->triggerInfiniteScrolling();
    EXPECT_EQ(loads, 2) << "disabled never runs";
    scroll_->infiniteScrollingView()->setEnabled(true);
    // Triggering by code needs no scroll: once enabled and not animating, the handler runs at
    // once.
    scroll_->triggerInfiniteScrolling();
    EXPECT_EQ(loads, 3);
}

}  // namespace
}  // namespace rh::test

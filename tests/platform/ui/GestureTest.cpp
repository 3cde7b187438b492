/*
 * Drives gesture recognisers with simulated touches on a simulated clock and checks which of them
 * act, in what order and with what numbers. The fixture shows one pad; tests attach recognisers to
 * it or to views inside it, and many share a log of "name state" lines so that the order between
 * recognisers can be compared as a list. Time passes through advance() or inside the driver's
 * gestures, so delays are exact and no test really waits. Raw touch overrides and motion events
 * are covered too, since recognisers, controls and views compete for the same touches.
 */
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/ui/Control.h"

namespace rh::test {
namespace {

class GestureTest : public UIKitTest {
protected:
    std::shared_ptr<View> pad_;
    void SetUp() override {
        auto vc = std::make_shared<ViewController>();
        show(vc);
        // The pad starts 100 pt down the window, so its own coordinates differ from the window's;
        // touches injected straight into the window use the latter.
        pad_ = std::make_shared<View>(Rect(0, 100, 375, 400));
        pad_->setAccessibilityIdentifier("pad");
        vc->view()->addSubview(pad_);
    }
    // Makes a recogniser whose action appends its name and current state to the log, for example
    // "pan began". The log is held by reference and must outlive the recogniser's last action; the
    // name is copied. The caller still has to add the recogniser to a view.
    template <class G>
    std::shared_ptr<G> recognizer(std::vector<std::string>& log, std::string name) {
        auto g = std::make_shared<G>([&log, name](GestureRecognizer& r) {
            log.push_back(name + " " + std::string(gestureStateName(r.state())));
        });
        return g;
    }
};

TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
    std::vector<std::string> log;
    auto single = recognizer<TapGestureRecognizer>(log, "single");
    auto dbl = recognizer<TapGestureRecognizer>(log, "double");
    dbl->numberOfTapsRequired = 2;
    // This makes the single tap hold back: without it the first tap of a double tap would be
    // reported at once.
    single->requireGestureRecognizerToFail(dbl);
    pad_->addGestureRecognizer(single);
    pad_->addGestureRecognizer(dbl);

    ASSERT_TRUE(driver_.tap(*pad_).ok());
    EXPECT_TRUE(log.empty()) << "the single tap waits while a double tap is possible";
    // Once the interval has run out no second tap can come, so the double tap fails and the
    // waiting single tap is released.
    advance(TapGestureRecognizer::kTapInterval);
    EXPECT_EQ(log, std::vector<std::string>{"single ended"});

    log.clear();
    ASSERT_TRUE(driver_.doubleTap(*pad_).ok());
    // Time for a late single tap to show itself; the log must still hold the double tap alone.
    advance(1);
    EXPECT_EQ(log, std::vector<std::string>{"double ended"});
}

TEST_F(GestureTest, LongPressWaitingForAPanNeverFiresOnASwipe) {
    std::vector<std::string> log;
    auto pan = recognizer<PanGestureRecognizer>(log, "pan");
    auto press = recognizer<LongPressGestureRecognizer>(log, "press");
    press->requireGestureRecognizerToFail(pan);
    pad_->addGestureRecognizer(press);
    pad_->addGestureRecognizer(pan);
    ASSERT_TRUE(driver_.swipe(*pad_, SwipeLeft).ok());
    // Well past the end of the swipe, so a long press that was merely postponed would have fired
    // by now.
    advance(2);
    ASSERT_FALSE(log.empty());
    // rfind with position 0 is a starts-with test: it gives 0 when the entry begins with "pan" and
    // npos otherwise. The count of "changed" entries is left open on purpose, with the first and
    // last entries checked below.
    for (auto& entry : log) EXPECT_EQ(entry.rfind("pan", 0), 0u) << entry;
    EXPECT_EQ(log.front(), "pan began");
    EXPECT_EQ(log.back(), "pan ended");

    // Alone, a long press begins after its delay while the finger rests.
    log.clear();
    // The press still requires the pan to fail, but a pan no longer attached to the view does not
    // hold it back.
    pad_->removeGestureRecognizer(pan.get());
    ASSERT_TRUE(driver_.longPress(*pad_, 0.6).ok());
    EXPECT_EQ(log, (std::vector<std::string>{"press began", "press ended"}));
}

TEST_F(GestureTest, PanReportsTranslationAndVelocityFromTheClock) {
    std::vector<Point> steps;
    Point lastVelocity;
    auto pan = std::make_shared<PanGestureRecognizer>();
    // Setting the translation back to zero after reading makes the next reading an increment. The
    // increments must then add up to the whole move; without the reset the sum would count earlier
    // steps again and come out far above 100.
    pan->addTarget([&](GestureRecognizer& g) {
        auto& p = static_cast<PanGestureRecognizer&>(g);
        steps.push_back(p.translationInView(pad_.get()));
        lastVelocity = p.velocityInView(pad_.get());
        p.setTranslationInView({0, 0}, pad_.get());  // read per step, as screens do
    });
    pad_->addGestureRecognizer(pan);
    // Ten steps over 0.5 s: one step is (10, -5) pt in 0.05 s, which gives the velocity of (200,
    // -100) pt/s expected below.
    ASSERT_TRUE(driver_.pan(*pad_, {100, -50}, 0.5, 10).ok());
    double dx = 0, dy = 0;
    for (auto& s : steps) dx += s.x, dy += s.y;
    EXPECT_DOUBLE_EQ(dx, 100);
    EXPECT_DOUBLE_EQ(dy, -50);
    EXPECT_NEAR(lastVelocity.x, 200, 1e-6);  // 10 pt per 0.05 s
    EXPECT_NEAR(lastVelocity.y, -100, 1e-6);
    EXPECT_EQ(pan->state(), GestureRecognizerState::Possible) << "reset once the touches ended";
}

TEST_F(GestureTest, RecognisingCancelsTheViewsTouchesUnlessToldNotTo) {
    // Logs the raw touch calls a view receives, to show whether a recogniser took the touch away
    // from it.
    struct Touchy : View {
        using View::View;
        std::vector<std::string> log;
        void touchesBegan(const TouchSet&, const Event&) override { log.push_back("began"); }
        void touchesMoved(const TouchSet&, const Event&) override { log.push_back("moved"); }
        void touchesEnded(const TouchSet&, const Event&) override { log.push_back("ended"); }
        void touchesCancelled(const TouchSet&, const Event&) override { log.push_back("cancelled"); }
    };
    for (bool cancels : {true, false}) {
        SCOPED_TRACE(cancels);
        auto view = std::make_shared<Touchy>(Rect(0, 0, 300, 300));
        pad_->addSubview(view);
        auto pan = std::make_shared<PanGestureRecognizer>();
        pan->setCancelsTouchesInView(cancels);
        view->addGestureRecognizer(pan);
        // Two moves. When the pan cancels touches, it recognises on the first move, so the view
        // hears "cancelled" in place of both moves and the end; otherwise it hears the full
        // sequence.
        ASSERT_TRUE(driver_.pan(*view, {50, 0}, 0.2, 2).ok());
        if (cancels) { EXPECT_EQ(view->log, (std::vector<std::string>{"began", "cancelled"})); }
        else EXPECT_EQ(view->log, (std::vector<std::string>{"began", "moved", "moved", "ended"}));
        // The next round puts a new view at the same place, so the old one is taken off first.
        view->removeFromSuperview();
    }
}

TEST_F(GestureTest, DelegateDecidesBeginningAndSimultaneity) {
    // Answers from two flags that the test flips between pans, so one screen serves three
    // situations. It is set on the inner pan alone; the outer one has no delegate.
    struct Delegate : GestureRecognizerDelegate {
        bool allowBegin = true;
        bool simultaneous = false;
        std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) override { return allowBegin; }
        std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
            GestureRecognizer&, GestureRecognizer&) override {
            return simultaneous;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    std::vector<std::string> log;
    auto inner = std::make_shared<View>(Rect(0, 0, 300, 300));
    pad_->addSubview(inner);
    auto innerPan = recognizer<PanGestureRecognizer>(log, "inner");
    auto outerPan = recognizer<PanGestureRecognizer>(log, "outer");
    innerPan->setDelegate(delegate);
    inner->addGestureRecognizer(innerPan);
    pad_->addGestureRecognizer(outerPan);

    // Picks out the "began" entries and empties the log, so a call reports just the pan made since
    // the call before. Call it once per pan.
    auto began = [&] {
        std::vector<std::string> b;
        for (auto& e : log)
            if (e.find("began") != std::string::npos) b.push_back(e);
        log.clear();
        return b;
    };
    ASSERT_TRUE(driver_.pan(*inner, {60, 0}).ok());
    EXPECT_EQ(began(), std::vector<std::string>{"inner began"}) << "the hit view's recogniser wins";
    delegate->simultaneous = true;
    ASSERT_TRUE(driver_.pan(*inner, {60, 0}).ok());
    EXPECT_EQ(began(), (std::vector<std::string>{"inner began", "outer began"}));
    delegate->simultaneous = false;
    // Refusing to begin takes the inner pan out of the contest, and the outer pan gets the touch
    // even though simultaneous recognition is off again.
    delegate->allowBegin = false;
    ASSERT_TRUE(driver_.pan(*inner, {60, 0}).ok());
    EXPECT_EQ(began(), std::vector<std::string>{"outer began"});
}

TEST_F(GestureTest, TouchesCarryTapCountsAndSwipesFollowTheirDirection) {
    struct Counter : View {
        using View::View;
        std::vector<int> counts;
        // The count is read as the touch ends, from the first touch in the set; a tap has one
        // finger.
        void touchesEnded(const TouchSet& t, const Event&) override { counts.push_back(t.front()->tapCount()); }
    };
    auto view = std::make_shared<Counter>(Rect(0, 0, 200, 200));
    pad_->addSubview(view);
    ASSERT_TRUE(driver_.tap(*view).ok());
    ASSERT_TRUE(driver_.tap(*view).ok());
    // A pause of 0.5 s ends the run of taps, so the third tap counts as 1 again instead of 3.
    advance(0.5);
    ASSERT_TRUE(driver_.tap(*view).ok());
    EXPECT_EQ(view->counts, (std::vector<int>{1, 2, 1}));

    std::vector<std::string> log;
    auto swipe = recognizer<SwipeGestureRecognizer>(log, "right");
    swipe->direction = SwipeRight;
    pad_->addGestureRecognizer(swipe);
    ASSERT_TRUE(driver_.swipe(*pad_, SwipeLeft).ok());
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(driver_.swipe(*pad_, SwipeRight).ok());
    EXPECT_EQ(log, std::vector<std::string>{"right ended"});
}

// A finger keeps its own pace: a flick whose touches a busy main thread takes a second late is
// still a swipe, measured by the touches' times; a finger that itself takes too long is not.
TEST_F(GestureTest, ASwipeIsMeasuredByItsTouchesTimesNotByWhenTheyAreTaken) {
    struct Case {
        const char* name;
        double pace;   // seconds between the finger's moves
        double late;   // how long the main thread held each move back
        bool swipe;
    };
    const Case cases[] = {
        {"a flick taken at once", 0.02, 0, true},
        {"a flick taken late", 0.02, 1.0, true},
        {"a slow finger taken at once", 0.3, 0, false},
        {"a slow finger taken late", 0.3, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        auto swipe = recognizer<SwipeGestureRecognizer>(log, "up");
        swipe->direction = SwipeUp;
        pad_->addGestureRecognizer(swipe);
        const Point from{180, 400};
        // Touch times are built from this one reading and not from the clock at the moment of
        // injection. That lets the finger's time and the main thread's time drift apart.
        const double began = RunLoop::main().now();
        window_->injectTouchesBegan({from}, began);
        for (int i = 1; i <= 4; ++i) {
            // Moves the clock but not the touch's own time. In the late flick the clock runs 4 s
            // while the touches span 4 x 0.02 = 0.08 s; the slow finger spans 4 x 0.3 = 1.2 s
            // however it is delivered.
            advance(c.late);
            // 30 pt further up per move, 120 pt in the end, the same in the four cases so that
            // timing alone decides.
            window_->injectTouchesMoved({Point{from.x, from.y - 30.0 * i}}, began + c.pace * i);
        }
        window_->injectTouchesEnded(began + c.pace * 4);
        advance(1);
        EXPECT_EQ(log, c.swipe ? std::vector<std::string>{"up ended"} : std::vector<std::string>{});
        // Otherwise the recogniser would stay on the pad for the next case, writing to a log that
        // has gone out of scope.
        pad_->removeGestureRecognizer(swipe.get());
    }
}

TEST_F(GestureTest, PinchScalesWithTheFingersDistance) {
    double scale = 0;
    // Keeps the last scale reported, so the check after the gesture sees the final value: 2 when
    // the fingers end twice as far apart as they began.
    auto pinch = std::make_shared<PinchGestureRecognizer>([&](GestureRecognizer& g) {
        scale = static_cast<PinchGestureRecognizer&>(g).scale();
    });
    pad_->addGestureRecognizer(pinch);
    ASSERT_TRUE(driver_.pinch(*pad_, 2).ok());
    EXPECT_NEAR(scale, 2, 1e-9);
}

TEST_F(GestureTest, ATapInAControlBelongsToTheControlNotToAnAncestorsTapRecogniser) {
    std::vector<std::string> log;
    // Sits on the button's parent, so a touch on the button could reach it as well; the log shows
    // which of the two acts.
    pad_->addGestureRecognizer(recognizer<TapGestureRecognizer>(log, "background"));
    auto button = std::make_shared<Button>(Rect(10, 10, 100, 44));
    button->addAction("pressed", [&](Control&) { log.push_back("button"); }, ControlEvent::TouchUpInside);
    pad_->addSubview(button);
    ASSERT_TRUE(driver_.tap(*button).ok());
    EXPECT_EQ(log, std::vector<std::string>{"button"});
    // A point inside the pad but clear of the button, which shows that the background recogniser
    // does work and was merely passed over before.
    ASSERT_TRUE(driver_.tapAt({300, 450}).ok());
    EXPECT_EQ(log, (std::vector<std::string>{"button", "background ended"}));
}

TEST_F(GestureTest, ShakeGoesToTheFirstResponderElseTheTopController) {
    struct Shaken : ViewController {
        int shakes = 0;
        void motionEnded(EventSubtype m, const Event&) override {
            if (m == EventSubtype::MotionShake) ++shakes;
        }
    };
    auto vc = std::make_shared<Shaken>();
    show(vc);
    // No view was made first responder here, so the shake goes to the controller on show.
    driver_.shake();
    EXPECT_EQ(vc->shakes, 1);
}

// A shake's beginning and end are two events: work the beginning posts to the main queue runs
// before the end, as it would between the two on a device.
TEST_F(GestureTest, WorkPostedAsAShakeBeginsRunsBeforeItEnds) {
    struct Shaken : ViewController {
        std::vector<std::string> log;
        void motionBegan(EventSubtype, const Event&) override {
            log.push_back("began");
            // The posted work uses a raw this, so it first checks through the weak pointer that
            // the controller is still alive.
            std::weak_ptr<ViewController> weak = shared();
            RunLoop::main().post([this, weak] {
                if (weak.lock()) log.push_back("posted at the beginning");
            });
        }
        void motionEnded(EventSubtype, const Event&) override { log.push_back("ended"); }
    };
    auto vc = std::make_shared<Shaken>();
    show(vc);
    driver_.shake();
    EXPECT_EQ(vc->log, (std::vector<std::string>{"began", "posted at the beginning", "ended"}));
}

}  // namespace
}  // namespace rh::test

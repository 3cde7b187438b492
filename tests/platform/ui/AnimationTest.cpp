/*
 * Moves a test clock forward in chosen steps and checks what animations do to a box view at those
 * moments. Three things are kept apart: the model value, which a setter changes at once; the
 * presented value, which the layer works out from its running animations; and the completions,
 * which are logged as strings. A test starts an animation through a view block or directly on the
 * layer, calls advance to reach a moment worked out beforehand, and calls runTurn where a
 * completion may still be waiting for a turn of the loop. Much of the code compares the layer's
 * quick number records with the animation objects they stand for.
 */
#include <gtest/gtest.h>

#include <typeinfo>
#include <utility>

#include "UITestSupport.h"
#include "platform/foundation/Application.h"

namespace rh::test {
namespace {

// A read of the presented values never unwinds: a caller's loop of reads then keeps its running
// values in registers (Layer.h).
static_assert(noexcept(std::declval<const Layer&>().presentation()));

// Gives a test a 100 by 100 box in a shown controller, so the centre starts at (50, 50) and the
// alpha at 1. Tests that loop over cases must clear done_ themselves, since one fixture serves the
// whole loop.
class AnimationTest : public UIKitTest {
public:  // the interruption table reaches the box
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    std::shared_ptr<View> box_ = std::make_shared<View>(Rect(0, 0, 100, 100));
    std::vector<std::string> done_;
    // Showing the controller before adding the box puts the box in a live window, which the case
    // of a view leaving its window depends on.
    void SetUp() override {
        show(vc_);
        vc_->view()->addSubview(box_);
    }
    // Makes a completion that appends the name and its outcome, such as "fade finished" for true
    // or "fade interrupted" for false. Comparing done_ with a list therefore checks outcome, order
    // and number of calls together. The callback holds this, so it must not run after the fixture
    // is gone.
    std::function<void(bool)> record(std::string name) {
        return [this, name](bool finished) { done_.push_back(name + (finished ? " finished" : " interrupted")); };
    }
    // Reads what the layer shows now. box_->alpha() would not do, because it already holds the
    // final value while a fade is running.
    double presentedAlpha() const { return box_->layer().presentation().opacity; }
};

TEST_F(AnimationTest, ModelChangesAtOncePresentationFollowsTheClockCompletionAtDelayPlusDuration) {
    box_->setAlpha(0);
    View::animateWithDuration(1.0, 0.5, AnimationOption::CurveLinear, [&] { box_->setAlpha(1); }, record("fade"));
    EXPECT_EQ(box_->alpha(), 1) << "the model value changes at once";
    EXPECT_EQ(presentedAlpha(), 0) << "before the delay the old value shows";
    // Half of this second is spent on the 0.5 s delay, so the linear fade has run 0.5 of its 1.0 s
    // and shows 0.5.
    advance(1.0);
    EXPECT_NEAR(presentedAlpha(), 0.5, 1e-9);
    // The clock is now at 1.49, just short of the end at delay plus duration, 0.5 + 1.0 = 1.5.
    advance(0.49);
    EXPECT_TRUE(done_.empty());
    advance(0.01);
    EXPECT_EQ(done_, std::vector<std::string>{"fade finished"});
    EXPECT_EQ(presentedAlpha(), 1);
    // A finished block animation takes itself off the layer, so the value of 1 read above is the
    // model's own.
    EXPECT_TRUE(box_->layer().animationKeys().empty());
}

TEST_F(AnimationTest, EaseInOutAndSpringsSettleOnTheModelValue) {
    View::animateWithDuration(1.0, [&] { box_->setCenter({250, 50}); });
    advance(0.25);
    double eased = box_->layer().presentation().position.x;
    EXPECT_GT(eased, 50);
    // A linear move from 50 to 250 would be at 100 after a quarter of the time; a slow start must
    // be short of that.
    EXPECT_LT(eased, 50 + 200 * 0.25) << "ease-in-out starts slowly";
    advance(0.75);
    EXPECT_EQ(box_->layer().presentation().position.x, 250);

    // The third number, 0.3, is the damping: low enough for the box to swing beyond its target
    // before it settles.
    View::animateWithDuration(0.5, 0, 0.3, 0, AnimationOption::None, [&] { box_->setCenter({350, 50}); },
                              record("spring"));
    double peak = 0;
    // Fifty steps of 0.01 s cover the whole 0.5 s. The overshoot exists only between start and
    // end, so the highest position has to be gathered along the way.
    for (int i = 0; i < 50; ++i) {
        advance(0.01);
        peak = std::max(peak, box_->layer().presentation().position.x);
    }
    EXPECT_GT(peak, 350) << "a light damping overshoots";
    EXPECT_EQ(box_->layer().presentation().position.x, 350);
    runTurn();
    EXPECT_EQ(done_, std::vector<std::string>{"spring finished"});
}

// Runs one fade for each way of cutting it short and expects a single "interrupted" entry, even
// after the fade's planned end has passed.
TEST_F(AnimationTest, InterruptionsReportNotFinished) {
    struct Case {
        std::string name;
        // Takes the fixture as an argument so that the captureless lambdas in the table can reach
        // box_.
        std::function<void(AnimationTest&)> interrupt;
    };
    std::vector<Case> cases = {
        {"removed", [](AnimationTest& t) { t.box_->layer().removeAllAnimations(); }},
        {"view left the window", [](AnimationTest& t) { t.box_->removeFromSuperview(); }},
        {"app entered the background", [](AnimationTest&) { Application::shared().postDidEnterBackground(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        done_.clear();
        // The second case takes the box out of its superview, so it is put back here; otherwise
        // the third case would run on a view outside the window.
        vc_->view()->addSubview(box_);
        // The target depends on the current alpha, going 1 to 0.2, then 0.8, then 0.2, so there is
        // a real change to animate in each pass.
        View::animateWithDuration(1.0, [&] { box_->setAlpha(box_->alpha() > 0.5 ? 0.2 : 0.8); }, record("a"));
        advance(0.5);
        c.interrupt(*this);
        runTurn();
        EXPECT_EQ(done_, std::vector<std::string>{"a interrupted"});
        // Carries the clock from 0.5 to 1.5, past the fade's planned end at 1.0, where a second
        // report would turn up if the interruption had not settled the completion.
        advance(1);
        EXPECT_EQ(done_.size(), 1u) << "a completion runs once";
    }
}

TEST_F(AnimationTest, DisabledAnimationsApplyAtOnceAndCompleteOnTheNextTurn) {
    // This switch is static and so outlives the test's views. It has to be turned on again below,
    // or later tests in the same process would find their animations disabled.
    View::setAnimationsEnabled(false);
    View::animateWithDuration(1.0, [&] { box_->setAlpha(0.3); }, record("off"));
    EXPECT_TRUE(box_->layer().animationKeys().empty());
    EXPECT_EQ(presentedAlpha(), 0.3);
    // With nothing to animate the completion still reports finished, but it is looked for only
    // after a turn of the loop.
    runTurn();
    EXPECT_EQ(done_, std::vector<std::string>{"off finished"});
    View::setAnimationsEnabled(true);
    // Animations are enabled again at this point, so the empty key list below is due to
    // performWithoutAnimation alone.
    View::performWithoutAnimation([&] {
        View::animateWithDuration(1.0, [&] { box_->setAlpha(0.6); });
    });
    EXPECT_TRUE(box_->layer().animationKeys().empty());
}

// Relative times are fractions of the 2 s total: the first segment covers 0 to 1 s and moves x
// from 50 to 150, the second covers 1 to 2 s and moves y from 50 to 250.
TEST_F(AnimationTest, KeyframesRunTheirSegmentsAtTheirRelativeTimes) {
    View::animateKeyframesWithDuration(2.0, 0, AnimationOption::None, [&] {
        View::addKeyframeWithRelativeStartTime(0, 0.5, [&] { box_->setCenter({150, 50}); });
        View::addKeyframeWithRelativeStartTime(0.5, 0.5, [&] { box_->setCenter({150, 250}); });
    }, record("keys"));
    // The model already holds the last keyframe's centre, though the presented position has yet to
    // pass through the first.
    EXPECT_EQ(box_->center(), (Point{150, 250}));
    // Half way through the first segment x is 50 + 100 * 0.5 = 100, and y has not begun to move.
    advance(0.5);
    EXPECT_EQ(box_->layer().presentation().position, (Point{100, 50}));
    // At 1.5 s the second segment is half done: x rests at 150 and y is 50 + 200 * 0.5 = 150.
    advance(1.0);
    EXPECT_EQ(box_->layer().presentation().position, (Point{150, 150}));
    advance(0.5);
    EXPECT_EQ(done_, std::vector<std::string>{"keys finished"});
}

TEST_F(AnimationTest, LayerAnimationsByKeyPathAndRepeatsUntilRemoved) {
    auto spin = BasicAnimation::withKeyPath("transform.rotation.z");
    spin->fromValue = 0.0;
    spin->toValue = M_PI;
    spin->duration = 1;
    spin->curve = TimingCurve::Linear;
    spin->repeatCount = INFINITY;
    // finished starts as true so that the false passed to didStop can be told from a callback that
    // never ran.
    bool stopped = false, finished = true;
    spin->didStop = [&](bool f) {
        stopped = true;
        finished = f;
    };
    box_->layer().addAnimation(spin, "spin");
    // Ten whole repeats drop out of 10.25 s, leaving a quarter of a pass: 0.25 * pi, with no stop
    // reported however many passes have gone by.
    advance(10.25);
    EXPECT_NEAR(std::get<double>(*box_->layer().presentationValue("transform.rotation.z")), M_PI / 4, 1e-9);
    EXPECT_FALSE(stopped);
    // didStop has to run inside this call, since the flags are read straight afterwards with no
    // turn of the loop between.
    box_->layer().removeAnimationForKey("spin");
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(finished);

    // Without a from value the animation starts at the layer's own radius, 0, so half way to 10 it
    // shows 5.
    auto corner = BasicAnimation::withKeyPath("cornerRadius");
    corner->toValue = 10.0;
    corner->duration = 1;
    corner->curve = TimingCurve::Linear;
    // Keeps the animation on the layer after its end, still showing 10; removing it would bring
    // the model's 0 back.
    corner->removedOnCompletion = false;
    box_->layer().addAnimation(corner, "corner");
    advance(0.5);
    EXPECT_DOUBLE_EQ(std::get<double>(*box_->layer().presentationValue("cornerRadius")), 5);
    advance(1);
    EXPECT_DOUBLE_EQ(std::get<double>(*box_->layer().presentationValue("cornerRadius")), 10)
        << "kept after its end";
    EXPECT_EQ(box_->layer().cornerRadius(), 0) << "the model never changed";
    // A kept animation that ended can still be taken off, by key or with the rest (as when its
    // view leaves the window).
    auto kept = BasicAnimation::withKeyPath("opacity");
    kept->toValue = 0.0;
    kept->duration = 0.1;
    kept->removedOnCompletion = false;
    box_->layer().addAnimation(kept, "kept");
    advance(0.5);
    box_->layer().removeAnimationForKey("corner");
    EXPECT_EQ(box_->layer().animationKeys(), (std::vector<std::string>{"kept"}));
    box_->removeFromSuperview();
    EXPECT_TRUE(box_->layer().animationKeys().empty());
    // The animation held the opacity at 0 and never touched the model, so 1 shows again once it is
    // gone.
    EXPECT_EQ(box_->layer().presentation().opacity, 1);
}

// The layer reads a BasicAnimation of a number without going through values; what it shows must
// be what the animation's own valueAt answers, whatever the timing, at every moment.
TEST_F(AnimationTest, PresentedNumbersAgreeWithTheAnimationsOwnValues) {
    struct Case {
        const char* name;
        // Alters the common fade, 0.125 to 1.0 over 0.8 s, before it is added to the layer.
        std::function<void(BasicAnimation&)> shape;
    };
    const std::vector<Case> cases = {
        {"ease in out", [](BasicAnimation&) {}},
        {"ease in", [](BasicAnimation& a) { a.curve = TimingCurve::EaseIn; }},
        {"ease out", [](BasicAnimation& a) { a.curve = TimingCurve::EaseOut; }},
        {"linear", [](BasicAnimation& a) { a.curve = TimingCurve::Linear; }},
        {"delayed", [](BasicAnimation& a) { a.beginTime = RunLoop::main().now() + 0.25; }},
        {"delayed, filling backwards",
         [](BasicAnimation& a) {
             // Read when the case is applied, not when the table is built, so the 0.25 s delay
             // counts from the moment the fade is added.
             a.beginTime = RunLoop::main().now() + 0.25;
             a.fillsBackwards = true;
         }},
        {"twice", [](BasicAnimation& a) { a.repeatCount = 2; }},
        {"a repeat count under one", [](BasicAnimation& a) { a.repeatCount = 0.5; }},
        {"endless", [](BasicAnimation& a) { a.repeatCount = INFINITY; }},
        {"autoreversing", [](BasicAnimation& a) { a.autoreverses = true; }},
        {"control points",
         [](BasicAnimation& a) { a.timingFunction = TimingFunction::withControlPoints(0.3, -0.2, 0.6, 1.4); }},
        {"named timing function", [](BasicAnimation& a) { a.timingFunction = TimingFunction::named(TimingCurve::EaseOut); }},
        {"no duration", [](BasicAnimation& a) { a.duration = 0; }},
        {"only a from value", [](BasicAnimation& a) { a.toValue.reset(); }},
        {"only a to value", [](BasicAnimation& a) { a.fromValue.reset(); }},
        {"by a value", [](BasicAnimation& a) {
             a.toValue.reset();
             a.byValue = -0.5;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
        vc_->view()->addSubview(view);
        // The model's 0.75 differs from both ends of the fade, so showing the model by mistake, or
        // failing to show it, is noticed.
        view->setAlpha(0.75);
        auto fade = BasicAnimation::withKeyPath("opacity");
        fade->fromValue = 0.125;
        fade->toValue = 1.0;
        fade->duration = 0.8;
        fade->removedOnCompletion = false;
        c.shape(*fade);
        view->layer().addAnimation(fade, "fade");
        // The steps add up to 0, 0.1, 0.23, 0.43, 0.73, 1.08, 1.58, 2.48 and 2.78 s. They fall on
        // both sides of the 0.25 s delay, of the plain end at 0.8 and of the end at 1.6 for two
        // passes.
        for (double step : {0.0, 0.1, 0.13, 0.2, 0.3, 0.35, 0.5, 0.9, 0.3}) {
            advance(step);
            double now = RunLoop::main().now();
            // The second argument is the value underneath, used where the from or to value is
            // missing. An empty answer means that the animation has no say at this moment, and the
            // model's 0.75 is expected.
            auto own = fade->valueAt(now, AnimatableValue(0.75));
            double expected = own ? std::get<double>(*own) : 0.75;
            EXPECT_DOUBLE_EQ(view->layer().presentation().opacity, expected) << "at " << now;
            EXPECT_DOUBLE_EQ(std::get<double>(*view->layer().presentationValue("opacity")), expected) << "at " << now;
        }
        view->removeFromSuperview();
    }
}

// A layer keeps a short record of the number animations a view-animation block makes and reads
// that instead of the objects; what it shows must stay what the objects say when one is handed
// out and changed, removed, replaced under its key, or when more run than it keeps records for.
TEST_F(AnimationTest, PresentedNumbersFollowTheAnimationObjectsWhateverHappensToThem) {
    // The value an animation like the block's (ease-in-out, filling backwards) shows now.
    struct Fade {
        double begin, from, to, duration = 1;
    };
    // Works out the expected value from a fresh animation that never touches the layer, so the
    // layer is not checked against itself. The result is dereferenced unchecked: ask only at
    // moments when the fade has a value.
    auto shown = [](const Fade& f) {
        auto a = BasicAnimation::withKeyPath("opacity");
        a->beginTime = f.begin;
        a->fromValue = f.from;
        a->toValue = f.to;
        a->duration = f.duration;
        a->fillsBackwards = true;
        return std::get<double>(*a->valueAt(RunLoop::main().now(), AnimatableValue(0.0)));
    };
    // Starts a one-second block fade and returns a description of it for shown. The start value is
    // what the layer presents beforehand, because a fade begun over another continues from there
    // and not from the model.
    auto fade = [&](double to) {
        Fade f{RunLoop::main().now(), presentedAlpha(), to};
        View::animateWithDuration(1.0, [&] { box_->setAlpha(to); });
        return f;
    };
    auto keys = [&] { return box_->layer().animationKeys(); };
    // Checks both ways of reading, the whole presentation and the single value by key path, since
    // they must agree.
    auto expectShown = [&](double expected, const char* what) {
        EXPECT_DOUBLE_EQ(presentedAlpha(), expected) << what;
        EXPECT_DOUBLE_EQ(std::get<double>(*box_->layer().presentationValue("opacity")), expected) << what;
    };

    {
        SCOPED_TRACE("handed out and changed");
        Fade f = fade(0);
        advance(0.25);
        expectShown(shown(f), "recorded");
        // Asking by key hands out an animation object that the caller can change, so from here on
        // the layer must follow that object's fields.
        auto a = std::dynamic_pointer_cast<BasicAnimation>(box_->layer().animationForKey(keys().at(0)));
        ASSERT_TRUE(a);
        a->toValue = 0.5;
        a->curve = TimingCurve::Linear;
        EXPECT_DOUBLE_EQ(presentedAlpha(), 1 - 0.5 * 0.25) << "the changed fields show at once";
        // Drops the test's pointer; the edits must survive because the layer still has the object.
        a.reset();
        advance(0.25);
        EXPECT_DOUBLE_EQ(presentedAlpha(), 1 - 0.5 * 0.5) << "and keep showing once let go";
        // The full second is over, so the model's 0 shows, not the 0.5 written into the object as
        // its to value.
        advance(0.5);
        expectShown(0, "ended: the model");
        EXPECT_TRUE(keys().empty());
    }
    {
        SCOPED_TRACE("removed by key, the one before it showing again");
        box_->setAlpha(1);
        Fade first = fade(0);
        advance(0.25);
        Fade second = fade(0.5);
        advance(0.25);
        ASSERT_EQ(keys().size(), 2u);
        expectShown(shown(second), "the later one wins");
        // Keys are listed in the order of adding, so index 1 is the later fade and index 0 the
        // earlier one.
        box_->layer().removeAnimationForKey(keys().at(1));
        expectShown(shown(first), "the first again");
        box_->layer().removeAnimationForKey(keys().at(0));
        expectShown(0.5, "none: the model");
    }
    {
        SCOPED_TRACE("replaced under the same key");
        box_->setAlpha(1);
        fade(0);
        advance(0.25);
        auto hand = BasicAnimation::withKeyPath("opacity");
        hand->fromValue = 0.25;
        hand->toValue = 0.75;
        hand->curve = TimingCurve::Linear;
        hand->duration = 1;
        // Reusing the block's key swaps its animation for this one, which starts its own second
        // now; half a second later it shows 0.25 + 0.5 * 0.5 = 0.5.
        box_->layer().addAnimation(hand, keys().at(0));
        ASSERT_EQ(keys().size(), 1u);
        advance(0.5);
        EXPECT_DOUBLE_EQ(presentedAlpha(), 0.25 + 0.5 * 0.5) << "the new one";
        // From and to are now both 0.25, so that value shows at any progress. It also proves that
        // the layer reads the caller's object and not a copy.
        hand->toValue = 0.25;
        EXPECT_DOUBLE_EQ(presentedAlpha(), 0.25) << "changed through the caller's pointer";
        box_->layer().removeAllAnimations();
        expectShown(0, "none: the model");
    }
    {
        SCOPED_TRACE("more blocks than records, and a change that is not a number between them");
        box_->setAlpha(1);
        fade(0);
        advance(0.1);
        View::animateWithDuration(1.0, [&] { box_->setCenter({80, 60}); });
        advance(0.1);
        Fade second = fade(0.5);
        advance(0.1);
        Fade third = fade(0.25);
        advance(0.1);
        Fade fourth = fade(1);
        advance(0.1);
        // In order of adding the keys are the first fade, the centre, then the second, third and
        // fourth fades, at indices 0 to 4.
        ASSERT_EQ(keys().size(), 5u);
        expectShown(shown(fourth), "the latest");
        box_->layer().removeAnimationForKey(keys().at(4));
        expectShown(shown(third), "the one before");
        // Removal shifts the indices: without the centre the list is first, second, third, so
        // index 2 on the next line is the third fade.
        box_->layer().removeAnimationForKey(keys().at(1));  // the centre
        box_->layer().removeAnimationForKey(keys().at(2));
        expectShown(shown(second), "the second, with the first under it");
        EXPECT_EQ(box_->layer().presentation().position, (Point{80, 60})) << "the centre's animation is gone";
        box_->layer().removeAllAnimations();
        expectShown(1, "none: the model");
    }
    {
        SCOPED_TRACE("one animation under two keys, leaving both at once");
        auto twice = BasicAnimation::withKeyPath("opacity");
        twice->fromValue = 0.0;
        twice->toValue = 0.5;
        twice->duration = 1;
        box_->layer().addAnimation(twice, "one");
        box_->layer().addAnimation(twice, "two");
        // The shared animation has just started at 0, so this fade runs from 0 to 0.5 even though
        // the model's alpha was 1.
        Fade after = fade(0.5);
        advance(0.25);
        // Removal goes by animation and not just by key: taking off "one" removes the "two" entry
        // as well, and only the block's fade is left.
        box_->layer().removeAnimationForKey("one");
        EXPECT_EQ(keys().size(), 1u) << "both of its entries left";
        expectShown(shown(after), "the block's own");
        box_->layer().removeAllAnimations();
        expectShown(0.5, "none: the model");
    }
}

// However a fade leaves the layer, nothing of it shows afterwards: a model change made outside any
// block shows at once, on the layer's own line (a fade over another, the older leaving first, too).
TEST_F(AnimationTest, AFadeGoneLeavesTheModelShowingHoweverItLeft) {
    struct Case {
        const char* name;
        bool overAnother;  // a second block's fade started 0.25 s after the first
        // Makes the fade or fades leave the layer; what the layer shows afterwards must not depend
        // on the way taken.
        std::function<void(Layer&)> leave;
    };
    const std::vector<Case> cases = {
        {"ended", false, [](Layer&) { advance(1.0); }},
        {"removed by key", false, [](Layer& l) { l.removeAnimationForKey(l.animationKeys().at(0)); }},
        {"all removed", false, [](Layer& l) { l.removeAllAnimations(); }},
        {"handed out, then removed",
         false,
         [](Layer& l) {
             auto key = l.animationKeys().at(0);
             // A fatal assertion needs a function returning void, and on failure it leaves this
             // lambda only, not the test.
             ASSERT_TRUE(l.animationForKey(key));
             l.removeAnimationForKey(key);
         }},
        {"both ended, the older first", true, [](Layer&) { advance(1.0); }},
        {"the older removed, then the newer ended",
         true,
         [](Layer& l) {
             l.removeAnimationForKey(l.animationKeys().at(0));
             advance(1.0);
         }},
        {"the newer removed, then the older ended",
         true,
         [](Layer& l) {
             l.removeAnimationForKey(l.animationKeys().at(1));
             advance(1.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
        vc_->view()->addSubview(view);
        Layer& layer = view->layer();
        View::animateWithDuration(1.0, [&] { view->setAlpha(0); });
        advance(0.25);
        if (c.overAnother) {
            // Begun at 0.25, this fade ends at 1.25 and the first at 1.0. An advance of 1.0 from
            // the clock's 0.5 therefore passes both ends, the older one first.
            View::animateWithDuration(1.0, [&] { view->setAlpha(0.25); });
            advance(0.25);
        }
        c.leave(layer);
        if (!layer.animationKeys().empty()) advance(1.0);  // what is left ends
        ASSERT_TRUE(layer.animationKeys().empty());
        // 0.5 is neither the starting alpha nor a target of either fade, so a leftover value could
        // not pass for it.
        view->setAlpha(0.5);  // outside any block: at once
        EXPECT_EQ(layer.presentation().opacity, 0.5);
        EXPECT_EQ(std::get<double>(*layer.presentationValue("opacity")), 0.5);
        view->removeFromSuperview();
    }
}

// A block's number animation is the layer's record until someone asks for it by key; the object
// then made must be the one the block describes, and still end the block on time.
TEST_F(AnimationTest, ABlocksAnimationAskedForByKeyCarriesItsTimingAndItsCompletion) {
    for (bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "interrupted after asking" : "ends after asking");
        done_.clear();
        box_->setAlpha(1);
        advance(0.5);
        // Taken before the block runs: the animation's begin time must be this very moment plus
        // the delay.
        const double begin = RunLoop::main().now() + 0.25;
        View::animateWithDuration(2.0, 0.25, AnimationOption::CurveEaseIn, [&] { box_->setAlpha(0.25); },
                                  record("fade"));
        const auto keys = box_->layer().animationKeys();
        ASSERT_EQ(keys.size(), 1u);
        // rfind with position 0 tests for a prefix; the rest of the key is left open.
        EXPECT_EQ(keys[0].rfind("opacity#", 0), 0u) << keys[0];
        advance(1.0);
        // Read while no object has been asked for, then compared below with what shows once the
        // object exists.
        const double shown = presentedAlpha();
        auto asked = box_->layer().animationForKey(keys[0]);
        auto a = std::dynamic_pointer_cast<BasicAnimation>(asked);
        ASSERT_TRUE(a);
        const auto& object = *asked;
        // The cast above would also accept a derived class; comparing typeid demands exactly
        // BasicAnimation.
        EXPECT_TRUE(typeid(object) == typeid(BasicAnimation)) << asked->typeName();
        EXPECT_EQ(a->keyPath, "opacity");
        EXPECT_EQ(a->beginTime, begin);
        EXPECT_EQ(a->duration, 2.0);
        EXPECT_TRUE(a->curve == TimingCurve::EaseIn);
        EXPECT_TRUE(a->fillsBackwards);
        EXPECT_TRUE(a->removedOnCompletion);
        EXPECT_FALSE(a->timingFunction);
        EXPECT_FALSE(a->autoreverses);
        EXPECT_EQ(a->repeatCount, 0);
        ASSERT_TRUE(a->fromValue && a->toValue);
        EXPECT_EQ(std::get<double>(*a->fromValue), 1.0);
        EXPECT_EQ(std::get<double>(*a->toValue), 0.25);
        EXPECT_FALSE(a->byValue);
        EXPECT_TRUE(a->didStop) << "it still ends the block";
        EXPECT_EQ(box_->layer().animationForKey(keys[0]), asked) << "asked again: the same object";
        EXPECT_EQ(box_->layer().animationKeys(), keys);
        EXPECT_EQ(presentedAlpha(), shown) << "the object shows what the record showed";
        if (interrupted) {
            box_->layer().removeAnimationForKey(keys[0]);
            runTurn();
            EXPECT_EQ(done_, std::vector<std::string>{"fade interrupted"});
        } else {
            // The fade ends at 0.25 + 2.0 = 2.25 s after the block. One second has gone, so 1.24
            // more stops at 2.24 and the next 0.01 reaches the end.
            advance(1.24);
            EXPECT_TRUE(done_.empty()) << "not before its end";
            advance(0.01);
            EXPECT_EQ(done_, std::vector<std::string>{"fade finished"});
        }
        EXPECT_TRUE(box_->layer().animationKeys().empty());
        EXPECT_EQ(presentedAlpha(), 0.25);
        // In the interrupted pass the clock stood at 1.0 s, so this goes past the planned end at
        // 2.25 and shows that nothing is reported twice.
        advance(2.0);
        EXPECT_EQ(done_.size(), 1u) << "its end timer finds nothing more to end";
    }
}

// A block's end goes out as one task holding, in order, the timers of its animation objects and
// the layer and serial of each animation kept as a record alone; a layer gone by then is passed over.
TEST_F(AnimationTest, ABlocksAnimationsOfEveryKindEndTogetherAndLayersGoneArePassedOver) {
    auto other = std::make_shared<View>(Rect(0, 0, 10, 10));
    vc_->view()->addSubview(other);
    auto orphan = std::make_shared<View>(Rect(0, 0, 10, 10));  // in no window: nothing interrupts it
    // A weak pointer lets the test see the layer die without keeping it alive itself.
    std::weak_ptr<Layer> orphanLayer = orphan->layerPtr();
    View::animateWithDuration(
        1.0,
        [&] {
            box_->setAlpha(0.5);
            box_->setCenter({70, 70});  // not a number: an object
            other->setAlpha(0);
            orphan->setAlpha(0.25);
        },
        record("mixed"));
    EXPECT_EQ(box_->layer().animationKeys().size(), 2u);
    EXPECT_EQ(other->layer().animationKeys().size(), 1u);
    advance(0.5);
    EXPECT_GT(presentedAlpha(), 0.5);
    EXPECT_LT(presentedAlpha(), 1);
    // The orphan's fade is still half way through here; its layer must go at once and not wait for
    // the block to end.
    orphan.reset();
    EXPECT_TRUE(orphanLayer.expired()) << "its end holds no strong reference";
    // Sets the alpha the view already has. Begun at 0.5 s and lasting 0.5, the block is due at 1.0
    // s, the same moment as the first.
    View::animateWithDuration(0.5, [&] { other->setAlpha(other->alpha()); }, record("nothing moves"));
    advance(0.49);
    EXPECT_TRUE(done_.empty());
    EXPECT_EQ(box_->layer().animationKeys().size(), 2u) << "the object's timer runs with the records' ends";
    advance(0.01);
    EXPECT_TRUE(box_->layer().animationKeys().empty());
    EXPECT_TRUE(other->layer().animationKeys().empty());
    EXPECT_EQ(presentedAlpha(), 0.5);
    EXPECT_EQ(box_->layer().presentation().position, (Point{70, 70}));
    EXPECT_EQ(other->layer().presentation().opacity, 0);
    runTurn();
    // The first block's completion waits for its orphan's record, which left with its layer (as an
    // animation object left with its layer does).
    EXPECT_EQ(done_, std::vector<std::string>{"nothing moves finished"});
}

TEST_F(AnimationTest, AFadeOverARunningFadeStartsFromWhatShowsAndTheOlderEndsFirst) {
    // Each block's fade is a record without an object; the second block's object may be asked for
    // while the first still runs (the first then ends with an object after it in the list).
    for (bool askForTheSecond : {false, true}) {
        SCOPED_TRACE(askForTheSecond ? "the second asked for by key" : "records alone");
        done_.clear();
        box_->setAlpha(1);
        View::animateWithDuration(1.0, 0, AnimationOption::CurveLinear, [&] { box_->setAlpha(0); }, record("first"));
        advance(0.5);
        View::animateWithDuration(1.0, 0, AnimationOption::CurveLinear, [&] { box_->setAlpha(1); }, record("second"));
        const auto keys = box_->layer().animationKeys();
        ASSERT_EQ(keys.size(), 2u);
        if (askForTheSecond) {
            ASSERT_NE(box_->layer().animationForKey(keys[1]), nullptr);
        }
        // Going by the model the second fade would start at 0; it starts at 0.5, where the first
        // had got to.
        EXPECT_NEAR(presentedAlpha(), 0.5, 1e-12) << "the second starts from what showed";
        advance(0.25);
        // A quarter of the way from 0.5 to 1 is 0.5 + 0.5 * 0.25 = 0.625.
        EXPECT_NEAR(presentedAlpha(), 0.625, 1e-12);
        advance(0.25);
        EXPECT_EQ(box_->layer().animationKeys(), std::vector<std::string>{keys[1]}) << "the first ended, alone";
        EXPECT_NEAR(presentedAlpha(), 0.75, 1e-12);
        runTurn();
        EXPECT_EQ(done_, std::vector<std::string>{"first finished"});
        // The second fade started at 0.5 s, so it ends at 1.5 s, half a second after the first.
        advance(0.5);
        runTurn();
        EXPECT_TRUE(box_->layer().animationKeys().empty());
        EXPECT_EQ(presentedAlpha(), 1);
        EXPECT_EQ(done_, (std::vector<std::string>{"first finished", "second finished"}));
    }
}

// A transaction gathers the animations started between begin and commit, here a push and a fade,
// and its completion block waits for the longest of them.
TEST_F(AnimationTest, TransactionCompletesWhenEverythingInItEnded) {
    auto nav = NavigationController::withRootViewController(std::make_shared<ViewController>());
    show(nav);
    bool complete = false;
    AnimationTransaction::begin();
    // Set after begin so that it belongs to the transaction just opened, and before the animations
    // it has to wait for.
    AnimationTransaction::setCompletionBlock([&] { complete = true; });
    nav->pushViewController(std::make_shared<ViewController>(), true);
    View::animateWithDuration(0.6, [&] { box_->setAlpha(0.5); });
    AnimationTransaction::commit();
    advance(0.35);
    EXPECT_FALSE(complete) << "the push ended, the fade still runs";
    // Brings the clock to 0.35 + 0.25 = 0.6 s, the end of the fade and so of the whole
    // transaction.
    advance(0.25);
    EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace rh::test

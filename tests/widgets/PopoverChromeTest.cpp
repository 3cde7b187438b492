// The hint bubble (coach mark) and the feed's new-klippets pill, in a key window, tapped through hit
// testing and flown on the virtual clock.
#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "widgets/AppLook.h"
#include "widgets/RHFeedsNotificationView.h"
#include "widgets/RHPopoverCoachmark.h"

namespace rh {
namespace {

// Fixture that gives each test a key window of 375 by 667 points with an empty root view, to which
// the tests add the widget they exercise.
class PopoverChromeTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 375, 667));
    std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
    // Must stay declared after window_: members are initialised in declaration order, and this one
    // takes the raw pointer out of window_.
    UITestDriver driver_{window_.get()};
};

TEST_F(PopoverChromeTest, TheCoachMarkLooksLikeABubbleAndATapRunsItsActionOnce) {
    auto mark = std::make_shared<RHPopoverCoachmark>(Rect(130, 18, 127, 33));
    mark->setText("change song");
    root_->view()->addSubview(mark);
    driver_.settle();
    EXPECT_EQ(mark->font(), AppFont::appFontRegularWithSize(16));
    EXPECT_EQ(mark->textColor(), Color::white());
    EXPECT_EQ(mark->textAlignment(), TextAlignment::Center);
    // Asserted rather than expected, because the size check below dereferences the image.
    ASSERT_TRUE(mark->backgroundPatternImage()) << "the bubble picture, repeated, under the text";
    EXPECT_EQ(mark->backgroundPatternImage(), imageNamed("pop_over"));
    EXPECT_EQ(mark->backgroundPatternImage()->size(), (Size{127, 33}));
    EXPECT_FALSE(mark->layer().contents()) << "not stretched over the label as contents";

    // No action: the tap reaches it and nothing happens; it stays.
    ASSERT_TRUE(driver_.tap(*driver_.findByText("change song")).ok());
    EXPECT_EQ(mark->superview(), root_->view().get());

    int runs = 0;
    RHPopoverCoachmark* seen = nullptr;
    mark->setOnClickActionBlcok([&](RHPopoverCoachmark& tapped) {
        ++runs;
        seen = &tapped;
        // The action takes the mark out of its superview while the tap is still being handled. The
        // test's own shared_ptr keeps the object alive, so the checks on mark afterwards are
        // valid.
        tapped.removeFromSuperview();
    });
    ASSERT_TRUE(driver_.tap(*mark).ok());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, mark.get());
    EXPECT_EQ(mark->superview(), nullptr);
}

TEST_F(PopoverChromeTest, ACoachMarkFromASceneIsSetUpOnce) {
    auto mark = std::make_shared<RHPopoverCoachmark>();
    // Called by hand, as no scene is loaded here. If construction and this call each installed a
    // recogniser, the count below would be 2.
    mark->awakeFromNib();
    mark->setFrame(Rect(10, 10, 127, 33));
    root_->view()->addSubview(mark);
    int runs = 0;
    mark->setOnClickActionBlcok([&](RHPopoverCoachmark&) { ++runs; });
    ASSERT_TRUE(driver_.tap(*mark).ok());
    EXPECT_EQ(runs, 1) << "one recogniser, whatever made the mark";
    EXPECT_EQ(mark->gestureRecognizers().size(), 1u);
}

// Reads the y at which the layer is drawn at the current virtual time. During a flight this
// differs from center(), which holds the destination from the start: right after the first update
// center().y is 59 while this gives -15.
double presentedCentreY(const View& view) {
    const auto p = view.layer().presentation();
    return p.position.y;
}

TEST_F(PopoverChromeTest, ThePillFliesInOnceAndOnlyItsTextChangesAfterwards) {
    auto pill = RHFeedsNotificationView::make(Rect(0, 0, 90, 30));
    root_->view()->addSubview(pill);
    EXPECT_TRUE(pill->isHidden());
    EXPECT_DOUBLE_EQ(pill->layer().cornerRadius(), 15);
    EXPECT_TRUE(pill->clipsToBounds());

    pill->upateNumber(3);
    EXPECT_FALSE(pill->isHidden());
    EXPECT_EQ(pill->center(), (Point{160, 59}));
    // The pill is 30 high, so a centre at -15 puts its bottom edge exactly at y = 0.
    EXPECT_DOUBLE_EQ(presentedCentreY(*pill), -15) << "it starts just above the top edge";
    const auto firstFlight = pill->layer().animationKeys();
    ASSERT_FALSE(firstFlight.empty());
    // Kept so that the lookup under the same key after the second update can be compared with it.
    const auto flight = pill->layer().animationForKey(firstFlight.front());
    const std::string text = pill->feedsNo()->text();
    EXPECT_NE(text.find("new"), std::string::npos);
    EXPECT_EQ(text.find('3'), std::string::npos) << "the count itself is not shown";

    driver_.advance(0.25);
    EXPECT_GT(presentedCentreY(*pill), -15);
    EXPECT_LT(presentedCentreY(*pill), 59);
    // Sent in mid-flight, when a restarted animation would be noticed.
    pill->upateNumber(8);
    EXPECT_EQ(pill->layer().animationForKey(firstFlight.front()), flight) << "no second fly-in";
    EXPECT_EQ(pill->feedsNo()->text(), text) << "the text is replaced by the same words";
    // 0.25 + 0.3 makes 0.55 s since the first update, by which time the pill has landed.
    driver_.advance(0.3);
    EXPECT_DOUBLE_EQ(presentedCentreY(*pill), 59);
    EXPECT_DOUBLE_EQ(pill->center().x, 160) << "160 whatever the window's width (375 here)";
}

TEST_F(PopoverChromeTest, ZeroAndFlyOutHideTheShownPillAndLeaveAHiddenOneAlone) {
    auto pill = RHFeedsNotificationView::make(Rect(0, 0, 90, 30));
    root_->view()->addSubview(pill);

    // Hidden: zero does nothing; a fly-out runs no completion.
    pill->upateNumber(0);
    int completions = 0;
    pill->flyOutAndThen([&] { ++completions; });
    // Gives a completion that was wrongly scheduled time to fire before the count is checked.
    driver_.advance(1.0);
    EXPECT_TRUE(pill->isHidden());
    EXPECT_TRUE(pill->layer().animationKeys().empty());
    EXPECT_EQ(completions, 0);

    // Shown: zero flies it out and hides it when the 0.5 s are over.
    pill->upateNumber(2);
    // Lets the fly-in finish, so that the fly-out starts from a pill at rest.
    driver_.advance(0.6);
    pill->upateNumber(0);
    // The two advances straddle the end of the flight: 0.4 s is short of 0.5, and 0.4 + 0.2 = 0.6
    // s is past it.
    driver_.advance(0.4);
    EXPECT_FALSE(pill->isHidden()) << "still flying out";
    driver_.advance(0.2);
    EXPECT_TRUE(pill->isHidden());
    EXPECT_DOUBLE_EQ(pill->center().y, -15);

    // Shown: a fly-out runs its completion once, after hiding.
    pill->upateNumber(2);
    driver_.advance(0.6);
    bool hiddenWhenRun = false;
    pill->flyOutAndThen([&] {
        // The counter is still 0 from the hidden case, so a final 1 also shows that the earlier
        // completion was not held back and run now.
        ++completions;
        // Sampled inside the completion, since a check made after the advance could not tell which
        // came first, the hiding or the call.
        hiddenWhenRun = pill->isHidden();
    });
    driver_.advance(1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(hiddenWhenRun);
}

}  // namespace
}  // namespace rh

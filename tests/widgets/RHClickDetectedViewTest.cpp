// The tap-detecting view: a single tap reported 0.5 s later, a double tap at once with its point and
// no single tap, a third quick tap reporting nothing, a delegate that answers only some reports, and
// no delegate handing the touches on.
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "widgets/RHClickDetectedView.h"

namespace rh {
namespace {

// Appends one string for a report, so a test compares which reports came and in what order. The
// mask handed to the constructor is what clickEventsAnswered returns, which lets this one class
// stand for a delegate that answers everything or just some reports.
class RecordingClicks : public ClickEventDelegate {
public:
    explicit RecordingClicks(unsigned answers = All) : answers_(answers) {}
    unsigned clickEventsAnswered() const override { return answers_; }
    void singleClicked(RHClickDetectedView&) override { events.push_back("single"); }
    void doubleClicked(RHClickDetectedView&) override { events.push_back("double"); }
    void doubleClickedLocation(RHClickDetectedView&, Point p) override {
        // The coordinates are cut to whole numbers, so a fraction in the tapped point does not
        // show in the comparison.
        events.push_back("double at " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    std::vector<std::string> events;

private:
    unsigned answers_;
};

// A superview that records the touches its subviews hand on.
class TouchCatcher : public View {
public:
    using View::View;
    void touchesEnded(const TouchSet&, const Event&) override { ++ended; }
    int ended = 0;
};

// The click view sits inside the catcher, so a touch it hands on arrives in the catcher's
// touchesEnded. The window must stay declared before the driver, which is initialized from its
// pointer.
struct ClickViewScreen {
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<TouchCatcher> catcher = std::make_shared<TouchCatcher>(Rect(0, 0, 320, 568));
    std::shared_ptr<RHClickDetectedView> view = std::make_shared<RHClickDetectedView>(Rect(10, 20, 200, 300));
    UITestDriver driver{window.get()};
    ClickViewScreen() {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->view()->addSubview(catcher);
        catcher->addSubview(view);
        RunLoop::main().runUntilIdle();
    }
};

class RHClickDetectedViewTest : public test::TestHomeTest {};

TEST_F(RHClickDetectedViewTest, SingleTapsWaitHalfASecondAndDoubleTapsReportAtOnce) {
    ClickViewScreen s;
    auto clicks = std::make_shared<RecordingClicks>();
    s.view->setDelegate(clicks);
    EXPECT_TRUE(s.view->isUserInteractionEnabled());
    EXPECT_TRUE(s.view->isMultipleTouchEnabled());

    ASSERT_TRUE(s.driver.tap(*s.view).ok());
    EXPECT_TRUE(clicks->events.empty());
    // 0.49 and then 0.02 put the two checks at 0.49 s and 0.51 s, on either side of the half
    // second.
    s.driver.advance(0.49);
    EXPECT_TRUE(clicks->events.empty());
    s.driver.advance(0.02);
    EXPECT_EQ(clicks->events, std::vector<std::string>{"single"});

    clicks->events.clear();
    ASSERT_TRUE(s.driver.doubleTap(*s.view).ok());
    // Both double-tap reports come, the plain one first. The point is in the view's own
    // coordinates: the middle of 200 by 300 is 100,150, while in the catcher it would be 110,170.
    EXPECT_EQ(clicks->events, (std::vector<std::string>{"double", "double at 100,150"}));
    s.driver.advance(1);
    EXPECT_EQ(clicks->events.size(), 2u);  // the first touch's single tap was cancelled

    // A third quick tap reports nothing.
    clicks->events.clear();
    // The pause separates the three taps from the double tap before them, so the count starts
    // afresh.
    s.driver.advance(2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.driver.tap(*s.view).ok());
    s.driver.advance(1);
    EXPECT_EQ(clicks->events, (std::vector<std::string>{"double", "double at 100,150"}));
    EXPECT_EQ(s.catcher->ended, 0);
}

TEST_F(RHClickDetectedViewTest, ADelegateHearsOnlyWhatItAnswersAndNoDelegateHandsTouchesOn) {
    ClickViewScreen s;
    // This delegate answers one kind of report, so the single tap and the plain half of the double
    // tap must leave no entry.
    auto clicks = std::make_shared<RecordingClicks>(ClickEventDelegate::DoubleClickedLocation);
    s.view->setDelegate(clicks);
    ASSERT_TRUE(s.driver.tap(*s.view).ok());
    s.driver.advance(1);
    ASSERT_TRUE(s.driver.doubleTap(*s.view).ok());
    s.driver.advance(1);
    EXPECT_EQ(clicks->events, std::vector<std::string>{"double at 100,150"});

    s.view->setDelegate({});
    ASSERT_TRUE(s.driver.tap(*s.view).ok());
    s.driver.advance(1);
    // Exactly one: the three taps made while a delegate was set must not have reached the catcher.
    EXPECT_EQ(s.catcher->ended, 1);
    EXPECT_FALSE(s.view->hasPendingSingleClick());
}

}  // namespace
}  // namespace rh

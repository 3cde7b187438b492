/*
 * Checks the small shared widgets by building them, changing a property or sending a touch, and
 * reading back layers, rectangles and counters. Styling and geometry are mostly read from a widget
 * that is in no window. Touches and the spinner's animation need OnScreen, which puts the widget
 * in a key window and moves time forward by hand. The sign-in checker and the fixed text advance
 * are shared by the whole process, so the fixture clears both after each of its tests. The thread
 * checks stand apart, because there the process is expected to die.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "widgets/SharedWidgets.h"

namespace rh {
namespace {

class SharedWidgetsTest : public test::TestHomeTest {
protected:
    void TearDown() override {
        // A test's checker captures that test's local variables by reference, so it must not
        // outlive the test. TearDown runs even when an ASSERT has left the test early.
        SignInGate::setChecker(nullptr);
        TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    }
};

TEST_F(SharedWidgetsTest, RoundsPaddingAndInsets) {
    auto round = std::make_shared<RHRoundButton>(Rect(0, 0, 80, 30));
    EXPECT_EQ(round->layer().cornerRadius(), 15);
    // At height 40 a recomputed radius would be 20; it stays at the 15 taken from the first height
    // of 30.
    round->setFrame(Rect(0, 0, 80, 40));
    EXPECT_EQ(round->layer().cornerRadius(), 15);  // styled once
    EXPECT_TRUE(round->layer().masksToBounds());
    EXPECT_EQ(RHFilletView(Rect(0, 0, 10, 10)).layer().cornerRadius(), 4);
    EXPECT_EQ(RHRoundView(Rect(0, 0, 10, 10)).layer().cornerRadius(), 5);
    RHBorderedButton bordered(Rect(0, 0, 60, 20));
    EXPECT_EQ(bordered.layer().borderWidth(), 1);
    EXPECT_EQ(bordered.layer().cornerRadius(), 10);

    // Ten points a character makes the measured width independent of the installed fonts.
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    RHPaddingLabel label;
    label.setText("abcde");
    // The qualified call asks the base class for the size without padding. The padding is a total
    // for each axis, not for each side: 16 is added to the width once and 8 to the height once.
    Size own = label.Label::intrinsicContentSize();
    label.padding = Size(16, 8);
    EXPECT_EQ(label.intrinsicContentSize(), Size(own.width + 16, own.height + 8));

    RHTappedLabel tapped(Rect(0, 0, 100, 20));
    tapped.insets = EdgeInsets{2, 4, 2, 4};
    // The insets come off both sides: 100 - 4 - 4 = 92 wide and 20 - 2 - 2 = 16 high.
    EXPECT_EQ(tapped.textDrawingRect(), Rect(4, 2, 92, 16));
    EXPECT_EQ(tapped.layer().cornerRadius(), 2);

    RHTextField field(Rect(0, 0, 200, 30));
    EXPECT_EQ(field.textRectForBounds(field.bounds()), Rect(10, 0, 180, 30));
    // The same rectangle as for resting text, so the text keeps its place when editing begins.
    EXPECT_EQ(field.editingRectForBounds(field.bounds()), Rect(10, 0, 180, 30));
}

// A key window whose root view holds the views under test, driven through hit testing.
struct OnScreen {
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    UITestDriver driver{window.get()};
    OnScreen() {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Lets the work queued by showing the window finish before a test adds its view.
        RunLoop::main().runUntilIdle();
    }
    void add(const std::shared_ptr<View>& v) {
        root->view()->addSubview(v);
        RunLoop::main().runUntilIdle();
    }
};

TEST_F(SharedWidgetsTest, TappedLabelActsOnATouchEndingOnItAndLaysTextInsideItsInsets) {
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    OnScreen screen;
    auto label = std::make_shared<RHTappedLabel>(Rect(20, 100, 100, 20));
    label->insets = EdgeInsets{2, 4, 2, 4};
    label->setText("ab");
    int clicks = 0;
    label->labelClicked = [&] { ++clicks; };
    screen.add(label);

    ASSERT_TRUE(screen.driver.tap(*label).ok());
    EXPECT_EQ(clicks, 1);
    // Down on the label, lifted beside it: no click.
    screen.window->injectTouchesBegan({{30, 110}});
    // y 200 is well below the label, which ends at y 120. The touch began on the label, so what
    // decides is where it ends.
    screen.window->injectTouchesMoved({{30, 200}});
    screen.window->injectTouchesEnded();
    EXPECT_EQ(clicks, 1);

    // The text lies in the inset rectangle: the first character starts 4 points in.
    EXPECT_EQ(label->characterIndexAtPoint({2, 10}), std::nullopt);
    // With the 4-point inset and ten points a character, "a" covers x 4 to 14 and "b" 14 to 24. So
    // 5 gives index 0, 15 gives index 1, and 25 lies behind the text.
    EXPECT_EQ(label->characterIndexAtPoint({5, 10}), 0u);
    EXPECT_EQ(label->characterIndexAtPoint({15, 10}), 1u);
    EXPECT_EQ(label->characterIndexAtPoint({25, 10}), std::nullopt);
    EXPECT_EQ(label->rectForCharacterAtIndex(1)->x(), 14);
}

TEST_F(SharedWidgetsTest, TappedImageViewAsksTheGateThenGuards) {
    OnScreen screen;
    auto view = std::make_shared<RHTappedImageView>(Rect(0, 0, 40, 40));
    screen.add(view);
    int gateAsked = 0, avatar = 0, image = 0;
    // Captured by reference, so changing it later changes the answer of the checker already set.
    bool signedIn = false;
    SignInGate::setChecker([&] {
        ++gateAsked;
        return signedIn;
    });
    view->avatarTappedBlock = [&] { ++avatar; };
    view->imageTapped = [&](RHTappedImageView&) { ++image; };
    ASSERT_TRUE(screen.driver.tap(*view).ok());
    EXPECT_EQ(gateAsked, 1);
    EXPECT_EQ(avatar, 0);  // only the gate ran
    // A refused tap does not start the guard, so the view can be tapped again straight away after
    // signing in.
    EXPECT_TRUE(view->isUserInteractionEnabled());

    signedIn = true;
    ASSERT_TRUE(screen.driver.tap(*view).ok());
    EXPECT_EQ(avatar, 1);
    EXPECT_EQ(image, 0);  // the avatar block wins
    EXPECT_FALSE(view->isUserInteractionEnabled());
    // The driver reports ok although the view takes no touches now: ok says the tap was sent, not
    // that this view acted on it.
    ASSERT_TRUE(screen.driver.tap(*view).ok());
    EXPECT_EQ(avatar, 1) << "guarded for a second";
    // Just past the one-second guard.
    RunLoop::main().advance(1.05);
    EXPECT_TRUE(view->isUserInteractionEnabled());

    view->avatarTappedBlock = nullptr;
    // With this flag the gate is not asked. The count of 2 below comes from the refused tap and
    // the first allowed one; the tap during the guard did not reach the gate either.
    view->noNeedLogin = true;
    ASSERT_TRUE(screen.driver.tap(*view).ok());
    EXPECT_EQ(gateAsked, 2);
    EXPECT_EQ(image, 1);

    SignInGate::setChecker(nullptr);
    EXPECT_FALSE(SignInGate::checkLoginStatus());  // unset: no
}

TEST_F(SharedWidgetsTest, TheSpinnerTurnsOnOneTimer) {
    OnScreen screen;
    auto spinner = std::make_shared<RHActivityIndicator>(Rect(0, 0, 20, 20));
    screen.add(spinner);
    EXPECT_NE(spinner->spinnerView()->image(), nullptr);
    // Reads the value as animated at this moment. It gives 0 when there is no value or it is not a
    // double, so 0 also stands for a spinner at rest.
    auto angle = [&] {
        auto v = spinner->spinnerView()->layer().presentationValue("transform.rotation.z");
        return v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : 0.0;
    };
    spinner->startAnnimation();
    spinner->startAnnimation();  // one timer only
    EXPECT_TRUE(spinner->isAnnimating());
    // It turns through a whole circle every 0.7 s, turn after turn: half way round mid-turn.
    screen.driver.advance(0.35);
    // The samples fall at 0.35, 1.05 and 1.75 s, the middle of three successive turns, where the
    // angle is near pi. A turn that failed to follow would read 0.
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_NEAR(angle(), 3.14159, 0.5) << "turn " << turn;
        screen.driver.advance(0.7);
    }
    spinner->stopAnnimation();
    EXPECT_FALSE(spinner->isAnnimating());
    // Longer than two turns, so the one under way when the spinner was stopped has run out.
    screen.driver.advance(1.5);
    EXPECT_EQ(angle(), 0) << "stopped: the last turn ended and none followed";
    // Started again so that the timer is live when the last owner lets go.
    spinner->startAnnimation();
    std::weak_ptr<RHActivityIndicator> weak = spinner;
    // The superview holds the spinner as well, so it must come out before the reset can destroy
    // it.
    spinner->removeFromSuperview();
    spinner.reset();  // the timer does not keep it
    EXPECT_TRUE(weak.expired());
    // Runs past the time of further turns, to show that a timer whose spinner is gone does no
    // harm.
    screen.driver.advance(1.5);
}

TEST_F(SharedWidgetsTest, DebugMenuSectionsFromMethodNames) {
    // A name reads "debug", the item, "In", the section. "notAMenuItem" lacks the prefix and
    // "debugNoSection" the separator, so six names leave four items in three sections. QuickAccess
    // comes before CacheTools, so the sections are not simply sorted by name.
    auto sections = debugMenuSections({"debugShowInfoInQuickAccess", "debugClearCacheInCacheTools",
                                       "debugAResetInCacheTools", "notAMenuItem", "debugNoSection",
                                       "debugLogInInInNetwork"});
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "QuickAccess");
    EXPECT_EQ(sections[0].title, "Quick Access");
    ASSERT_EQ(sections[0].items.size(), 1u);
    // "ShowInfo" itself contains "In"; a split at the first one would have cut the item to "Show".
    EXPECT_EQ(sections[0].items[0].first, "Show Info");
    EXPECT_EQ(sections[0].items[0].second, "debugShowInfoInQuickAccess");
    EXPECT_EQ(sections[1].name, "CacheTools");
    ASSERT_EQ(sections[1].items.size(), 2u);
    // Listed after debugClearCacheInCacheTools but sorted before it.
    EXPECT_EQ(sections[1].items[0].second, "debugAResetInCacheTools");  // by method name
    EXPECT_EQ(sections[2].name, "Network");
    // LogInInInNetwork holds "In" three times. The last one is the separator, and the two before
    // it stay in the title.
    EXPECT_EQ(sections[2].items[0].first, "Log In In");  // the last "In" separates
}

TEST_F(SharedWidgetsTest, LabelsAndViewsStyledOnceFromTheirSetUp) {
    RHBorderedLabel bordered(Rect(0, 0, 90, 30));
    EXPECT_EQ(bordered.layer().cornerRadius(), 5);  // height / 6
    EXPECT_EQ(bordered.layer().borderWidth(), 1);
    EXPECT_EQ(bordered.backgroundColor(), Color::clear());
    EXPECT_TRUE(bordered.clipsToBounds());

    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    RHFontShrinkableOneLineLabel shrinking(Rect(0, 0, 100, 20));
    shrinking.setFont(Font{"AvenirNext-Medium", 20});
    EXPECT_EQ(shrinking.numberOfLines(), 1);
    shrinking.setText("0123456789012345");  // 160 points at full size: shrinks, not below half
    EXPECT_LT(shrinking.displayedPointSize(), 20);
    EXPECT_GE(shrinking.displayedPointSize(), 10);
    // 100 characters are 1000 points at full size and would need a tenth of it, 2 points, to fit;
    // half the size, 10, is the floor.
    shrinking.setText(std::string(100, 'x'));
    EXPECT_EQ(shrinking.displayedPointSize(), 10);

    // The scene sets the radius, then wakes the widget; a later value is only stored.
    RHInspectableRoundView view(Rect(0, 0, 40, 40));
    // Nothing is styled before awakeFromNib.
    EXPECT_EQ(view.layer().cornerRadius(), 0);
    view.setCornerRadius(8);
    view.awakeFromNib();
    EXPECT_EQ(view.layer().cornerRadius(), 8);
    view.setCornerRadius(12);
    EXPECT_EQ(view.layer().cornerRadius(), 8);
    EXPECT_EQ(view.cornerRadius(), 12);
    // The radius goes in through the constructor here, and the layer has it without awakeFromNib.
    RHInspectableRoundLabel label(Rect(0, 0, 40, 20), 3);
    EXPECT_EQ(label.layer().cornerRadius(), 3);
    EXPECT_TRUE(label.clipsToBounds());
    EXPECT_EQ(RHFilletButton(Rect(0, 0, 10, 10)).layer().cornerRadius(), 4);
}

TEST_F(SharedWidgetsTest, TheRoundImageViewStaysSquareByItsOwnConstraintUnlessOneIsConnected) {
    auto holder = std::make_shared<View>(Rect(0, 0, 200, 200));
    auto round = std::make_shared<RHRoundImageView>(Rect(0, 0, 40, 60));
    // Half the height of 60, not half the width of 40. It gives a circle once the constraint has
    // made the view square.
    EXPECT_EQ(round->layer().cornerRadius(), 30);
    EXPECT_EQ(round->contentMode(), ContentMode::ScaleAspectFill);
    holder->addSubview(round);
    // Joining a superview is what creates the constraint: width equal to 1.0 times the view's own
    // height.
    ASSERT_TRUE(round->widthConstrait);
    EXPECT_EQ(round->widthConstrait->firstAttribute(), LayoutAttribute::Width);
    EXPECT_EQ(round->widthConstrait->secondAttribute(), LayoutAttribute::Height);
    EXPECT_EQ(round->widthConstrait->multiplier(), 1.0);
    EXPECT_EQ(round->widthConstrait->secondItem(), round);
    round->layoutIfNeeded();
    // The width follows the height, from 40 to 60.
    EXPECT_EQ(round->frame().size.width, 60);
    auto own = round->widthConstrait;
    round->removeFromSuperview();
    holder->addSubview(round);
    EXPECT_EQ(round->widthConstrait, own);  // added once

    auto connected = std::make_shared<RHRoundImageView>(Rect(0, 0, 40, 40));
    auto fixed = LayoutConstraint::constraintWithItem(connected, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                      LayoutAttribute::NotAnAttribute, 1, 40);
    // Connected before the view joins its superview, since that is the moment when a view without
    // one makes its own.
    connected->widthConstrait = fixed;
    holder->addSubview(connected);
    EXPECT_EQ(connected->widthConstrait, fixed);
    // No constraint of the view's own was added beside the connected one.
    EXPECT_TRUE(connected->constraints().empty());
}

TEST_F(SharedWidgetsTest, PasteIsNeverOfferedInThePasteDisabledTextView) {
    RHPasteDisableTextView view(Rect(0, 0, 100, 40));
    view.setPlaceholder("say something");
    view.setText("hello");
    // With text on the pasteboard, the refusal cannot be put down to there being nothing to paste.
    Pasteboard::generalPasteboard().setString("pasted");
    EXPECT_FALSE(view.canPerformAction("paste:", nullptr));
    // Refusing the menu action is not enough; a direct call must leave the text alone too.
    EXPECT_FALSE(view.paste());
    EXPECT_EQ(view.text(), "hello");
    EXPECT_TRUE(view.canPerformAction("select:", nullptr));
    // Gives copy something to act on, so the next check shows that actions other than paste still
    // work.
    ASSERT_TRUE(view.setSelectedRange(TextRange{0, 5}));
    EXPECT_TRUE(view.canPerformAction("copy:", nullptr));
    TextView plain(Rect(0, 0, 100, 40));
    EXPECT_TRUE(plain.canPerformAction("paste:", nullptr));  // only this widget refuses
}

TEST_F(SharedWidgetsTest, SegmentedControlsAndArrows) {
    RHSegmentedControl round({"a", "b"}, Rect(0, 0, 110, 30));
    EXPECT_EQ(round.layer().cornerRadius(), 15);
    EXPECT_EQ(round.layer().borderWidth(), 1);
    EXPECT_EQ(round.layer().borderColor(), Color::white(1, 0.4));
    EXPECT_EQ(round.tintColor(), Color::black(0.1));
    auto normal = round.titleTextAttributesForState(ControlStates::Normal);
    EXPECT_EQ(normal.font, (Font{"AvenirNext-Medium", 15}));
    EXPECT_EQ(normal.color, Color::white());
    // The selected title differs from the normal one in both weight and colour.
    auto selected = round.titleTextAttributesForState(ControlStates::Selected);
    EXPECT_EQ(selected.font, (Font{"AvenirNext-DemiBold", 15}));
    EXPECT_EQ(selected.color, Color::black());

    RHRectSegmentedControl rect({"a", "b"}, Rect(0, 0, 110, 30));
    EXPECT_EQ(rect.layer().cornerRadius(), 0);

    RHDirectionRightTriangleView right;
    RHDirectionDownTriangleView down;
    // Each view is given a direction that is not its own, yet after layout reports the one it
    // stands for: 8 for right and 2 for down.
    right.setArrowDirection(PopoverArrowUp);
    down.setArrowDirection(PopoverArrowLeft);
    right.layoutSubviews();
    down.layoutSubviews();
    EXPECT_EQ(right.arrowDirection(), 8u);
    EXPECT_EQ(down.arrowDirection(), 2u);
}

// The image loader and the caches are the main thread's: off it, debug and test builds stop.
TEST(WidgetsThreadCheckDeathTest, TheImageLoaderAndCachesStopOffTheMainThread) {
#ifdef NDEBUG
    // The macro returns from the test, so the death checks below are not reached.
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    // This style runs the test program afresh for each death check instead of only forking, which
    // matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)RunLoop::main();
    // Made on the main thread, so that the call to the loader is the only step taken off it.
    auto view = std::make_shared<ImageView>(Rect(0, 0, 10, 10));
    // The statement runs in a child process, so this one survives. If the call returned, the join
    // would let the statement finish and the check would fail.
    EXPECT_DEATH(std::thread([&] { loadImageWithImageURLString(*view, std::nullopt); }).join(),
                 "called off the main thread");
    EXPECT_DEATH(std::thread([] { ImageCaches::imageCache()->clearMemory(); }).join(), "called off the main thread");
}

}  // namespace
}  // namespace rh

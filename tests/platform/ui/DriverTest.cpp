/*
 * Checks the UI test driver itself against a small screen: finding views, tapping, typing, dumping
 * the view tree and pressing edit menu items. The fixture shows one button and counts its taps, so
 * a test can compare what the driver reports with what the button received. A refused call comes
 * back as a result with a code, and for taps the message is compared too. Order matters: a text
 * field is tapped before text is typed into it, and a menu is shown before one of its items can be
 * pressed.
 */
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/ui/Control.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/TextInput.h"

namespace rh::test {
namespace {

class DriverTest : public UIKitTest {
public:  // the failure table changes the screen
    // The failure table swaps this controller and the button for new ones, so code must read the
    // members when it uses them and not hold on to an earlier pointer.
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    std::shared_ptr<Button> button_ = std::make_shared<Button>(Rect(20, 100, 100, 44));
    int taps_ = 0;
    void SetUp() override {
        show(vc_);
        button_->setTitle("Share", ControlStates::Normal);
        button_->setAccessibilityIdentifier("share");
        button_->addAction("share:", [this](Control&) { ++taps_; }, ControlEvent::TouchUpInside);
        vc_->view()->addSubview(button_);
    }
};

TEST_F(DriverTest, FindsByIdTextClassAndTag) {
    auto label = std::make_shared<Label>(Rect(0, 200, 100, 20));
    label->setText("Caption");
    label->setTag(42);
    vc_->view()->addSubview(label);
    EXPECT_EQ(driver_.findById("share"), button_);
    EXPECT_EQ(driver_.findByText("Share"), button_) << "a button is found by its title, not its title label";
    EXPECT_EQ(driver_.findByText("Caption"), label);
    EXPECT_EQ(driver_.findByTag(42), label);
    EXPECT_EQ(driver_.findByClass("Button"), button_);
    EXPECT_EQ(driver_.findAllByClass("Label").size(), 2u);  // the caption and the button's title label
    label->setHidden(true);
    EXPECT_EQ(driver_.findByText("Caption"), nullptr) << "hidden views are not found";
    EXPECT_EQ(driver_.findById<Button>("share"), button_);
}

TEST_F(DriverTest, TapsFailOnViewsAUserCouldNotTapNamingWhatWouldGetTheTouch) {
    struct Case {
        std::string name;
        // Takes the fixture as an argument and reads button_ and vc_ when it runs, because both
        // are replaced after this table was built.
        std::function<void(DriverTest&)> change;
        UITestDriverError error;
        std::string message;
    };
    std::vector<Case> cases = {
        {"hidden", [](DriverTest& t) { t.button_->setHidden(true); }, UITestDriverError::Hidden, "Button #share is hidden"},
        {"hidden parent", [](DriverTest& t) { t.vc_->view()->setHidden(true); }, UITestDriverError::Hidden,
         "Button #share is hidden (by View)"},
        {"transparent", [](DriverTest& t) { t.button_->setAlpha(0); }, UITestDriverError::Transparent,
         "Button #share is transparent"},
        {"disabled", [](DriverTest& t) { t.button_->setEnabled(false); }, UITestDriverError::Disabled,
         "Button #share is disabled"},
        {"resting after a tap", [](DriverTest& t) { t.button_->setUserInteractionEnabled(false); },
         UITestDriverError::Disabled, "Button #share takes no touches"},
        {"covered",
         [](DriverTest& t) {
             // Added after the button, so it lies in front of it; 375 x 300 from the corner takes
             // in the button's whole frame (x 20 to 120, y 100 to 144).
             auto cover = std::make_shared<View>(Rect(0, 0, 375, 300));
             cover->setAccessibilityIdentifier("dimmer");
             t.vc_->view()->addSubview(cover);
         },
         UITestDriverError::Covered, "Button #share is covered: the touch goes to View #dimmer"},
        {"off window", [](DriverTest& t) { t.button_->removeFromSuperview(); }, UITestDriverError::NotInWindow,
         "Button #share is not in the window"},
        {"off screen", [](DriverTest& t) { t.button_->setFrame(Rect(500, 100, 100, 44)); },
         UITestDriverError::NotInWindow, "Button #share is off screen"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh screen per case.
        vc_ = std::make_shared<ViewController>();
        // This button gets no title, so the expected messages name it by class and identifier:
        // Button #share.
        button_ = std::make_shared<Button>(Rect(20, 100, 100, 44));
        button_->setAccessibilityIdentifier("share");
        button_->addAction("share:", [this](Control&) { ++taps_; }, ControlEvent::TouchUpInside);
        vc_->view()->addSubview(button_);
        window_->setRootViewController(vc_);
        runTurn();
        // The screen is complete and has had its turn before the one change is made, so the
        // failure can be put down to that change.
        c.change(*this);
        auto result = driver_.tap(*button_);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), int64_t(c.error));
        EXPECT_EQ(result.error().localizedDescription(), c.message);
        EXPECT_EQ(taps_, 0);
    }
}

TEST_F(DriverTest, TapReachesTheButtonThroughHitTesting) {
    ASSERT_TRUE(driver_.tap(*button_).ok());
    EXPECT_EQ(taps_, 1);
    // A label that takes no touches passes them to the control around it.
    ASSERT_TRUE(driver_.tap(*button_->titleLabel()).ok());
    EXPECT_EQ(taps_, 2);
}

TEST_F(DriverTest, TypingNeedsATextInputWithTheFocus) {
    // Nothing has the focus yet, so there is nowhere for the text to go.
    auto r = driver_.type("hello");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), int64_t(UITestDriverError::NoTextInput));
    auto field = std::make_shared<TextField>(Rect(10, 300, 200, 40));
    vc_->view()->addSubview(field);
    ASSERT_TRUE(driver_.tap(*field).ok());
    ASSERT_TRUE(driver_.type("hello").ok());
    EXPECT_EQ(field->text(), "hello");
    // Indented two spaces a level, with frames in the parent's coordinates: the title label is at
    // (0,0) inside a button at (20,100). The field is marked editing because the tap above gave it
    // the focus.
    EXPECT_EQ(driver_.dumpViews(),
              "Window frame=(0,0,375,667) key\n"
              "  View frame=(0,0,375,667)\n"
              "    Button #share frame=(20,100,100,44) title=\"Share\"\n"
              "      Label frame=(0,0,100,44) noninteractive text=\"Share\"\n"
              "    TextField frame=(10,300,200,40) text=\"hello\" editing\n");
}

}  // namespace
}  // namespace rh::test

namespace rh::test {
namespace {

// The edit menu through the driver: the item with the title is tapped where it shows, the handler
// hears its action and the menu hides; no menu, or no such item, is NotFound.
TEST_F(DriverTest, PressMenuItemTapsTheShownItemByTitle) {
    // The menu is shared between tests, so it is reset here and again at the end to keep items and
    // visibility from leaking.
    MenuController::resetForTesting();
    auto vc = std::make_shared<ViewController>();
    show(vc);
    auto target = std::make_shared<View>(Rect(40, 200, 200, 40));
    vc->view()->addSubview(target);
    auto& menu = MenuController::sharedMenuController();
    EXPECT_EQ(driver_.pressMenuItem("Copy").error().code(), int64_t(UITestDriverError::NotFound));

    menu.menuItems = {{"Copy", "copy:"}, {"Delete", "delete:"}};
    std::vector<std::string> heard;
    // The handler writes to heard by reference, so heard has to outlive the shown menu.
    menu.showMenuFromRect(target->bounds(), *target, [&](const std::string& action) { heard.push_back(action); });
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(driver_.pressMenuItem("Paste").error().code(), int64_t(UITestDriverError::NotFound));
    // A press that finds no item must leave the menu up, or the Delete press below would have
    // nothing to tap.
    EXPECT_TRUE(menu.isMenuVisible());
    ASSERT_TRUE(driver_.pressMenuItem("Delete").ok());
    EXPECT_EQ(heard, (std::vector<std::string>{"delete:"}));
    EXPECT_FALSE(menu.isMenuVisible());
    MenuController::resetForTesting();
}

}  // namespace
}  // namespace rh::test

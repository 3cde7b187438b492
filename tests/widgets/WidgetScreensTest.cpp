/*
 * Drives whole screens as a user would meet them: scenes come from storyboards registered in code,
 * are shown over a host controller in a key window, and are then tapped or swiped through the test
 * driver. A test presents or pushes, lets the run loop settle, and only then looks at views, since
 * outlets and parents are filled in along the way. Storyboard registrations outlive a test, so the
 * fixture removes them. Two of the tests also cover the case where the scene is not registered.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"
#include "widgets/WidgetControllers.h"

namespace rh {
namespace {

class WidgetScreensTest : public test::TestHomeTest {
protected:
    // The host has to be on screen before a test starts, because the tests present over it or add
    // children to it.
    void SetUp() override {
        window_->setRootViewController(host_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    // The text-input test first expects a failure while "Shared" is unregistered, so a scene left
    // over from another test would break it. All three names are removed, whether or not the test
    // used them.
    void TearDown() override {
        for (const char* storyboard : {"Main", "Shared", "Chat"}) Storyboard::unregisterStoryboard(storyboard);
    }
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 568));
    std::shared_ptr<ViewController> host_ = std::make_shared<ViewController>();
    UITestDriver driver_;
};

// Both scene classes add nothing to their bases; the storyboard factories below create them.
class GuideScene : public RHCoachMarkScene {};
class SheetScene : public RHTextInputScene {};

TEST_F(WidgetScreensTest, TheOneButtonMessageScenesRoundTheirButtonAndRunTheAction) {
    MQSimpleActionViewController::registerScenes();
    for (const char* scene : {"manual", "force"}) {
        SCOPED_TRACE(scene);
        // The cast gives null if the identifier yields no controller or one of another class, so
        // the assertion below covers both.
        auto screen = std::dynamic_pointer_cast<MQSimpleActionViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Chat", scene));
        ASSERT_TRUE(screen);
        int tapped = 0;
        Control* sender = nullptr;
        screen->action = [&](Control& c) {
            ++tapped;
            sender = &c;
        };
        host_->presentViewController(screen, false);
        RunLoop::main().runUntilIdle();
        // The outlets are weak pointers, so they are locked for use and checked. They are read
        // after the presentation, once the screen's view is in place.
        auto button = screen->actionButton.lock();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->layer().cornerRadius(), 6);
        EXPECT_TRUE(button->clipsToBounds());
        EXPECT_TRUE(screen->iconView.lock());
        EXPECT_TRUE(screen->messageLabel.lock());
        ASSERT_TRUE(driver_.tap(*button).ok());
        EXPECT_EQ(tapped, 1);
        EXPECT_EQ(sender, button.get());
        screen->action = nullptr;
        ASSERT_TRUE(driver_.tap(*button).ok());  // no action: nothing happens
        EXPECT_EQ(tapped, 1);
        // The same host presents the second scene on the next pass, so the first has to be gone by
        // then.
        host_->dismissViewControllerAnimated(false);
        RunLoop::main().runUntilIdle();
    }
}

class MenuOfTools : public NQDebugTableViewController {
public:
    // Names the actions in the order they ran, so one comparison checks both which ran and when.
    std::vector<std::string> ran;

protected:
    void registerDebugMethods() override {
        // A name is read as "debug", title, "In", section. The split has to be at the last "In":
        // "ShowInfo" contains one too, and splitting there would give a section "foInQuickAccess".
        addDebugMethod("debugShowInfoInQuickAccess", [this] { ran.push_back("info"); });
        addDebugMethod("debugClearCacheInCacheTools", [this] { ran.push_back("clear"); });
        addDebugMethod("debugAResetInCacheTools", [this] { ran.push_back("reset"); });
        // It contains "In" as well, so the missing "debug" prefix is what keeps it out of the
        // menu.
        addDebugMethod("helperNotInTheMenu", [this] { ran.push_back("helper"); });
    }
};

TEST_F(WidgetScreensTest, TheDebugMenuListsItsRegisteredActionsAndRunsTheChosenOne) {
    auto menu = NQDebugTableViewController::viewController<MenuOfTools>();
    host_->presentViewController(menu, false);
    RunLoop::main().runUntilIdle();
    auto table = menu->tableView();
    EXPECT_EQ(table->style(), TableView::Style::Grouped);
    // Four actions are registered, but the three with the prefix fall into two sections.
    ASSERT_EQ(menu->numberOfSectionsInTableView(*table), 2u);
    EXPECT_EQ(menu->tableViewTitleForHeaderInSection(*table, 0), "Quick Access");
    EXPECT_EQ(menu->tableViewTitleForHeaderInSection(*table, 1), "Cache Tools");
    // The map is keyed by the undecorated names, section first and then title, and holds the full
    // method name. Spaces are added for display only.
    EXPECT_EQ(menu->sectionsOfMethods().at("CacheTools").at("AReset"), "debugAResetInCacheTools");
    // Section 1, row 1. "AReset" was registered after "ClearCache" but sorts before it, so it
    // takes row 0. Sections do not follow the alphabet: "Quick Access" stands ahead of "Cache
    // Tools".
    auto cell = menu->tableViewCellForRowAtIndexPath(*table, IndexPath{1, 1});
    EXPECT_EQ(cell->textLabel().text(), "Clear Cache");  // rows by method name
    EXPECT_EQ(cell->reuseIdentifier(), "debugCell");
    ASSERT_TRUE(driver_.tapRow(*table, IndexPath{0, 0}).ok());
    ASSERT_TRUE(driver_.tapRow(*table, IndexPath{1, 0}).ok());
    EXPECT_EQ(menu->ran, (std::vector<std::string>{"info", "reset"}));
    RunLoop::main().advance(0.5);
    EXPECT_FALSE(table->indexPathForSelectedRow());  // deselected
}

TEST_F(WidgetScreensTest, TheFeedsCoachMarkLiesOverTheHostAndHandsOverTheCompletion) {
    Storyboard::registerScene("Main", "feedsCoachMark", [] { return std::make_shared<GuideScene>(); });
    int done = 0;
    // The scene keeps a weak pointer to the background, so the test has to hold the view itself.
    auto background = std::make_shared<View>();
    auto feeds = showFeedsTutorialWithCompletion(*host_, [&] { ++done; }, background);
    ASSERT_TRUE(feeds);
    // The guide is a child of the host, not a presented controller, so its view sits directly in
    // the host's view and fills its bounds.
    EXPECT_EQ(feeds->parentViewController(), host_.get());
    EXPECT_EQ(feeds->view()->superview(), host_->view().get());
    EXPECT_EQ(feeds->view()->frame(), host_->view()->bounds());
    EXPECT_EQ(feeds->backgroundView.lock(), background);
    EXPECT_EQ(feeds->view()->tag(), 8888);
    EXPECT_EQ(host_->view()->viewWithTag(8888), feeds->view());
    EXPECT_EQ(feeds->view()->alpha(), 1);  // the model value; the fade shows from 0
    RunLoop::main().advance(0.3);
    ASSERT_TRUE(feeds->complete);
    // Finishing the guide through its own callback must reach the completion given by the caller.
    feeds->complete();
    EXPECT_EQ(done, 1);

    // Without the scene nothing shows, and the caller is not left waiting.
    Storyboard::unregisterStoryboard("Main");
    // The completion runs inside the call, with no turn of the run loop: the count goes from 1 to
    // 2 although null is returned.
    EXPECT_FALSE(showFeedsTutorialWithCompletion(*host_, [&] { ++done; }, background));
    EXPECT_EQ(done, 2);
}

TEST_F(WidgetScreensTest, TheTextInputSheetIsPresentedInATintedNavigationController) {
    int calls = 0;
    // "Shared" has no scene yet, so the call returns null and must leave the host with nothing
    // presented.
    EXPECT_FALSE(presentTextInputViewControllerWithTitle(*host_, "T", "P", 140, "old", [&](auto&, bool) { ++calls; }));
    EXPECT_FALSE(host_->presentedViewController());
    Storyboard::registerScene("Shared", "textInput", [] { return std::make_shared<SheetScene>(); });
    std::string text;
    // Starts as true so that the false checked at the end can come only from the completion.
    bool cancelled = true;
    auto sheet = presentTextInputViewControllerWithTitle(*host_, "report abuse", "Please leave a reason", 140, "old",
                                                         [&](const std::string& t, bool c) {
                                                             text = t;
                                                             cancelled = c;
                                                         });
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->editorTitle, "report abuse");
    EXPECT_EQ(sheet->placeHolder, "Please leave a reason");
    EXPECT_EQ(sheet->oldText, "old");
    EXPECT_EQ(sheet->textNumber, 140u);
    RunLoop::main().advance(1.0);
    // What the host presents is the navigation controller around the sheet, while the helper
    // returns the sheet; callers that need the bar have to go through the host.
    auto* navigation = dynamic_cast<NavigationController*>(host_->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->topViewController(), sheet.get());
    EXPECT_EQ(navigation->view()->tintColor(), AppColor::appTintColor());
    // Called directly, as the sheet would on finishing, to show that text and flag reach the
    // caller unchanged.
    sheet->completion("a reason", false);
    EXPECT_EQ(text, "a reason");
    EXPECT_FALSE(cancelled);
}

// A screen that undoes what it did when its back swipe is given up.
class SwipedScreen : public ViewController {
public:
    int undone = 0;
    // Registered anew whenever the view is about to go, since that is when the transition exists.
    // The action runs if an interactive transition is cancelled, and is dropped if it completes.
    void viewWillDisappear(bool) override { undoInteractiveSideEffect(*this, [this] { ++undone; }); }
};

TEST_F(WidgetScreensTest, AGivenUpBackSwipeUndoesTheSideEffectOnce) {
    auto top = std::make_shared<SwipedScreen>();
    auto navigation = NavigationController::withRootViewController(std::make_shared<ViewController>());
    // Pushed over a root controller, so that the swipe has a screen to go back to.
    navigation->pushViewController(top, false);
    window_->setRootViewController(navigation);
    RunLoop::main().runUntilIdle();
    // False gives the swipe up halfway: the screen stays on top and its side effect is undone.
    ASSERT_TRUE(driver_.backSwipe(false).ok());
    RunLoop::main().advance(0.5);
    EXPECT_EQ(top->undone, 1);
    ASSERT_TRUE(driver_.backSwipe(true).ok());  // finished: nothing to undo
    RunLoop::main().advance(0.5);
    // The second swipe registered the undo again, but it went through, so the count stays at 1.
    EXPECT_EQ(top->undone, 1);
    // A pop by code is not interactive.
    auto other = std::make_shared<SwipedScreen>();
    navigation->pushViewController(other, false);
    RunLoop::main().runUntilIdle();
    navigation->popViewControllerAnimated(false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(other->undone, 0);
}

TEST_F(WidgetScreensTest, SizesAfterLayout) {
    auto view = std::make_shared<View>(Rect(5, 5, 200, 50));
    auto top = std::make_shared<View>(Rect(0, 0, 100, 30));
    auto below = std::make_shared<View>(Rect(0, 40, 100, 70));
    // Far taller than the others, so counting hidden subviews would give a height of 500.
    auto hidden = std::make_shared<View>(Rect(0, 0, 10, 500));
    hidden->setHidden(true);
    view->addSubview(top);
    view->addSubview(below);
    view->addSubview(hidden);
    EXPECT_EQ(getSize(*view), Size(200, 50));
    updateSizes(*view);
    sizeToSubviews(*view);
    // The height is the lowest edge of the visible subviews: 40 + 70 = 110, not the sum of their
    // heights. The origin moves from (5, 5) to zero, and the width becomes 320 although the
    // subviews are 100 wide.
    EXPECT_EQ(view->frame(), Rect(0, 0, 320, 110));
    auto empty = std::make_shared<View>(Rect(0, 0, 10, 10));
    sizeToSubviews(*empty);
    // With no subviews the height drops to 0. The width is 320 here too, without updateSizes(), so
    // sizeToSubviews() sets it on its own.
    EXPECT_EQ(empty->frame(), Rect(0, 0, 320, 0));
}

}  // namespace
}  // namespace rh

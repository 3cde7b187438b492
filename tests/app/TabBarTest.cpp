// The tab bar: its items, the sign-in gate and the styles, the badge, the hidden bar until the feed
// tutorial, the create menu, the bookkeeping of the new-klippet counts, and the teardown that only
// the tab bar's own dismissal by a sign-out brings.
#include <gtest/gtest.h>

#include "AppShellTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "common/NotificationCenterAddition.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "platform/ui/Widgets.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeedsSwitchManager.h"
#include "shell/RHNavigationController.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHTabBarViewController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "widgets/SharedWidgets.h"

namespace rh::test {
namespace {

// Drives a real tab bar controller inside a test window and checks what a user would see and what
// the controller records. Each test starts from reset services, presents the controller over a
// plain root, then acts through hit-tested taps, direct handler calls or posted notifications. Two
// hooks installed at set-up stand in for the sign-in check and the start of polling, and count how
// often they are asked. Time moves through the main run loop alone, so a test advances it before
// reading anything a presentation or a timer brings about.
class TabBarTest : public TestHomeTest {
protected:
    void SetUp() override {
        resetServices();
        resetDelegateWorld();
        RHShellNeighbours::resetForTesting();
        RHShellNeighbours::setServerNotificationSetup([this] {
            ++pollingStarts_;
            return Timer::scheduled(90, true, [](Timer&) {});
        });
        // The flag is read at every ask, so a test can sign in halfway through by setting it,
        // without installing a new checker.
        SignInGate::setChecker([this] {
            ++gateAsks_;
            return signedIn_;
        });
        RHShellScreens::registerScenes();
        window_ = std::make_shared<Window>(Screen::mainBounds());
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    // The controllers go first and the run loop is drained while the hooks are still installed, so
    // work left over from their release can still call them. The hooks capture this fixture, so
    // they must be cleared before it is destroyed.
    void TearDown() override {
        tab_.reset();
        window_.reset();
        root_.reset();
        RunLoop::main().runUntilIdle();
        SignInGate::setChecker({});
        RHShellNeighbours::resetForTesting();
        resetDelegateWorld();
        resetServices();
    }
    // Replaces the previous tab bar, if any, with a new one presented without animation. The
    // second of run loop time lets the appearance steps finish, among them the home feeds' first
    // appearance that unhides the bar.
    void present() {
        tab_ = RHTabBarViewController::create();
        root_->presentViewController(tab_, false);
        RunLoop::main().advance(1);
    }
    // Items are found by tag, 1000 plus the slot, so slot 3 is 1003. The result is null when no
    // view has the tag, as for slot 2, or when the view is not an image view.
    std::shared_ptr<ImageView> item(int slot) const {
        return std::dynamic_pointer_cast<ImageView>(tab_->tabBar().viewWithTag(1000 + slot));
    }
    // The user's tap on a slot's item, through hit testing; the next tap comes after the item's
    // one-second guard.
    void tapSlot(int slot) {
        auto view = item(slot);
        // A failed assertion here leaves this helper but not the calling test, which goes on with
        // its next line.
        ASSERT_TRUE(view) << slot;
        UITestDriver driver(window_.get());
        ASSERT_TRUE(driver.tap(*view).ok()) << driver.checkTappable(*view).error().localizedDescription();
        driver.advance(1.05);
    }
    // A slot may hold a navigation controller or a bare screen. For the first the bottom of the
    // stack is taken, so the same screen is found even after something was pushed. The result is
    // null if that screen is not a placeholder.
    std::shared_ptr<RHPlaceholderScreen> slotRoot(int slot) const {
        auto* nav = dynamic_cast<NavigationController*>(tab_->viewControllers().at(size_t(slot)).get());
        return std::dynamic_pointer_cast<RHPlaceholderScreen>(nav ? nav->viewControllers().front()
                                                                  : tab_->viewControllers().at(size_t(slot)));
    }

    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RHTabBarViewController> tab_;
    bool signedIn_ = false;
    int gateAsks_ = 0;
    int pollingStarts_ = 0;
};

TEST_F(TabBarTest, ItemsTheGateAndTheStyles) {
    present();
    ASSERT_EQ(tab_->viewControllers().size(), 5u);
    EXPECT_EQ(RHTabBarViewController::currentTabBarVC(), tab_);
    // Slot 2 is left out because it has no item image.
    for (int slot : {0, 1, 3, 4}) {
        auto view = item(slot);
        ASSERT_TRUE(view) << slot;
        // Each slot's tile lies over its own button: a fifth of the bar, whatever the width.
        std::shared_ptr<View> button;
        for (const auto& sub : tab_->tabBar().subviews())
            if (sub->accessibilityIdentifier() == "tab." + std::to_string(slot)) button = sub;
        ASSERT_TRUE(button) << slot;
        EXPECT_EQ(view->frame(), button->frame()) << slot;
        // On a 320-point bar a tile is 64 wide, so slot 3 starts at x 192.
        EXPECT_EQ(view->frame(), Rect(tab_->tabBar().bounds().width() / 5 * slot, 0, tab_->tabBar().bounds().width() / 5, 49));
    }
    EXPECT_FALSE(tab_->tabBar().viewWithTag(1002)) << "the create button sits in slot 2";
    // Two pictures for each of the five slots: index 2 × slot is the dimmed one and 2 × slot + 1
    // the selected one. Slot 1 therefore uses 2 and 3, and slot 4 uses 8 when dimmed.
    EXPECT_EQ(tab_->tabItemImages().size(), 10u);
    // The feed style: hairline and indicator, home white.
    auto hairline = tab_->tabBar().viewWithTag(9000);
    ASSERT_TRUE(hairline);
    EXPECT_EQ(hairline->frame(), Rect(0, 0, Device::screenSize().width, 0.5));
    EXPECT_EQ(hairline->backgroundColor(), std::optional<Color>(Color::white(1, 0.2)));
    auto indicator = tab_->tabBar().viewWithTag(9001);
    ASSERT_TRUE(indicator);
    // The indicator starts at 47 and is 2 high, so it ends at 49, flush with the bottom of the
    // tiles. Its x of 0 puts it under the home slot.
    EXPECT_EQ(indicator->frame(), Rect(0, 47, tab_->tabBar().bounds().width() / 5, 2));
    EXPECT_EQ(item(0)->image(), tab_->tabItemImages()[1]);
    EXPECT_EQ(item(1)->image(), tab_->tabItemImages()[2]);

    // Signed out: the gated slots ask for sign-in and keep the selection.
    for (int slot : {1, 3, 4}) {
        tapSlot(slot);
        EXPECT_EQ(tab_->selectedIndex(), 0);
        EXPECT_EQ(tab_->previousIndex(), 0u);
    }
    // One ask for each of the three refused taps.
    EXPECT_EQ(gateAsks_, 3);

    signedIn_ = true;
    tapSlot(1);
    EXPECT_EQ(tab_->selectedIndex(), 1);
    // Despite its name, the previous index already equals the new slot once a selection has gone
    // through.
    EXPECT_EQ(tab_->previousIndex(), 1u);
    // Hairline and indicator belong to the feed style and are taken out of the bar when another
    // slot is selected, not just hidden.
    EXPECT_FALSE(tab_->tabBar().viewWithTag(9000));
    EXPECT_FALSE(tab_->tabBar().viewWithTag(9001));
    EXPECT_EQ(item(1)->image(), tab_->tabItemImages()[3]);
    EXPECT_EQ(item(1)->backgroundColor(), std::optional<Color>(Color::rgb255(25, 25, 25)));
    EXPECT_EQ(item(0)->image(), tab_->tabItemImages()[0]);
    EXPECT_EQ(item(0)->backgroundColor(), std::optional<Color>(Color::clear()));
    EXPECT_TRUE(tab_->tabBar().backgroundImage);

    // Reselecting does nothing (not even the gate).
    const int asks = gateAsks_;
    tapSlot(1);
    EXPECT_EQ(gateAsks_, asks);

    // The profile slot marks its screen for reload.
    tapSlot(4);
    // The whole list is compared, so this also shows that the earlier tap on the profile slot,
    // refused while signed out, left no reload mark.
    EXPECT_EQ(slotRoot(4)->calls, std::vector<std::string>{"setNeedReload YES"});
    EXPECT_EQ(item(1)->image(), tab_->tabItemImages()[2]);

    // Back home: the feed style again, the profile item dimmed.
    tapSlot(0);
    EXPECT_TRUE(tab_->tabBar().viewWithTag(9000));
    EXPECT_TRUE(tab_->tabBar().viewWithTag(9001));
    EXPECT_EQ(item(4)->image(), tab_->tabItemImages()[8]);
    EXPECT_EQ(item(0)->image(), tab_->tabItemImages()[1]);
    // The platform's own selection is refused.
    EXPECT_EQ(tab_->tabBarControllerShouldSelectViewController(*tab_, *tab_->viewControllers()[1]),
              std::optional<bool>(false));
}

TEST_F(TabBarTest, BadgeTitles) {
    // A missing, zero or negative count gives no title. From 100 on the title stays at "99", with
    // no plus sign, so 99 and 100 look the same.
    const std::pair<std::optional<int64_t>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt}, {0, std::nullopt}, {-3, std::nullopt}, {7, "7"},
        {99, "99"},                   {100, "99"},       {250, "99"}};
    for (const auto& [count, title] : cases) EXPECT_EQ(RHTabBarViewController::badgeTitleFor(count), title);
    present();
    auto badge = tab_->messageBadge();
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->isHidden());
    ASSERT_TRUE(item(3));
    EXPECT_EQ(badge->frame(), Rect(item(3)->frame().x() + 38, 5, 20, 20)) << "x 230 on a 320-point bar";
    EXPECT_FALSE(badge->isUserInteractionEnabled());
    EXPECT_TRUE(badge->backgroundImageForState(ControlStates::Normal)) << "the bundle picture";
    EXPECT_TRUE(tab_->tabBar().backgroundImage) << "the feed style's shadow picture";
    EXPECT_FALSE(tab_->unreadVM()) << "nobody signed in: no unread counts";
}

// The badge sits at the inbox slot's upper right on every phone (x 230 on the 320-point bar).
TEST_F(TabBarTest, TheBadgeFollowsTheInboxSlotOnEveryPhone) {
    for (const Size screen : {Size{320, 568}, Size{375, 667}, Size{414, 736}}) {
        SCOPED_TRACE(screen.width);
        // The screen is set before the window is built because the window takes its size from the
        // main screen. The window from set-up has the earlier bounds and is replaced for the same
        // reason.
        Device::setScreen(screen, 2);
        window_ = std::make_shared<Window>(Screen::mainBounds());
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
        present();
        auto badge = tab_->messageBadge();
        auto inbox = item(3);
        ASSERT_TRUE(badge && inbox);
        EXPECT_DOUBLE_EQ(badge->frame().x() - inbox->frame().x(), 38);
        // The badge ends 58 points into its slot (38 + 20). The narrowest tile, 64 points on the
        // 320-point screen, leaves 6 to spare; the wider screens leave more.
        EXPECT_LE(badge->frame().maxX(), inbox->frame().maxX());
        tab_.reset();
        RunLoop::main().runUntilIdle();
    }
}

TEST_F(TabBarTest, HiddenUntilTheFeedTutorialWasShown) {
    // A tab bar that was created but never presented has had no feed appearance yet, so its bar is
    // still hidden.
    EXPECT_TRUE(RHTabBarViewController::create()->tabBar().isHidden());
    present();
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().shownFeedsTutorial(), Value(true))
        << "the home feeds' first appearance shows the tutorial";
    EXPECT_FALSE(tab_->tabBar().isHidden());
    root_->dismissViewControllerAnimated(false);
    RunLoop::main().advance(1);
    // This builds a second controller. Its bar can be visible because the tutorial flag lives in
    // the configuration and not in the controller.
    present();
    EXPECT_FALSE(tab_->tabBar().isHidden()) << "shown once on the device";
}

TEST_F(TabBarTest, TheCreateMenuTogglesAndEachEntryClosesItFirst) {
    // The store is opened first, since the klippet below is inserted into its local context.
    RHShellStores::openOnce();
    auto klippet = Klippet::insertInManagedObjectContext(*AppContext::localContext());
    ASSERT_TRUE(klippet.ok());
    // The factory returns the same klippet each time, so the "shoot first" entry can be checked by
    // identity with the one made here.
    RHShellNeighbours::setRandomKlippetFactory([k = *klippet] { return k; });
    present();
    // Looks for the menu among the child controllers. The tests pair it with a search for view tag
    // 10000, because closing has to undo both the view and the controller containment.
    auto menuOf = [this]() -> std::shared_ptr<RHCreateMenuPlaceholder> {
        for (const auto& child : tab_->childViewControllers())
            if (auto menu = std::dynamic_pointer_cast<RHCreateMenuPlaceholder>(child)) return menu;
        return nullptr;
    };
    tab_->createTapped();
    auto menu = menuOf();
    ASSERT_TRUE(menu);
    EXPECT_EQ(tab_->view()->viewWithTag(10000), menu->view());
    EXPECT_EQ(menu->view()->frame(), tab_->view()->bounds());
    tab_->createTapped();
    EXPECT_FALSE(tab_->view()->viewWithTag(10000));
    EXPECT_FALSE(menuOf());

    // One row per menu entry: press calls the block the menu would call on a tap, and check looks
    // at the outcome a second later.
    struct Entry {
        const char* name;
        std::function<void(RHCreateMenu&)> press;
        std::function<void()> check;
    };
    // The screens open from the selected slot's controller, not from the tab bar itself, so both
    // the lookup and the dismissal go through it.
    auto presented = [this] { return tab_->selectedViewController()->presentedViewController(); };
    auto dismiss = [this] {
        tab_->selectedViewController()->dismissViewControllerAnimated(false);
        RunLoop::main().advance(1);
    };
    // The checks capture the locals above by reference, which holds because the array is declared
    // after them and used within this test.
    const Entry entries[] = {
        {"close", [](RHCreateMenu& m) { m.disappearBlock(); }, [&] { EXPECT_FALSE(presented()); }},
        {"song picker", [](RHCreateMenu& m) { m.selectMusicBlock(); },
         [&] {
             ASSERT_TRUE(presented());
             EXPECT_EQ(presented()->sceneIdentifier(), "selectMusicTagsNav");
             dismiss();
         }},
        {"shoot first", [](RHCreateMenu& m) { m.shootFirstBlock(); },
         [&] {
             auto* capture = dynamic_cast<RHNavigationController*>(presented());
             ASSERT_TRUE(capture);
             EXPECT_EQ(capture->klippet(), *klippet);
             dismiss();
         }},
        {"original sound", [](RHCreateMenu& m) { m.originalSoundBlock(); },
         [&] {
             auto* capture = dynamic_cast<RHNavigationController*>(presented());
             ASSERT_TRUE(capture);
             // Original sound opens the capture flow without a klippet, unlike "shoot first", and
             // marks the first screen instead.
             EXPECT_FALSE(capture->klippet());
             auto screen = std::dynamic_pointer_cast<RHPlaceholderScreen>(capture->viewControllers().front());
             EXPECT_EQ(screen->calls, std::vector<std::string>{"setOriginalSoundCapture YES"});
             dismiss();
         }},
        {"import video", [](RHCreateMenu& m) { m.importVideoBlock(); },
         [&] {
             // The import entries present nothing that needs dismissing here. The tab bar keeps
             // the import object, which can be read after the menu has gone.
             auto import = std::dynamic_pointer_cast<RHLibraryImportPlaceholder>(tab_->tapped());
             ASSERT_TRUE(import);
             EXPECT_EQ(import->calls, std::vector<std::string>{"videoTapped"});
             // The link back to the tab bar is weak, so it has to be locked before the comparison.
             EXPECT_EQ(import->belonging.lock(), tab_);
         }},
        {"photo moment", [](RHCreateMenu& m) { m.importPhotoMomentBlock(); },
         [&] {
             auto import = std::dynamic_pointer_cast<RHLibraryImportPlaceholder>(tab_->tapped());
             // The list holds this entry's call alone, so nothing from the preceding video import
             // carries over.
             EXPECT_EQ(import->calls, std::vector<std::string>{"photoMomentTapped"});
         }},
        {"photo slideshow", [](RHCreateMenu& m) { m.importPhotoSlideshowBlock(); },
         [&] {
             auto import = std::dynamic_pointer_cast<RHLibraryImportPlaceholder>(tab_->tapped());
             EXPECT_EQ(import->calls, std::vector<std::string>{"photoSlideshowTapped"});
         }},
    };
    // All entries run on one tab bar, one after the other. Each check that finds a presented
    // screen dismisses it, so the next entry starts with nothing in front.
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        tab_->createTapped();
        // This reference keeps the menu alive while its own block removes it from the tab bar. The
        // checks below therefore look at removal, not at destruction.
        auto open = menuOf();
        ASSERT_TRUE(open);
        entry.press(*open);
        // Read before the run loop moves, so the menu must close within the block's call itself.
        EXPECT_FALSE(tab_->view()->viewWithTag(10000)) << "closed before anything opens";
        EXPECT_FALSE(menuOf());
        RunLoop::main().advance(1);
        entry.check();
    }
}

TEST_F(TabBarTest, CountsStopAndRestartThePolling) {
    present();
    EXPECT_EQ(pollingStarts_, 1) << "polling starts with the tab bar";
    // Builds the notification a count arrives in, with the number as its object. Passing it
    // straight to a handler skips the notification centre, so the handlers of both home layouts
    // can be tried in one test.
    auto count = [](int64_t n) { return Notification{"", Value(n), {}}; };

    // Two-feed home.
    tab_->newFeedsReady(count(3));
    EXPECT_EQ(tab_->newFeedsNum(), 3u);
    EXPECT_FALSE(tab_->feedTimer());
    tab_->newFeedsReady(count(0));
    EXPECT_EQ(tab_->newFeedsNum(), 0u);
    EXPECT_TRUE(tab_->feedTimer());
    EXPECT_EQ(pollingStarts_, 2);

    // Three-feed home: polling runs until both feeds have news.
    tab_->newFeedsPopularReady(count(4));
    EXPECT_TRUE(tab_->feedTimer()) << "the popular count alone keeps polling";
    tab_->newFeedsForMeReady(count(2));
    EXPECT_FALSE(tab_->feedTimer());
    tab_->newFeedsPopularReady(count(0));
    EXPECT_TRUE(tab_->feedTimer());
    EXPECT_EQ(pollingStarts_, 3);
    // An empty value counts as zero. It asks for polling again, but a running timer is kept and no
    // second one is made.
    tab_->newFeedsForMeReady(Notification{"", Value(), {}});
    EXPECT_EQ(tab_->newFeedsForMeNum(), 0u);
    EXPECT_EQ(pollingStarts_, 3) << "a timer runs already";

    // Becoming active restarts only a stopped polling.
    Application::shared().postDidBecomeActive();
    EXPECT_EQ(pollingStarts_, 3);
    tab_->newFeedsReady(count(1));
    ASSERT_FALSE(tab_->feedTimer());
    Application::shared().postDidBecomeActive();
    EXPECT_TRUE(tab_->feedTimer());
    EXPECT_EQ(pollingStarts_, 4);
    // Stops the polling once more so that the explicit wake has something to restart.
    tab_->newFeedsReady(count(1));
    tab_->awakeFeedsTimer();
    EXPECT_EQ(pollingStarts_, 5);

    // The registrations follow the switch: the three-feed home hears the two feed counts.
    EXPECT_TRUE(RHTabBarViewController::threeFeedsSwitch());
    NotificationCenterAddition::postNewFeedsForMeNumberNotification(Value(6));
    EXPECT_EQ(tab_->newFeedsForMeNum(), 6u);
    // The 9 is posted but not heard in the three-feed home, so the number stays at the 1 set by
    // the direct call above.
    NotificationCenterAddition::postNewFeedsNumberNotification(Value(9));
    EXPECT_EQ(tab_->newFeedsNum(), 1u);
}

TEST_F(TabBarTest, OnlyItsOwnDismissalBySignOutTearsItDown) {
    // A skipped user's full-screen screen over the tab bar leaves every slot in place.
    present();
    // Covering the tab bar makes it disappear without being dismissed; teardown has to tell the
    // two apart, or the slots would be gone when the cover closes.
    tab_->presentViewController(std::make_shared<RHPlaceholderScreen>(), false);
    RunLoop::main().advance(1);
    EXPECT_FALSE(tab_->isTornDown());
    EXPECT_EQ(tab_->viewControllers().size(), 5u);
    EXPECT_TRUE(tab_->feedTimer());
    tab_->dismissViewControllerAnimated(false);
    RunLoop::main().advance(1);

    // The sign-out's dismissal: slots, bar and timer go.
    tab_->setSelectedTabIndex(0);
    // Here the root dismisses the tab bar itself with nobody signed in, the combination that tears
    // it down.
    root_->dismissViewControllerAnimated(false);
    RunLoop::main().advance(1);
    EXPECT_TRUE(tab_->isTornDown());
    EXPECT_TRUE(tab_->viewControllers().empty());
    EXPECT_TRUE(tab_->tabBar().subviews().empty());
    EXPECT_TRUE(tab_->tabItemImages().empty());
    EXPECT_FALSE(tab_->feedTimer());
    // The count is noted after the teardown, so the comparison shows whether becoming active still
    // reaches the controller and starts polling.
    const int starts = pollingStarts_;
    Application::shared().postDidBecomeActive();
    EXPECT_EQ(pollingStarts_, starts) << "no longer observing";
}

TEST_F(TabBarTest, DismissedWhileSignedInKeepsEverything) {
    // Signs in through the services and before presenting, so the tab bar has unread counts from
    // the start. The gate's own flag stays false, which shows that keeping the slots on dismissal
    // does not depend on the gate.
    signInForTesting("5");
    present();
    // The inbox badge follows the unread counts (here the friends' unread messages).
    auto unread = tab_->unreadVM();
    ASSERT_TRUE(unread);
    auto badge = tab_->messageBadge();
    // The order matters: the badge appears with 7, is capped at 100, hides at 0 and has to come
    // back at 99.
    const std::pair<int64_t, std::optional<std::string>> counts[] = {{7, "7"}, {100, "99"}, {0, std::nullopt}, {99, "99"}};
    for (const auto& [count, title] : counts) {
        unread->unreadVM()->setFriendUnreadCount(count);
        // The badge is read after the run loop has drained, so an update delivered through it has
        // arrived.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(badge->isHidden(), !title) << count;
        // A hidden badge's title is not checked, so it may keep an old text.
        if (title) {
            EXPECT_EQ(badge->titleForState(ControlStates::Normal), title) << count;
        }
    }
    root_->dismissViewControllerAnimated(false);
    RunLoop::main().advance(1);
    // The same dismissal as in the sign-out test, with a user signed in: the slots stay.
    EXPECT_FALSE(tab_->isTornDown());
    EXPECT_EQ(tab_->viewControllers().size(), 5u);
}

}  // namespace
}  // namespace rh::test

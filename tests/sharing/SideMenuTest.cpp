// The older home's side menu and menu button: the version, the counts from the stored notifications
// and from "NewNotifactionNumber", every menu item tapped through hit testing, and the menu closing
// when the app goes to the background.
#include <gtest/gtest.h>

#include <memory>

#include "common/NotificationCenterAddition.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "sharing/RHMenuButton.h"
#include "sharing/RHMenuViewController.h"
#include "sharing/RHShareIdeaUIHelper.h"
#include "sharing/SharingScenes.h"
#include "shell/RHHomeViewController.h"
#include "shell/RHNavigationController.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/RHUserBasic.h"
#include "support/ScreenSnapshot.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// Runs the older home screen with its real button, menu and navigation stack, and taps menu items
// found by view id. Counts reach the button and the menu by two paths: a number posted as a
// notification, and unread notifications written to the user's store by storeUnread(), whose
// records are unread because "checked" is 0. openMenu() starts most steps, and the effects are
// read from recorded deep links, opened addresses and the mail outbox. The store, the neighbours
// and the application object are process-wide, so the fixture resets them before and after each
// test.
std::shared_ptr<const Archivable> unreadNotice(int64_t id) {
    return JSONAdapter::modelOfClass<RHONotification>(Value{{"notifyId", id}, {"notifyType", 10}, {"checked", 0}})
        .value();
}

class SideMenuTest : public TestHomeTest {
protected:
    void SetUp() override {
        // Set before any menu is built; the menu shows it later as "v 5.2".
        Bundle::main().setInfoValue("version", Value("5.2"));
        RHOKVStoreManager::resetForTesting();
        RHUserViewModelManager::resetInstance();
        // Installed after the reset and before the store is opened, so that it is in place when
        // the store for user 42 is set up.
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        store_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(store_);
        // This value comes back in the profile link, as "bid=me".
        RHUserBasic::currentUser()->setBid("me");
        RHShellNeighbours::resetForTesting();
        Application::resetForTesting();
        registerSharingScenes();
        RHShellScreens::registerScenes();

        home_screen = std::make_shared<RHHomeViewController>();
        // A square of 44 points, so the corner radius of 22 checked below makes it a circle.
        button_ = RHMenuButton::make(Rect(8, 72, 44, 44));  // below the status and navigation bars
        home_screen->setMenuButton(button_);
        // The home sits inside this stack, and the stack, not the home, is what presents the mail
        // composer later.
        flow_ = RHNavigationController::withRoot(home_screen);
        window_ = std::make_shared<Window>();
        window_->setRootViewController(flow_);
        window_->makeKeyAndVisible();
        driver_.advance(1.0);
    }
    // The screens leave the window and are released while the store and the managers they use
    // still exist. The fixture then drops its own hold on the store before the manager is reset.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        driver_.settle();
        home_screen.reset();
        button_.reset();
        flow_.reset();
        RHShellNeighbours::resetForTesting();
        Application::resetForTesting();
        RHUserViewModelManager::resetInstance();
        store_.reset();
        RHOKVStoreManager::resetForTesting();
        AppConfiguration::resetForTesting();
        Bundle::resetForTesting();
    }
    // Opens the menu by a real tap and waits 0.05 s beyond the fade, so the items can be tapped on
    // return. The answer is null when the home has no menu among its children, and callers assert
    // on it.
    std::shared_ptr<RHMenuViewController> openMenu() {
        EXPECT_TRUE(driver_.tap(*button_).ok());
        driver_.advance(RHHomeViewController::kMenuFade + 0.05);
        for (auto& child : home_screen->childViewControllers())
            if (auto menu = std::dynamic_pointer_cast<RHMenuViewController>(child)) return menu;
        return nullptr;
    }
    std::shared_ptr<View> menu_background() const { return driver_.findById("menu.background"); }
    // Writes everything in one transaction, so the count goes straight to its final value. Ids run
    // from 1 and serve as keys, so a second call overwrites the same records instead of adding to
    // them. A failed write ends only this helper, not the calling test.
    void storeUnread(int count) {
        ASSERT_TRUE(store_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (int id = 1; id <= count; ++id)
                t.setObject(unreadNotice(id), std::to_string(id), RHONotification::collectionName());
        }).ok());
    }

    std::shared_ptr<RHOKVStoreManager> store_;
    // Shared with the navigation stack; the tests ask it whether the menu counts as shown and
    // whether the menu's view is still in a window.
    std::shared_ptr<RHHomeViewController> home_screen;
    std::shared_ptr<RHMenuButton> button_;
    std::shared_ptr<RHNavigationController> flow_;
    std::shared_ptr<Window> window_;
    UITestDriver driver_;
};

TEST_F(SideMenuTest, TheButtonAndTheMenuShowTheVersionAndTheCounts) {
    auto menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->parentViewController(), home_screen.get());
    ASSERT_TRUE(driver_.findByText("v 5.2")) << driver_.dumpViews();
    EXPECT_EQ(button_->layer().cornerRadius(), 22);
    EXPECT_EQ(button_->titleLabel()->font(), (Font{"AvenirNext-DemiBold", 15}));
    // Posted ahead of the picture so that the snapshot includes the badge and the number.
    NotificationCenterAddition::postNewNotifactionNumberNotification(Value(7));
    expectScreenSnapshot("tests/sharing/snapshots/side_menu.png");

    struct Case {
        Value posted;
        const char* buttonTitle;  // nullptr: no title and no badge
        // The right inset of the badge image depends on the number of digits shown: -10 for one,
        // -19 for two.
        double imageRight;
        // The menu shows the full number while the button stops at 99, so 150 gives "150" here and
        // "99" there.
        const char* menuText;
    } cases[] = {
        {Value(7), "7", -10, "7"},      {Value(42), "42", -19, "42"},  {Value(150), "99", -19, "150"},
        {Value(0), nullptr, 0, ""},     {Value(9), "9", -10, "9"},     {Value(100), "99", -19, "100"},
        {Value("lots"), nullptr, 0, ""},
    };
    // The order matters, since the views keep their state between cases: 0 after 150 shows that
    // title and badge are cleared, and 9 after 0 shows that they return. Text instead of a number
    // is treated like 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted.toJson());
        NotificationCenterAddition::postNewNotifactionNumberNotification(c.posted);
        EXPECT_EQ(button_->backgroundImageForState(ControlStates::Normal), imageNamed("logo_menu"));
        EXPECT_EQ(menu->feedsNumberLabel()->text(), c.menuText);
        if (!c.buttonTitle) {
            EXPECT_FALSE(button_->titleForState(ControlStates::Normal));
            EXPECT_FALSE(button_->imageForState(ControlStates::Normal));
            continue;
        }
        EXPECT_EQ(button_->titleForState(ControlStates::Normal), std::optional<std::string>(c.buttonTitle));
        EXPECT_EQ(button_->titleEdgeInsets, (EdgeInsets{0, -24, 0, 0}));
        EXPECT_EQ(button_->imageEdgeInsets, (EdgeInsets{0, 0, 0, c.imageRight}));
        EXPECT_EQ(button_->imageForState(ControlStates::Normal), imageNamed("badge_background"));
    }

    // The stored unread notifications reach both through their count models.
    storeUnread(3);
    // The last case left the button without a title, so "3" can only come from the stored records.
    // The count arrives through the main loop, hence the wait of up to 20 seconds.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return button_->titleForState(ControlStates::Normal) == std::optional<std::string>("3"); }, 20));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return menu->feedsNumberLabel()->text() == "3"; }, 20));
}

TEST_F(SideMenuTest, EveryItemGoesToTheHome) {
    // Gives the device a mail account for the feedback step, the one part of this test that opens
    // a composer.
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    struct Case {
        const char* item;
        // The links expected in order; an empty list means that the item only closes the menu.
        std::vector<std::string> links;
    } cases[] = {
        {"menu.home", {}},
        {"menu.return", {}},
        {"menu.background", {}},
        {"menu.profile", {"reelhop://profile?bid=me&present=1"}},
        {"menu.notifications", {"reelhop://messages?present=1"}},
        {"menu.findFriends", {"reelhop://findfriends?present=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // Forgets the links of the previous item, so the comparison at the end of the pass sees
        // this item's links alone.
        RHShellNeighbours::resetForTesting();
        ASSERT_TRUE(openMenu());
        auto item = driver_.findById(c.item);
        ASSERT_TRUE(item);
        // The background lies behind the items, so it is tapped at a chosen free point instead of
        // through the view itself.
        if (item == menu_background()) {
            ASSERT_TRUE(driver_.tapAt({30, 600}).ok()) << "an empty place of the menu";
        } else {
            ASSERT_TRUE(driver_.tap(*item).ok()) << driver_.checkTappable(*item).error().localizedDescription();
        }
        // The state changes at the tap, while the view stays in its window until the fade is over;
        // the two checks stand on either side of the wait.
        EXPECT_FALSE(home_screen->isMenuShown());
        driver_.advance(RHHomeViewController::kMenuFade + 0.05);
        EXPECT_FALSE(home_screen->menuViewForTesting()->window()) << "closed";
        EXPECT_EQ(RHShellNeighbours::postedDeepLinks(), c.links);
    }

    // Rate: closed, then the store's review page opened.
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_.tap(*driver_.findById("menu.rate")).ok());
    EXPECT_FALSE(home_screen->isMenuShown());
    auto opened = Application::shared().openedUrls();
    // Stops here when nothing was opened, because back() on an empty list is undefined.
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), RHRateThisAppUIHelper::reviewURL());

    // Feedback: a composer over the home; sending it dismisses it.
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_.tap(*driver_.findById("menu.feedback")).ok());
    driver_.advance(1.0);
    auto composer = RHShareIdeaUIHelper::sharedInstance()->composer();
    ASSERT_TRUE(composer);
    // The home is inside a navigation stack, so the presentation is carried by the stack.
    EXPECT_EQ(composer->presentingViewController(), flow_.get()) << "presented over the home's flow";
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    driver_.advance(1.0);
    EXPECT_EQ(flow_->presentedViewController(), nullptr);
    EXPECT_EQ(DeviceOutbox::items(MailComposeViewController::kOutboxChannel).size(), 1u);

    // Explore: discover comes 0.3 s later.
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_.tap(*driver_.findById("menu.explore")).ok());
    EXPECT_FALSE(home_screen->isMenuShown());
    // 0.29 s lies just before the delay and 0.29 + 0.02 = 0.31 s just after it, so the two checks
    // enclose the 0.3 s from both sides.
    driver_.advance(0.29);
    EXPECT_FALSE(home_screen->swipingDiscover());
    driver_.advance(0.02);
    EXPECT_TRUE(home_screen->swipingDiscover());
}

TEST_F(SideMenuTest, GoingToTheBackgroundClosesTheMenuAtOnce) {
    ASSERT_TRUE(openMenu());
    // Makes sure that the view is on screen first; otherwise the last check would pass without
    // anything having closed.
    ASSERT_TRUE(home_screen->menuViewForTesting()->window());
    Application::shared().postDidEnterBackground();
    EXPECT_FALSE(home_screen->isMenuShown());
    // The clock is not advanced after the app leaves, so a closing that faded would still have its
    // view in the window here.
    EXPECT_FALSE(home_screen->menuViewForTesting()->window()) << "no fade";
}

}  // namespace
}  // namespace rh::test

// The discover tab: its scene with the embedded grid and the search screen behind it, the debounced
// search (one search after the last key, reset on an empty field, nothing after cancel or return),
// the bar's look open and closed, the search kept across leaving, find friends presented, and a
// released tab whose timer never calls.
#include <gtest/gtest.h>

#include "DiscoverTestSupport.h"
#include "discover/RHCustomSearchBar.h"
#include "discover/RHDiscoverViewController.h"
#include "discover/RHDiscoveryViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

class TabFindFriends : public ViewController, public RHFindFriendsEntry {
public:
    void setIsFromProfile(bool fromProfile) override { calls.push_back(fromProfile ? "fromProfile YES" : "fromProfile NO"); }
    void fillPreparedData() override { calls.push_back("fillPreparedData"); }
    std::vector<std::string> calls;
};

class DiscoverTabTest : public DiscoverTest {
protected:
    // Builds the tab from its storyboard scene and puts it in the window before reading its search
    // screen. A fatal failure here keeps the test body from running, so the tests use the three
    // pointers without checking them again.
    void SetUp() override {
        DiscoverTest::SetUp();
        useConfigurationLists();
        auto scene = Storyboard::instantiateViewControllerWithIdentifier("Discovery", "segDiscoverViewCtrlNav");
        tabNav_ = std::dynamic_pointer_cast<NavigationController>(scene);
        ASSERT_TRUE(tabNav_);
        tab_ = std::dynamic_pointer_cast<RHDiscoverViewController>(tabNav_->viewControllers().front());
        ASSERT_TRUE(tab_);
        window_->setRootViewController(tabNav_);
        settle();
        search_ = std::dynamic_pointer_cast<RHDiscoverSearchStandIn>(tab_->searchController());
        ASSERT_TRUE(search_);
    }
    // The window lets go first, then the fixture's own references, and the settling happens while
    // the base fixture is still up. Pointers a test has already reset do no harm here.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        tab_.reset();
        tabNav_.reset();
        search_.reset();
        settle();
        DiscoverTest::TearDown();
    }
    // The stand-in's calls after "father".
    std::vector<std::string> searches() const {
        // Needs at least one recorded call, since it skips the first without looking at it. The
        // scene test checks that "father" is that call.
        return std::vector<std::string>(search_->calls.begin() + 1, search_->calls.end());
    }
    // Opens the search with a tap on the bar, the way a user does, rather than by calling the
    // controller. It returns void because the ASSERT macros need that.
    void openSearch() {
        ASSERT_TRUE(driver_.tap(*tab_->customSearchBar).ok());
        settle();
        ASSERT_TRUE(tab_->isSearchOpen());
    }
    NavigationBar& bar() { return tabNav_->navigationBar(); }
    size_t searchEvents() const {
        size_t n = 0;
        for (const auto& name : analytics(AnalyticsKit::Kind::Event))
            if (name == "search") ++n;
        return n;
    }

    std::shared_ptr<NavigationController> tabNav_;
    std::shared_ptr<RHDiscoverViewController> tab_;
    std::shared_ptr<RHDiscoverSearchStandIn> search_;
};

TEST_F(DiscoverTabTest, TheSceneEmbedsTheGridAndKeepsTheSearchScreenHiddenBehindIt) {
    ASSERT_TRUE(tab_->discoveryList());
    EXPECT_EQ(tab_->discoveryList()->parentViewController(), tab_.get());
    EXPECT_EQ(tab_->discoveryList()->view()->superview(), tab_->containerView.get());
    // The exact list also shows that building the scene starts neither a search nor a reset.
    EXPECT_EQ(search_->calls, (std::vector<std::string>{"father"}));
    // The link back is weak, so the search screen does not keep its tab alive.
    EXPECT_EQ(search_->father.lock(), tab_);
    EXPECT_TRUE(search_->view()->isHidden());
    EXPECT_EQ(tab_->view()->subviews().front(), search_->view()) << "behind the grid";
    EXPECT_TRUE(tab_->seg->isHidden());
    EXPECT_TRUE(tab_->cancelSearchButton->isHidden());
    EXPECT_FALSE(tab_->customSearchBar->isHidden());
    EXPECT_FALSE(tab_->findFriendButton->isHidden());
    reviewShot("discover-tab-closed");
}

TEST_F(DiscoverTabTest, QuickLettersRunOneSearchAfterTheLastAndAnEmptyFieldResets) {
    openSearch();
    EXPECT_EQ(searchEvents(), 1u);
    EXPECT_EQ(lastLabel("search"), "start search");
    // The third wait ends 0.9 s after "a" but only 0.3 s after "c". A timer that was not restarted
    // by each key would have searched by then.
    for (const char* letter : {"a", "b", "c"}) {
        ASSERT_TRUE(driver_.type(letter).ok());
        driver_.advance(0.3);
    }
    EXPECT_TRUE(searches().empty()) << "0.3 s after the last key: nothing yet";
    // Now 0.55 s after "c", so the delay must lie between 0.3 and 0.55 s for both checks to hold.
    driver_.advance(0.25);
    EXPECT_EQ(searches(), (std::vector<std::string>{"search abc nohud"}));
    driver_.advance(2);
    EXPECT_EQ(searches().size(), 1u) << "one search only";

    // The field passes through "ab" and "a" on its way to empty. Neither is searched, because each
    // deletion comes before the delay has run out.
    ASSERT_TRUE(driver_.deleteBackward(3).ok());
    driver_.advance(0.6);
    EXPECT_EQ(searches(), (std::vector<std::string>{"search abc nohud", "reset"}));

    // Editing again while open logs no second event.
    tab_->customSearchBar->resignFirstResponder();
    ASSERT_TRUE(driver_.tap(*tab_->customSearchBar).ok());
    settle();
    EXPECT_EQ(searchEvents(), 1u);
}

TEST_F(DiscoverTabTest, CancelSoonAfterAKeyResetsAndReturnOnlyLowersTheKeyboard) {
    openSearch();
    ASSERT_TRUE(driver_.type("x").ok());
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_FALSE(tab_->customSearchBar->isFirstResponder()) << "return lowers the keyboard";
    EXPECT_TRUE(tab_->isSearchOpen());
    EXPECT_TRUE(searches().empty()) << "return starts nothing";
    ASSERT_TRUE(driver_.tap(*tab_->customSearchBar).ok());
    ASSERT_TRUE(driver_.type("y").ok());
    // Shorter than the delay, so the timer started by "y" is still pending when cancel is tapped.
    driver_.advance(0.2);
    ASSERT_TRUE(driver_.tap(*tab_->cancelSearchButton).ok());
    EXPECT_FALSE(tab_->isSearchOpen());
    EXPECT_EQ(tab_->customSearchBar->text(), "");
    driver_.advance(1.0);
    // rfind from position 0 matches only at the start of the string, so this rejects any call
    // beginning with "search" and prints the offender.
    for (const auto& call : searches()) EXPECT_EQ(call.rfind("search", 0), std::string::npos) << call;
    // Cancel resets at once and empties the field; the timer then fires on an empty field and
    // resets again, which gives two entries and no search.
    EXPECT_EQ(searches(), (std::vector<std::string>{"reset", "reset"})) << "cancel, then the pending timer";
    EXPECT_TRUE(search_->view()->isHidden());
}

TEST_F(DiscoverTabTest, TheBarLooksAsTheSearchStateSays) {
    struct Look {
        bool open;
        ImagePtr background;
        ImagePtr shadow;
        StatusBarStyle status;
        double margin;
        bool findFriendsHidden;
    };
    // Reads the live tab and bar on each call, so the same checks serve before opening, while
    // open, after coming back and after cancel. Layout must have settled first, as frames are
    // compared.
    auto check = [&](const Look& l) {
        SCOPED_TRACE(l.open ? "open" : "closed");
        EXPECT_EQ(tab_->isSearchOpen(), l.open);
        if (!l.open) {
            EXPECT_EQ(bar().backgroundImageForBarMetrics(BarMetrics::Default), imageNamed("nav_bar_bg"));
            EXPECT_FALSE(bar().shadowImage);
            EXPECT_EQ(bar().titleFont, AppFont::appFontDemiBoldWithSize(18));
        } else {
            ASSERT_TRUE(bar().backgroundImageForBarMetrics(BarMetrics::Default));
            EXPECT_EQ(bar().backgroundImageForBarMetrics(BarMetrics::Default)->size(), (Size{1, 1}));
            EXPECT_EQ(bar().barTintColor, Color::white());
            ASSERT_TRUE(bar().shadowImage);
            EXPECT_EQ(bar().shadowImage, imageNamed("search_barline"));
            EXPECT_EQ(bar().tintColor(), Color::white());
        }
        EXPECT_FALSE(bar().translucent);
        EXPECT_EQ(bar().titleColor, Color::white());
        EXPECT_EQ(tab_->preferredStatusBarStyle(), l.status);
        EXPECT_EQ(tab_->searchBarRightConstraints, l.margin);
        // Measures the gap as laid out. A new constraint value that never reached the layout would
        // pass the line above and fail here.
        EXPECT_DOUBLE_EQ(tab_->searchRow()->bounds().width() - tab_->customSearchBar->frame().maxX(), l.margin);
        EXPECT_EQ(tab_->findFriendButton->isHidden(), l.findFriendsHidden);
        // Exactly one of the two buttons shows at a time, so one flag settles both.
        EXPECT_EQ(tab_->cancelSearchButton->isHidden(), !l.findFriendsHidden);
    };
    check({false, nullptr, nullptr, StatusBarStyle::LightContent, 1, false});
    openSearch();
    check({true, nullptr, nullptr, StatusBarStyle::Default, 59, true});
    EXPECT_FALSE(search_->view()->isHidden());
    // Opening moves the search view from the first subview, the rearmost, to the last, the
    // frontmost.
    EXPECT_EQ(tab_->view()->subviews().back(), search_->view()) << "over the grid";
    // Below the bar, so the results' own tabs are not under it.
    const double barBottom = bar().frame().maxY();
    // With a bar bottom of 0 the next check would accept a view covering the whole tab.
    EXPECT_GT(barBottom, 0);
    // The top moves down and the height shrinks by the same amount, so the lower edges stay level:
    // a bar ending at 64 in a view 600 high leaves 536.
    EXPECT_EQ(search_->view()->frame(),
              Rect(0, barBottom, tab_->view()->bounds().width(), tab_->view()->bounds().height() - barBottom));
    reviewShot("discover-tab-open");

    // Leaving sets the light status bar (the next screen may then say otherwise) and lowers the
    // keyboard; coming back keeps the search open.
    ASSERT_TRUE(tab_->customSearchBar->becomeFirstResponder());
    // Called directly, so its effects can be read before another screen has its say. The matching
    // viewWillAppear follows before the real push and pop.
    tab_->viewWillDisappear(false);
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::LightContent);
    EXPECT_FALSE(tab_->customSearchBar->isFirstResponder());
    tab_->viewWillAppear(false);
    tabNav_->pushViewController(ViewController::make(), false);
    settle();
    tabNav_->popViewControllerAnimated(false);
    settle();
    check({true, nullptr, nullptr, StatusBarStyle::Default, 59, true});

    ASSERT_TRUE(driver_.tap(*tab_->cancelSearchButton).ok());
    settle();
    check({false, nullptr, nullptr, StatusBarStyle::LightContent, 1, false});
}

TEST_F(DiscoverTabTest, FindFriendsIsPresentedFromAProfileInItsOwnNavigation) {
    std::shared_ptr<TabFindFriends> friends;
    // The factory hands the created screen out through the captured local, which stays null until
    // the scene is asked for.
    Storyboard::registerScene("Friends", "findFriendsTable2", [&friends] {
        friends = std::make_shared<TabFindFriends>();
        return friends;
    });
    ASSERT_TRUE(driver_.tap(*tab_->findFriendButton).ok());
    settle();
    ASSERT_TRUE(friends);
    // The profile flag has to be set before the data is filled.
    EXPECT_EQ(friends->calls, (std::vector<std::string>{"fromProfile YES", "fillPreparedData"}));
    auto* presented = dynamic_cast<RHNavigationController*>(tab_->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->viewControllers().front(), friends);
    presented->dismissViewControllerAnimated(false);
    settle();
    // The registered factory refers to a local of this test, so it must go before the test
    // returns.
    Storyboard::unregisterStoryboard("Friends");
}

TEST_F(DiscoverTabTest, AReleasedTabWithATimerPendingGetsNoCall) {
    openSearch();
    // The clock is not advanced after typing, so the timer is still pending when the tab is
    // released.
    ASSERT_TRUE(driver_.type("ab").ok());
    auto search = search_;
    std::weak_ptr<RHDiscoverViewController> weak = tab_;
    // The window and both fixture pointers must all let go; any one left would keep the tab alive
    // and hide whether the timer does.
    window_->setRootViewController(nullptr);
    tab_.reset();
    tabNav_.reset();
    settle();
    EXPECT_TRUE(weak.expired()) << "the pending timer does not keep the tab";
    driver_.advance(1.0);
    // A full second is well past the delay, yet neither a search nor a reset arrives.
    EXPECT_EQ(search->calls, (std::vector<std::string>{"father"}));
}

}  // namespace
}  // namespace rh::test

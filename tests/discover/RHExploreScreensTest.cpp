// The older explore screens: the switch's segment by link, presenting from a screen outside any
// stack, the Chinese chart headers, the grid's carousel (pictures and muted players, no automatic
// scrolling, rebuilt without the old players but with the random tile's), the empty random tile,
// hashtag links, banner taps, and the container's close button in a tab bar and when pushed.
#include <gtest/gtest.h>

#include "DiscoverTestSupport.h"
#include "discover/RHExploreScreens.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOConfigItem.h"

namespace rh::test {
namespace {

// The banner goes through the JSON mapping, so the tests meet the fields as a parsed list would
// give them. A failed parse marks the test failed and yields null; an ASSERT cannot be used here
// because the function returns a value.
std::shared_ptr<const RHOBanner> exploreBanner(const Value& json) {
    auto model = JSONAdapter::modelOfClass<RHOBanner>(json);
    EXPECT_TRUE(model.ok());
    return model.ok() ? std::shared_ptr<const RHOBanner>(*model) : nullptr;
}

// The preferred languages belong to the process and not to a test, so they are saved in SetUp and
// put back in TearDown. A test may then change them freely, even if it stops half way.
class ExploreTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        useConfigurationLists();
        languages_ = Device::preferredLanguages();
    }
    void TearDown() override {
        Device::setPreferredLanguages(languages_);
        DiscoverTest::TearDown();
    }
    // Wraps the parameters under "requestParams", the shape in which processScheme takes a link.
    static Value link(const Value& params) { return Value{{"requestParams", params}}; }
    std::vector<std::string> languages_;
};

// Each case goes through processScheme as a link would, then reads the screen off the top of the
// stack. The index is given as a string, as query values are.
TEST_F(ExploreTest, TheSwitchShowsTheLinkedSegmentAndTheGridWithoutOne) {
    struct Case {
        const char* name;
        Value params;
        int shown;  // 0 the grid, k the chart k
    };
    for (const Case& c : {Case{"selectedIndex 2", Value{{"selectedIndex", "2"}}, 2}, Case{"none", Value::dictionary(), 0}}) {
        SCOPED_TRACE(c.name);
        RHExploreSwitchViewController::processScheme(link(c.params));
        settle();
        // shared() gives an owning pointer, so the screen outlives the pop at the end of the case.
        // A screen of another type becomes null and stops the test.
        auto screen = std::dynamic_pointer_cast<RHExploreSwitchViewController>(nav_->topViewController()->shared());
        ASSERT_TRUE(screen);
        // One of the three areas shows at a time. With shown = 2 the grid is hidden (2 != 0), the
        // first chart is hidden (2 != 1) and the second is not.
        EXPECT_EQ(screen->tagViewContainer->isHidden(), c.shown != 0);
        ASSERT_EQ(screen->topEventViews.size(), 2u);
        EXPECT_EQ(screen->topEventViews[0]->isHidden(), c.shown != 1);
        EXPECT_EQ(screen->topEventViews[1]->isHidden(), c.shown != 2);
        ASSERT_EQ(screen->topEventControllers.size(), 2u);
        EXPECT_EQ(screen->topEventControllers[1]->topItemKey, "topUser");
        // Checked in both cases: the grid and its list exist even while a chart covers them.
        ASSERT_TRUE(screen->grid());
        EXPECT_TRUE(screen->grid()->fetchedResultsController());
        reviewShot(std::string("explore-switch-") + std::to_string(c.shown));
        // The next case reads whatever is on top, so this screen has to go first.
        nav_->popToRootViewControllerAnimated(false);
        settle();
    }
}

TEST_F(ExploreTest, EachScreenOpenedFromOneOutsideAnyStackIsPresented) {
    // Presented and not pushed, so this screen has no navigation stack that a new screen could be
    // pushed on.
    auto outside = ViewController::make();
    nav_->presentViewController(outside, false);
    settle();
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"grid", [&] { RHExploreViewController::showMe(outside, false); }},
        {"switch", [&] { RHExploreSwitchViewController::showMe(outside, false, 0); }},
        {"container", [&] { RHDiscoveryContainViewController::showMe(outside, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        settle();
        ASSERT_TRUE(outside->presentedViewController());
        // The presented controller is a navigation controller, so the opened screen gets a stack
        // of its own.
        EXPECT_TRUE(dynamic_cast<NavigationController*>(outside->presentedViewController()));
        // Takes down the opened screen and leaves the outside one up. A controller presents one
        // screen at a time, so the next case needs this place free.
        outside->presentedViewController()->dismissViewControllerAnimated(false);
        settle();
    }
}

TEST_F(ExploreTest, ChineseChartsTakeTheirOwnHeaderPictures) {
    for (const auto& [language, suffix] : {std::pair<std::string, std::string>{"zh-Hans", "_cn"}, {"en", ""}}) {
        SCOPED_TRACE(language);
        // Set before the screen is made. With "zh-Hans" the first chart's picture is "topSong_cn",
        // with "en" plain "topSong".
        Device::setPreferredLanguages({language});
        // The call to view() that follows loads the screen without showing it; its result is of no
        // interest.
        auto screen = RHExploreSwitchViewController::makeFromScene();
        (void)screen->view();
        ASSERT_EQ(screen->topEventControllers.size(), 2u);
        EXPECT_EQ(screen->topEventControllers[0]->headerImage, "topSong" + suffix);
        EXPECT_EQ(screen->topEventControllers[1]->headerImage, "topUser" + suffix);
    }
}

TEST_F(ExploreTest, TheCarouselHoldsPicturesAndMutedPlayersAndNewBannersDropOnlyTheBannerPlayers) {
    // A random klippet queued for the tile.
    auto klippet = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
    klippet->setBid(std::string("r1"));
    klippet->setMovieURL(std::string("http://127.0.0.1:9/m/r1.mp4"));
    klippet->setFirstFrameURL(std::string("http://127.0.0.1:9/f/r1.jpg"));
    klippet->setRandomUniqueTime(Date::fromSeconds(1000));
    // Saved before the grid opens, so the klippet is in the store when the header looks for one to
    // put in the random tile.
    save();

    RHExploreViewController::showMe(root_, false);
    settle();
    auto grid = std::dynamic_pointer_cast<RHExploreViewController>(nav_->topViewController()->shared());
    ASSERT_TRUE(grid);
    (void)grid->collectionViewViewForSupplementaryElementOfKind(*grid->collectionView(),
                                                              kCollectionElementKindSectionHeader, IndexPath{0, 0});
    // Three banners: type 1 as a number, type 2 with a video, type 1 as a string. The first and
    // third become pictures and the second a player, so both spellings of the type have to be
    // understood.
    grid->setUpBanner({exploreBanner(Value{{"tag", "a"}, {"displayType", 1}, {"imageUri", "http://x/1.jpg"}}),
                       exploreBanner(Value{{"tag", "b"}, {"displayType", 2}, {"videoUri", "http://127.0.0.1:9/v.mp4"},
                                    {"imageUri", "http://x/2.jpg"}}),
                       exploreBanner(Value{{"displayType", "1"}, {"imageUri", "http://x/3.jpg"}})});
    auto* carousel = grid->carousel();
    ASSERT_TRUE(carousel);
    EXPECT_FALSE(carousel->autoScroll());
    ASSERT_EQ(carousel->itemCount(), 3u);
    EXPECT_EQ(carousel->items()[0]->imageURL, "http://x/1.jpg");
    // A picture item carries a URL and no view, while a video item carries its player's view.
    EXPECT_FALSE(carousel->items()[0]->view);
    EXPECT_EQ(carousel->items()[2]->imageURL, "http://x/3.jpg");
    settle();
    reviewShot("explore-grid");
    auto players = grid->players("banner");
    ASSERT_EQ(players.size(), 1u);
    // Compares identity: the carousel shows the view of the very player the grid keeps, not a
    // second one.
    EXPECT_EQ(carousel->items()[1]->view, players[0]->view());
    EXPECT_TRUE(players[0]->audioMute);
    EXPECT_EQ(players[0]->maskImageUrl, "http://x/2.jpg") << "the picture lies over the video";
    // A banner's player has no link of its own because banner taps arrive through the carousel's
    // selection call further down. The random tile's player carries its link itself.
    EXPECT_FALSE(players[0]->touchUrl);
    auto random = grid->players("random");
    ASSERT_EQ(random.size(), 1u);
    EXPECT_EQ(random[0]->touchUrl, "reelhop://klippet?random=1");
    EXPECT_TRUE(random[0]->audioMute);

    // A new list: the banner player goes, the random tile's stays.
    std::weak_ptr<RHBannerPlayer> oldPlayer = players[0];
    // This vector holds strong references too. Once it is cleared, the weak pointer can tell
    // whether the grid has let go of the player.
    players.clear();
    grid->setUpBanner({exploreBanner(Value{{"tag", "c"}, {"displayType", 1}, {"imageUri", "http://x/4.jpg"}})});
    EXPECT_TRUE(grid->players("banner").empty());
    EXPECT_EQ(grid->players("random").size(), 1u);
    settle();
    // Expiry shows that nothing still holds the old player, neither the carousel nor a callback.
    EXPECT_TRUE(oldPlayer.expired());
    // The carousel is asked for again, as the earlier pointer may be stale after a new list.
    ASSERT_TRUE(grid->carousel());
    EXPECT_EQ(grid->carousel()->itemCount(), 1u);

    // Banner taps: a hashtag opens its page, none is only logged.
    grid->recommandBannerDidSelectItem(*grid->carousel(), grid->carousel()->items()[0]);
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=c");
    // Taken before the tap on a banner without a hashtag, whose proof is that the count does not
    // move.
    const size_t posted = links_.size();
    auto untagged = std::make_shared<RHRecommandBannerItem>();
    untagged->userdata = exploreBanner(Value{{"imageUri", "http://x/5.jpg"}});
    grid->recommandBannerDidSelectItem(*grid->carousel(), untagged);
    EXPECT_EQ(links_.size(), posted);

    // A hashtag posts its encoded link with the grid as sender.
    grid->tagTapped("a b#c");
    // The space becomes %20 and the hash %23. A bare hash would start the URL's fragment and cut
    // the name down to "a b".
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=a%20b%23c");
    // The cast gives the address of the grid's link-target part, which can differ from the address
    // of the grid itself.
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(grid.get()));
}

// No klippet is stored here, so the random tile has nothing to play.
TEST_F(ExploreTest, AnEmptyRandomQueueLeavesTheTileEmpty) {
    RHExploreViewController::showMe(root_, false);
    settle();
    auto grid = std::dynamic_pointer_cast<RHExploreViewController>(nav_->topViewController()->shared());
    ASSERT_TRUE(grid);
    auto header = grid->collectionViewViewForSupplementaryElementOfKind(*grid->collectionView(),
                                                                       kCollectionElementKindSectionHeader, IndexPath{0, 0});
    ASSERT_TRUE(header);
    EXPECT_TRUE(grid->players("random").empty());
    // The tile itself is still in the header; it just holds no player view.
    EXPECT_TRUE(header->viewWithTag(RHExploreViewController::kRandomTag)->subviews().empty());
}

TEST_F(ExploreTest, TheContainerHasNoCloseInATabBarAndSlidesBackWhenPushedSecond) {
    auto inTab = RHDiscoveryContainViewController::makeFromScene();
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({NavigationController::withRootViewController(inTab)});
    window_->setRootViewController(tabs);
    settle();
    EXPECT_TRUE(inTab->closeButton->isHidden());
    // The navigation controller returns to the window, since the button tapped below has to be on
    // screen.
    window_->setRootViewController(nav_);
    settle();

    auto pushed = RHDiscoveryContainViewController::makeFromScene();
    nav_->pushViewController(pushed, false);
    settle();
    EXPECT_FALSE(pushed->closeButton->isHidden());
    EXPECT_EQ(pushed->closeButton->imageForState(ControlStates::Normal), imageNamed("navbar_back"));
    auto snapshot = std::make_shared<View>(Rect(0, 0, 320, 568));
    // Hands over the snapshot that close() slides in. With one set, closing is animated and the
    // pop waits for the end of the slide.
    pushed->hookHomePage(snapshot);
    const auto tapped = driver_.tap(*pushed->closeButton);
    ASSERT_TRUE(tapped.ok()) << tapped.error().debugDescription();
    EXPECT_EQ(snapshot->superview(), pushed->view().get()) << "the snapshot slides in";
    EXPECT_EQ(nav_->topViewController(), pushed.get());
    driver_.advance(0.2);
    EXPECT_EQ(nav_->topViewController(), pushed.get()) << "still sliding";
    // After 0.2 seconds the screen is still on top and after 0.4 it is gone, so a slide shorter
    // than 0.2 or longer than 0.4 fails here.
    driver_.advance(0.2);
    settle();
    EXPECT_EQ(nav_->topViewController(), root_.get());
    // Both ties are cut after the slide: the screen forgets the snapshot and the snapshot leaves
    // the view.
    EXPECT_FALSE(pushed->homeView());
    EXPECT_FALSE(snapshot->superview());

    // Without a snapshot the close pops at once.
    auto plain = RHDiscoveryContainViewController::makeFromScene();
    nav_->pushViewController(plain, false);
    settle();
    plain->close();
    // Checked without advancing the clock, so this pop has to happen inside close() itself.
    EXPECT_EQ(nav_->topViewController(), root_.get());
}

// "reelhop://discover" through the router: the container, pushed on the top screen's stack, or
// presented in its own navigation with "present=1".
TEST_F(ExploreTest, TheDiscoverLinkOpensTheContainer) {
    registerExploreScenes();
    RHURLSchemaUtil::sharedInstance();
    // The router is created first because a notification reaches only observers that exist when it
    // is posted.
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://discover"));
    settle();
    auto pushed = dynamic_cast<RHDiscoveryContainViewController*>(nav_->topViewController());
    ASSERT_TRUE(pushed) << "the link pushes the container";
    // The root screen and the container. A presented container would have left the count at 1.
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_TRUE(pushed->grid());

    // Posted while the first container is still on the stack, so presenting has to work over a
    // pushed one.
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://discover?present=1"));
    settle();
    auto* presented = dynamic_cast<NavigationController*>(nav_->presentedViewController());
    ASSERT_TRUE(presented) << "present=1 presents its navigation";
    ASSERT_FALSE(presented->viewControllers().empty());
    EXPECT_TRUE(dynamic_cast<RHDiscoveryContainViewController*>(presented->viewControllers().front().get()));
    nav_->dismissViewControllerAnimated(false);
    settle();
}

}  // namespace
}  // namespace rh::test

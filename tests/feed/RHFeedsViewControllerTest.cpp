// The feed page: which count it observes and posts by type, the banner, the refresh at load, the
// signed-out page, the close button and the stored last row.
#include "FeedCellSupport.h"
#include "feed/RHKlippetPlayerMenuHelper.h"
#include "content/RHKlippetDetailFetcher.h"
#include "feed/FeedSeams.h"
#include "feed/RHKlippetSongDisc.h"
#include "feed/RHFeedsViewController.h"
#include "feed/RHKlippetsTableViewController.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHUserBasic.h"
#include "support/ScreenSnapshot.h"
#include "widgets/RHFeedsNotificationView.h"

namespace rh::test {
namespace {

// A feed source that answers refreshes at once and counts them.
class PageRowsList : public FeedRowsList {
public:
    // Counted from zero for a page at a time, because showPage makes a new source with each call.
    int refreshes = 0;
    // A row past the end gives an empty object instead of reading outside the vector. The section
    // is ignored, since the source has a single run of rows.
    NQObject objectAtIndexPath(IndexPath path) override { return path.row < rows.size() ? rows[path.row] : NQObject(); }
    // The count goes up before the completion runs, so code called from the completion already
    // sees the new number. The completion runs inside the call, so no waiting is needed for the
    // source itself.
    void refreshWithCompletion(Completion<> completion) override {
        ++refreshes;
        if (completion) completion(Result<void>());
    }
    // Succeeds without adding rows and leaves the counter alone, so a load-more can't be mistaken
    // for a refresh in the tests' expectations.
    void loadMoreWithCompletion(Completion<> completion) override {
        if (completion) completion(Result<void>());
    }
};

class FeedPageTest : public FeedCellTest {
protected:
    // The base fixture comes first, then the shared state that a feed page reads is reset. The
    // main storyboard is unregistered before registerScene, so the "feeds" scene that showPage
    // instantiates comes from this registration.
    void SetUp() override {
        FeedCellTest::SetUp();
        RHKlippetDetailFetcher::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        RHConfigParametersViewModel::resetForTesting();
        FeedSeams::resetForTesting();
        RHUserBasic::resetForTesting();
        Storyboard::unregisterStoryboard(AppStoryboard::mainStoryboard());
        RHFeedsViewController::registerScene();
        // The recorder hears the tests' own posts as well as the page's, in order of posting. The
        // name is captured by value because the loop variable changes; it points to a string
        // literal, so it stays valid.
        for (const char* name : {"NewFeedsNumber", "NewFeedsPopularNumber", "NewFeedsForMeNumber"})
            NotificationCenter::defaultCenter().addObserver(this, name, [this, name](const Notification& n) {
                counts_.emplace_back(name, n.object.int64Value());
            });
    }
    // The page leaves the window and is released before the run loop is drained, so work it queued
    // runs while the session and the fetcher still stand. The window is checked because SetUp may
    // have stopped before making it.
    void TearDown() override {
        if (window_) window_->setRootViewController(nullptr);
        page_.reset();
        RunLoop::main().runUntilIdle();
        RHUserBasic::resetForTesting();
        RHKlippetDetailFetcher::resetForTesting();
        Storyboard::unregisterStoryboard(AppStoryboard::mainStoryboard());
        FeedCellTest::TearDown();
    }
    // Writes the user to disk and the token to the keychain, then drops the user in memory, so the
    // final check reads a session restored from storage. An ASSERT that fails here leaves this
    // helper but not the test that called it.
    void signIn() {
        auto session = RHUserBasic::currentUser();
        session->setBid("me-bid");
        session->setUserId("42");
        ASSERT_TRUE(session->saveToDisk());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("session-token", kSliderShowCookieKey).ok());
        RHUserBasic::resetForTesting();
        ASSERT_TRUE(RHUserBasic::currentUser()->isLogin());
    }

    // Builds a source and a page and puts the page on screen. With rows = 3 the klippets have ids
    // 600, 601 and 602 and the names p0 to p2. Both source_ and page_ are replaced, so a test that
    // needs the earlier page must take its reference first.
    std::shared_ptr<RHFeedsViewController> showPage(int type, int rows, bool inTabBar = false) {
        source_ = std::make_shared<PageRowsList>();
        for (int i = 0; i < rows; ++i) {
            auto k = serverKlippet(600 + i, "p" + std::to_string(i));
            cacheFirstFrame(*k);
            source_->rows.emplace_back(k);
        }
        page_ = std::dynamic_pointer_cast<RHFeedsViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "feeds"));
        // Type and source are set before the page goes into the window, because loading already
        // depends on them: the type picks the count to observe, and the number of rows decides
        // whether a refresh starts.
        page_->type = type;
        page_->feedsFetchResultController = source_;
        if (inTabBar) {
            auto tabs = std::make_shared<TabBarController>();
            tabs->setViewControllers({page_});
            window_->setRootViewController(tabs);
        } else {
            window_->setRootViewController(page_);
        }
        driver_->settle();
        return page_;
    }

    std::shared_ptr<PageRowsList> source_;
    std::shared_ptr<RHFeedsViewController> page_;
    // Pairs of notification name and count, oldest first, filled by the observers from SetUp.
    std::vector<std::pair<std::string, int64_t>> counts_;
};

TEST_F(FeedPageTest, CountsBannerAndDefaultKlippetByType) {
    signIn();
    // A case without a notification name stands for a page that neither shows a count nor posts
    // one. Its banner steps are skipped and its refresh must leave counts_ empty.
    struct Case {
        int type;
        std::string notification;
        int64_t defaultID;
    } cases[] = {{0, "NewFeedsNumber", -2}, {1, "NewFeedsPopularNumber", -2},
                 {2, "NewFeedsForMeNumber", -1}, {3, "", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto page = showPage(c.type, 2);
        auto list = page->containerVC();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->defaultKlippetID, c.defaultID) << "0 at load becomes -2; an absent setting is -1";
        EXPECT_TRUE(list->autoPlay);
        EXPECT_EQ(source_->refreshes, 0) << "a page with rows does not refresh at load";
        auto banner = page->feedsNotificationView();
        // The foreign counts go out before the page's own one, while the banner is still hidden,
        // so a page listening to a wrong name would show it here. The page without a count gets
        // all three.
        for (const char* name : {"NewFeedsNumber", "NewFeedsPopularNumber", "NewFeedsForMeNumber"})
            if (name != c.notification) NotificationCenter::defaultCenter().post(name, Value(5));
        driver_->settle();
        EXPECT_TRUE(banner->isHidden()) << "other feeds' counts are not this page's";

        if (!c.notification.empty()) {
            NotificationCenter::defaultCenter().post(c.notification, Value(150));
            driver_->settle();
            EXPECT_FALSE(banner->isHidden());
            EXPECT_DOUBLE_EQ(banner->center().y, RHFeedsNotificationView::kShownCentreY);
            // The clock moves on a second because the banner is hidden after its flight out, not
            // at the moment the 0 arrives.
            NotificationCenter::defaultCenter().post(c.notification, Value(0));
            driver_->advance(1.0);
            driver_->settle();
            EXPECT_TRUE(banner->isHidden()) << "0 flies it out";
        }
        // Without this the check below would prove nothing. For type 0 the recorder holds 5, 5,
        // 150 and 0 from the test's own posts, and that last entry is exactly the pair expected
        // from the refresh.
        counts_.clear();
        // The source completes at once, so the page's reset of the count to 0 has been posted by
        // the time the driver settles.
        list->pullToRefreshHandler();
        driver_->settle();
        if (c.notification.empty()) {
            EXPECT_TRUE(counts_.empty());
        } else {
            ASSERT_FALSE(counts_.empty());
            EXPECT_EQ(counts_.back(), std::make_pair(c.notification, int64_t(0)));
        }
        // Takes the page off screen before the next case builds another, so two pages don't answer
        // the same posts from the window.
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

TEST_F(FeedPageTest, CountsWhileOffScreenAndNonNumbersChangeNothing) {
    signIn();
    auto page = showPage(1, 2);
    auto banner = page->feedsNotificationView();
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value("lots"));
    driver_->settle();
    EXPECT_TRUE(banner->isHidden()) << "a count that is not a number counts 0";
    // With its view out of the window the page must ignore a valid count, so 7 is used here and
    // not another value that would be read as 0.
    page->view()->removeFromSuperview();
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value(7));
    driver_->settle();
    EXPECT_TRUE(banner->isHidden());
}

TEST_F(FeedPageTest, RefreshAtLoadOnlySignedInWithoutRows) {
    struct Case {
        bool signedIn;
        int rows;
        int refreshes;
    } cases[] = {{false, 0, 0}, {true, 0, 1}, {true, 3, 0}};  // signed out first: signing in is kept on disk
    for (const auto& c : cases) {
        if (c.signedIn) signIn();
        auto page = showPage(0, c.rows);
        // A second of virtual time gives a refresh that starts a little after loading the chance
        // to be counted, which matters for the two cases that expect none.
        driver_->advance(1.0);
        auto list = page->containerVC();
        EXPECT_EQ(source_->refreshes, c.refreshes) << c.signedIn << " " << c.rows;
        // Pull to refresh and infinite scroll follow the session alone: the signed-in page with
        // three rows has them although it did not refresh at load.
        EXPECT_EQ(list->shouldInitWithPullToRefresh, c.signedIn);
        EXPECT_EQ(list->shouldInitWithInfiniteScroll, c.signedIn);
        EXPECT_EQ(bool(list->refreshControl()), c.signedIn);
        window_->setRootViewController(nullptr);
        driver_->settle();
        RHUserBasic::resetForTesting();
    }
}

TEST_F(FeedPageTest, BannerTapFliesOutThenRefreshes) {
    signIn();
    // Two rows keep the page from refreshing at load, so the single refresh counted at the end
    // comes from the tap.
    auto page = showPage(1, 2);
    auto banner = page->feedsNotificationView();
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value(3));
    driver_->settle();
    ASSERT_FALSE(banner->isHidden());
    page->newFeedsTapped();
    EXPECT_EQ(source_->refreshes, 0) << "the banner flies out first";
    // Half a second more than the flight, so the refresh that follows its end has happened.
    driver_->advance(RHFeedsNotificationView::kFlySeconds + 0.5);
    driver_->settle();
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(source_->refreshes, 1);
}

TEST_F(FeedPageTest, CloseButtonOnlyOutsideTheTabBar) {
    // No sign-in is needed here: the button depends on whether the page stands inside a tab bar
    // controller.
    EXPECT_FALSE(showPage(1, 1)->closeButton()->isHidden());
    window_->setRootViewController(nullptr);
    driver_->settle();
    EXPECT_TRUE(showPage(1, 1, /*inTabBar=*/true)->closeButton()->isHidden());
}

TEST_F(FeedPageTest, LastRowStoredOnDisappearing) {
    signIn();
    auto page = showPage(1, 3);
    auto list = page->containerVC();
    // Row 2 is the last of three and differs from the row the page starts on, so a stored 2 can't
    // be the starting position.
    list->setIndexPath({0, 2});
    driver_->settle();
    // Clearing the root makes the page disappear, and that is the moment when the row is stored.
    window_->setRootViewController(nullptr);
    driver_->settle();
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().lastFeedViewIndex().int64Value(), 2);
}

// The list's tap handlers, through hit testing on the klippet on screen: the author's profile and
// the song page through the router, the comment sheet through the feeds' seam (missing: logged).
TEST_F(FeedPageTest, ProfileSongAndCommentTaps) {
    signIn();
    std::vector<Notification> links;
    NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                    [&links](const Notification& n) { links.push_back(n); });
    // The page is built by hand instead of through showPage, because this klippet needs an author
    // bid and a song, and the page must stand in a navigation controller.
    source_ = std::make_shared<PageRowsList>();
    auto k = serverKlippet(700, "tapped");
    k->author()->setBid(std::string("author-bid"));
    auto track = song(std::string("Night Drive"), std::string("The Wheels"));
    k->setSong(track);
    cacheFirstFrame(*k);
    source_->rows.emplace_back(k);
    page_ = std::dynamic_pointer_cast<RHFeedsViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "feeds"));
    page_->type = 1;
    page_->feedsFetchResultController = source_;
    window_->setRootViewController(NavigationController::withRoot<RHNavigationController>(page_));
    driver_->settle();
    auto list = page_->containerVC();
    ASSERT_TRUE(list);
    auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(list->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);

    // Comments without a sheet installed: logged, nothing opens.
    ASSERT_TRUE(driver_->tap(*cell->commentsButton()).ok());
    EXPECT_FALSE(window_->rootViewController()->presentedViewController());
    std::vector<std::pair<ViewController*, std::shared_ptr<Klippet>>> sheets;
    FeedSeams::setPresentComments([&sheets](ViewController& presenter, const std::shared_ptr<Klippet>& klippet) {
        sheets.emplace_back(&presenter, klippet);
    });
    driver_->advance(2.0);  // the button takes taps again
    ASSERT_TRUE(driver_->tap(*cell->commentsButton()).ok());
    ASSERT_EQ(sheets.size(), 1u);
    // The presenter handed to the seam is the feed page itself, not the list inside it or the
    // navigation controller around it.
    EXPECT_EQ(sheets[0].first, page_.get());
    EXPECT_EQ(sheets[0].second, k);

    links.clear();
    ASSERT_TRUE(driver_->tap(*cell->userAvatarImageView()).ok());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].userInfo["url"].stringValue(), "reelhop://profile?bid=author-bid");

    links.clear();
    driver_->advance(2.0);
    RHLoginUtil::installSignInGate();  // the disc's cover asks the app's sign-in gate first
    {
        Status tapped = driver_->tap(*list->songDisc()->coverImageView());
        ASSERT_TRUE(tapped.ok()) << tapped.error().localizedDescription();
    }
    ASSERT_EQ(links.size(), 1u);
    // Refers into links, so nothing may be added to the vector while info is in use.
    const Value& info = links[0].userInfo;
    EXPECT_EQ(info["url"].stringValue(), "reelhop://song");
    // The link carries the klippet and the track as the same objects, not as ids to look up again.
    EXPECT_EQ(info["klippet"].ifReference<Klippet>(), k);
    EXPECT_EQ(info["track"].ifReference<Track>(), track);
    // The observer writes to a local vector, so it has to go before the test returns.
    NotificationCenter::defaultCenter().removeObserver(this, std::string(kSchemaRequestNotification));
    // The gate's checker is shared state and would otherwise stay installed for the tests that
    // follow.
    SignInGate::setChecker({});
}

TEST_F(FeedPageTest, LooksLikeAFeed) {
    signIn();
    // The number of menus built is shared by the whole process, so it is read first and compared
    // as a difference.
    const auto menus = RHKlippetPlayerMenuHelper::menusBuilt();
    auto page = showPage(1, 2);
    auto list = page->containerVC();
    // The page started its first row by itself (the video is not cached: its first frame shows).
    EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, 0}));
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1);
    // A count of 4 brings in the banner so that the picture includes it; the second that follows
    // lets its flight end before the screen is compared.
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value(4));
    driver_->advance(1.0);
    driver_->settle();
    // Keeps a copy of the screen in the folder named by the variable. Without the variable nothing
    // is written and the snapshot comparison runs just the same.
    if (const char* keep = std::getenv("FEED_SHOTS")) {
        auto shot = driver_->screenshot();
        ASSERT_TRUE(shot);
        (void)Screenshot::writePNG(*shot, std::string(keep) + "/feed_page.png");
    }
    expectScreenSnapshot("tests/feed/snapshots/feed_page.png");
}

}  // namespace
}  // namespace rh::test

// The leaderboards: the "event" link through the router (event keys, present), the openers with
// and without navigation, the header (picture, close or back, closing), the page view, the hidden
// bar, heights, the selection guard, no pull-to-refresh and the placeholder.
#include <gtest/gtest.h>

#include "../shell/ShellTestSupport.h"
#include "DiscoverTestSupport.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"
#include "lists/RHTopChartFetchedResultsController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHOUser.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

using Chart = RHTopEventFetchedResultsTableViewController;

// A chart whose refresh delivers fixed top users.
class FixedUsers : public NQOneSectionArrayBasedFetchedResultsController {
public:
    // Fill this before the chart is shown: a refresh hands over whatever it holds at that moment.
    NQObjectArray rows;

protected:
    // Rows are set before the completion is called, so whoever waits on it already finds them.
    // Everything happens within the call, with no network and no delay.
    void internalRefreshWithCompletion(Completion<> completion) override {
        setPulledRefreshData(rows);
        completion(Result<void>());
    }
};

class TopEventTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        // The singleton is touched before the splash notification is posted, because a
        // notification center doesn't keep posts for observers that register later.
        RHURLSchemaUtil::sharedInstance();
        NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
        // Comes last so that events logged during setup stay out of the exact lists compared
        // below.
        AnalyticsKit::resetForTesting();
    }
    // A failed ASSERT leaves only this helper, not the calling test, so callers still check the
    // chart they get.
    void post(const std::string& link) {
        ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, link));
        settle();
    }
    // Null when the top controller is something other than a chart, such as the root screen.
    Chart* pushed() { return dynamic_cast<Chart*>(nav_->topViewController()); }
    // Looks for the chart as the first controller of a presented navigation controller. A chart
    // presented bare, without that wrapper, gives null just like no presentation at all.
    std::shared_ptr<Chart> presented(ViewController& from) {
        auto* nav = dynamic_cast<NavigationController*>(from.presentedViewController());
        if (!nav || nav->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<Chart>(nav->viewControllers().front());
    }
    // Asks the chart for its header directly instead of searching the screen. The header is
    // expected to be a cell with the button under tag 2 in its content view; anything else gives
    // null.
    static std::shared_ptr<Button> headerButton(Chart& chart) {
        auto header = chart.tableViewViewForHeaderInSection(*chart.tableView(), 0);
        auto cell = std::dynamic_pointer_cast<TableViewCell>(header);
        if (!cell) return nullptr;
        return std::dynamic_pointer_cast<Button>(cell->contentView().viewWithTag(2));
    }
};

TEST_F(TopEventTest, LinksChooseTheChartByEventAndPushOntoTheNavigation) {
    struct Case {
        const char* link;
        const char* key;
        double rowHeight;
    };
    // A missing event and an unknown one both fall back to topUser. The unknown one follows
    // topSong, so a key left over from the previous link would be noticed.
    const Case cases[] = {
        {"reelhop://event", "topUser", 65},
        {"reelhop://event?event=topSong", "topSong", 80},
        {"reelhop://event?event=whatever", "topUser", 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        post(c.link);
        Chart* chart = pushed();
        ASSERT_TRUE(chart);
        EXPECT_EQ(chart->topItemKey, std::optional<std::string>(c.key));
        EXPECT_EQ(chart->headerImage, std::optional<std::string>(c.key));
        EXPECT_EQ(chart->cellIdentifierForIndexPath(IndexPath{0, 0}), std::string(c.key) + "Cell");
        EXPECT_EQ(chart->tableViewHeightForRowAtIndexPath(*chart->tableView(), IndexPath{0, 0}), c.rowHeight);
        // Compares two truth values: the song controller must be there for topSong and must be
        // absent for the other key.
        EXPECT_EQ(std::string(c.key) == "topSong",
                  bool(std::dynamic_pointer_cast<RHTopSongFetchedResultsController>(chart->fetchedResultsController())));
        EXPECT_TRUE(chart->fetchedResultsController()->skipDataDiffChange());
        EXPECT_TRUE(chart->headerImg);
        EXPECT_EQ(chart->tableViewHeightForHeaderInSection(*chart->tableView(), 0), 99.0);
        EXPECT_EQ(chart->tableViewHeightForFooterInSection(*chart->tableView(), 0), 49.0);
        EXPECT_FALSE(chart->refreshControl());  // no pull-to-refresh
        EXPECT_EQ(chart->preferredStatusBarStyle(), StatusBarStyle::LightContent);
        EXPECT_TRUE(nav_->isNavigationBarHidden());
        auto button = headerButton(*chart);
        ASSERT_TRUE(button);
        // A pushed chart shows the back picture, a presented one the close picture; the button's
        // action differs in the same way.
        EXPECT_EQ(button->imageForState(ControlStates::Normal), imageNamed("navbar_back"));
        // Fires the action without a touch, so this covers what closing does but not whether the
        // button can be hit.
        button->sendActionsForControlEvents(ControlEvent::TouchUpInside);  // closing pops
        settle();
        // Each pass has to end on the root, since the next link pushes from there.
        EXPECT_EQ(nav_->topViewController(), root_.get());
        EXPECT_TRUE(nav_->isNavigationBarHidden());  // left hidden for the screen below
    }
    // One entry per visit, named after the key in use: the unknown event is logged as topUser and
    // not under the text of the link.
    EXPECT_EQ(analytics(AnalyticsKit::Kind::BeginPageView),
              (std::vector<std::string>{"TopEvent-topUser", "TopEvent-topSong", "TopEvent-topUser"}));
    // Same order as the begins, because each chart is closed before the next one opens.
    EXPECT_EQ(analytics(AnalyticsKit::Kind::EndPageView),
              (std::vector<std::string>{"TopEvent-topUser", "TopEvent-topSong", "TopEvent-topUser"}));
}

TEST_F(TopEventTest, PresentedInItsOwnNavigationWhenAskedOrWhenTheOpenerHasNone) {
    post("reelhop://event?event=topSong&present=1");
    // The presenter is the navigation controller itself, and its own stack isn't where the chart
    // goes.
    auto chart = presented(*nav_);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->topItemKey, std::optional<std::string>("topSong"));
    expectScreenSnapshot("tests/discover/snapshots/leaderboard_presented.png");
    auto button = headerButton(*chart);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->imageForState(ControlStates::Normal), imageNamed("close"));
    auto shown = driver_.findById("topEventClose");  // the header's button on screen, hit-tested
    ASSERT_TRUE(shown);
    ASSERT_TRUE(driver_.tap(*shown).ok());
    settle();
    // The dismissal must be complete here, as the same navigation controller presents another
    // screen next.
    EXPECT_FALSE(nav_->presentedViewController());

    // From a screen that neither is nor has a navigation controller: presented anyway.
    auto lone = ViewController::make();
    nav_->presentViewController(lone, false);
    settle();
    Chart::showMe(lone, false, std::string("topUser"));
    settle();
    // Looked up on the lone screen, which is the presenter this time; nav_ is already presenting
    // that screen.
    auto fromLone = presented(*lone);
    ASSERT_TRUE(fromLone);
    EXPECT_EQ(fromLone->headerImage, std::optional<std::string>("topUser"));
    ASSERT_TRUE(headerButton(*fromLone));
    EXPECT_EQ(headerButton(*fromLone)->imageForState(ControlStates::Normal), imageNamed("close"));
}

TEST_F(TopEventTest, ALinkWithNoSenderWhileNothingCanPresentOpensNothing) {
    // With the root gone the window offers no controller to present from. The fixture still holds
    // nav_, so its stack can be inspected afterwards.
    window_->setRootViewController(nullptr);
    // Created before the call so that the message logged during it is captured.
    LogCapture log;
    // Skips the router and hands over the parameters in the nested form used here, with no sender
    // among them.
    Chart::processScheme(Value{{"requestParams", Value{{"event", "topSong"}}}});
    settle();
    EXPECT_TRUE(log.contains("leaderboard: nothing to show it from"));
    // One controller is the root alone, so nothing was pushed either.
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_FALSE(nav_->presentedViewController());
}

TEST_F(TopEventTest, WithoutAHeaderPictureTheHeaderIsFlat) {
    auto chart = std::dynamic_pointer_cast<Chart>(Storyboard::instantiateViewControllerWithIdentifier("Discovery", "topEventTableCtrl"));
    ASSERT_TRUE(chart);
    // Both properties are set before the push, because the checks below look at a chart that has
    // already loaded with them.
    chart->topItemKey = "topUser";
    chart->headerImage = "no such picture";
    nav_->pushViewController(chart, false);
    settle();
    EXPECT_FALSE(chart->headerImg);
    // The height follows the picture: 99 when one is found, 0 when the name leads to none.
    EXPECT_EQ(chart->tableViewHeightForHeaderInSection(*chart->tableView(), 0), 0.0);
    EXPECT_TRUE(chart->tableViewViewForHeaderInSection(*chart->tableView(), 0));  // still returned
    // The test assigns no fetched results controller, so the chart has made this one itself to
    // match topItemKey.
    EXPECT_TRUE(std::dynamic_pointer_cast<RHTopUserFetchedResultsController>(chart->fetchedResultsController()));

    // The placeholder: white, touches off, a grey spinner turning in its middle; made once.
    auto placeholder = chart->defaultPlaceHolderVC();
    EXPECT_EQ(placeholder, chart->defaultPlaceHolderVC());
    EXPECT_EQ(placeholder->view()->backgroundColor(), Color::white());
    EXPECT_FALSE(placeholder->view()->isUserInteractionEnabled());
    ASSERT_EQ(placeholder->view()->subviews().size(), 1u);
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(placeholder->view()->subviews().front());
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->style(), ActivityIndicatorView::Style::Gray);
    // Only the horizontal centre is compared.
    EXPECT_EQ(spinner->center().x, placeholder->view()->bounds().midX());
}

TEST_F(TopEventTest, ASelectionGuardsTouchesForASecondThenOpensTheRow) {
    auto list = std::make_shared<FixedUsers>();
    for (int i = 0; i < 3; ++i) {
        auto u = std::make_shared<RHOUser>();
        u->setBid("b" + std::to_string(i));
        u->setNickName("User " + std::to_string(i));
        // Gives 3000, 2000 and 1000, so the counts fall from the top row down as on a real
        // leaderboard.
        u->setKlippetLikedNum(Value(int64_t(1000 * (3 - i))));
        list->rows.push_back(NQObject(u));
    }
    auto chart = std::make_shared<Chart>();
    // Assigned before the push so that the chart lists these fixed users and doesn't need a
    // controller of its own.
    chart->setFetchedResultsController(list);
    chart->topItemKey = "topUser";
    chart->headerImage = "topUser";
    nav_->pushViewController(chart, false);
    settle();
    ASSERT_EQ(list->numberOfObjectsInSection(0), 3u);
    // Rows count from zero, so row 1 is the second user, with bid b1.
    auto cell = std::dynamic_pointer_cast<RHTopUserCell>(chart->tableView()->cellForRowAtIndexPath(IndexPath{0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->winnerNickname->text(), "User 1");
    expectScreenSnapshot("tests/discover/snapshots/leaderboard_users.png");

    // Drops links recorded so far; the check below expects exactly one.
    links_.clear();
    ASSERT_TRUE(driver_.tapRow(*chart->tableView(), IndexPath{0, 1}).ok());
    // Read before the clock moves, while the guard is still up. The link is already out by then,
    // so the guard blocks further touches without delaying the opening.
    EXPECT_FALSE(chart->tableView()->isUserInteractionEnabled());
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=b1"});
    // Just past the one second the guard lasts; at 1.0 the result would hang on the exact moment
    // the timer fires.
    driver_.advance(1.1);
    EXPECT_TRUE(chart->tableView()->isUserInteractionEnabled());
}

}  // namespace
}  // namespace rh::test

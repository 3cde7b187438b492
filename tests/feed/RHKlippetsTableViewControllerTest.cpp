// The full-screen klippet list on a 320 x 568 screen over the virtual clock: paging, load-more,
// the default klippet, playing and resuming the row in view, the application's activity, updates of
// rows, caption links, the detail fetcher's reports and the administrator labels.
#include <cstdlib>
#include <ctime>

#include "FeedCellSupport.h"
#include "content/RHKlippetDetailFetcher.h"
#include "feed/RHKlippetPlayerMenuHelper.h"
#include "feed/RHKlippetSongDisc.h"
#include "feed/RHKlippetsTableViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/LocalizedDateFormatter.h"
#include "platform/ui/ScrollView.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh::test {
namespace {

// A source that counts load-more requests.
class CountingRowsList : public FeedRowsList {
public:
    // Counts requests over the life of one source. Showing a list configures cells and may already
    // ask for more, so a test compares the count before and after its own step instead of
    // expecting an absolute number.
    int loadMoreCalls = 0;
    // A row past the end gives an empty object instead of reading outside the vector. The section
    // is ignored, as every path used here has section 0.
    NQObject objectAtIndexPath(IndexPath path) override { return path.row < rows.size() ? rows[path.row] : NQObject(); }
    // Reports success before returning and adds no rows, so the row count that decides when to
    // load more stays as the test set it.
    void loadMoreWithCompletion(Completion<> completion) override {
        ++loadMoreCalls;
        if (completion) completion(Result<void>());
    }
};

// Drives a real list controller over an in-memory source. The tests either show it in the window
// and settle the virtual clock, or call its appearance, configuration and play methods directly to
// fix an order of events that the window would not give. What happened is read from the source's
// counter, the posted links, the cell status notifications and the number of player menus built,
// which stands for the number of starts.
class KlippetListTest : public FeedCellTest {
protected:
    void SetUp() override {
        FeedCellTest::SetUp();
        // The fetcher and the link utility are shared by the whole process, so both are reset
        // before a list exists; otherwise tasks or links of an earlier test could show up in this
        // one.
        RHKlippetDetailFetcher::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                        [this](const Notification& n) {
                                                            // Keeps the links in the order they were posted, so
                                                            // a test can check both their text and that nothing
                                                            // else was sent.
                                                            posted_.push_back(n.userInfo["url"].stringValue());
                                                        });
    }
    void TearDown() override {
        // The window lets go of the list first, then the fixture does, and the run loop is drained
        // so that work still queued runs before the shared fetcher is reset and the base fixture
        // is taken down.
        if (window_) window_->setRootViewController(nullptr);
        screen_.reset();
        RunLoop::main().runUntilIdle();
        RHKlippetDetailFetcher::resetForTesting();
        FeedCellTest::TearDown();
    }

    // Ids run upwards from firstID and the names follow them: 3 rows from 100 give k100, k101 and
    // k102. Tests that build several lists in one body pass separate ranges to keep the rows of
    // one case apart from the next.
    std::vector<std::shared_ptr<Klippet>> klippets(int n, int64_t firstID = 100) {
        std::vector<std::shared_ptr<Klippet>> out;
        for (int i = 0; i < n; ++i) out.push_back(serverKlippet(firstID + i, "k" + std::to_string(firstID + i)));
        return out;
    }

    // The list as the window's root over the given rows (not yet loaded when `show` is false).
    std::shared_ptr<RHKlippetsTableViewController> makeList(std::vector<std::shared_ptr<Klippet>> rows,
                                                            bool show = true, bool infinite = true) {
        // Each call replaces source_ and screen_, so these and configured() refer to the latest
        // list. The source and the infinite scroll flag are set before the window shows the list,
        // because showing it loads the view. With show false the caller can also set autoPlay,
        // adminView or the default klippet before that point.
        source_ = std::make_shared<CountingRowsList>();
        for (auto& k : rows) source_->rows.emplace_back(k);
        screen_ = RHKlippetsTableViewController::makeFromScene();
        screen_->setFetchedResultsController(source_);
        screen_->shouldInitWithInfiniteScroll = infinite;
        if (show) {
            window_->setRootViewController(screen_);
            driver_->settle();
        }
        return screen_;
    }

    // The list over rows whose first frames and videos are cached, its first row played and settled.
    std::shared_ptr<RHKlippetsTableViewController> playingList(const std::vector<std::shared_ptr<Klippet>>& rows) {
        // The files must be in the cache before the play request: a cell asked to play without its
        // video only reports false and waits for the download. The start is forced because
        // autoPlay is not set here.
        for (auto& k : rows) {
            cacheFirstFrame(*k);
            cacheVideo(*k);
        }
        auto list = makeList(rows);
        list->playCurrentItemForceReplay(true);
        driver_->settle();
        return list;
    }

    // Runs the list's own configuration on a new cell that is not in the table. This brings about
    // what configuring any row does, such as planning downloads or asking for more rows, without
    // scrolling there.
    std::shared_ptr<RHKlippetTableViewCell> configured(size_t row) {
        auto cell = RHKlippetTableViewCell::make();
        screen_->configureCell(cell, {0, row}, NQObject(screen_->klippetAt(row)));
        return cell;
    }

    std::shared_ptr<CountingRowsList> source_;
    std::shared_ptr<RHKlippetsTableViewController> screen_;
    std::vector<std::string> posted_;
};

TEST(KlippetListPaging, SnapsToTheNearestWholePage) {
    // Exactly half a page goes on to the next one: 0.5 * 568 = 284 gives 568, while 0.49 * 568 =
    // 278.32 falls back to 0. In the same way 1.5 pages, 852, gives 1136.
    const double h = 568;
    struct Case {
        double target, expected;
    } cases[] = {{0.49 * h, 0}, {0.5 * h, h}, {1.49 * h, h}, {1.5 * h, 2 * h}, {0, 0}, {3 * h, 3 * h}};
    for (auto c : cases) EXPECT_DOUBLE_EQ(RHKlippetsTableViewController::pagedTarget(c.target, h), c.expected) << c.target;
}

TEST_F(KlippetListTest, DragTargetIsRewrittenUnlessPulledBelowTheTop) {
    auto list = makeList(klippets(3));
    auto table = list->tableView();
    const double h = table->bounds().height();
    // The target is passed by reference and rewritten in place: 0.6 of a 568 point page is 340.8,
    // which becomes 568.
    Point target{0, 0.6 * h};
    list->scrollViewWillEndDraggingWithVelocity(*table, {0, 0}, target);
    EXPECT_DOUBLE_EQ(target.y, h);

    // The table itself has to be above its top here. Snapping the target to 0 in that state would
    // interfere with a pull for refresh, so -40 must come back unchanged.
    table->setContentOffset({0, -40}, false);
    Point pulled{0, -40};
    list->scrollViewWillEndDraggingWithVelocity(*table, {0, 0}, pulled);
    EXPECT_DOUBLE_EQ(pulled.y, -40);
}

// A finger that lets go of the list without a flick (held still, or slowly) past half a row or
// short of it: the list comes to rest on the nearest row within the rate's own deceleration at
// most (1.5 s at the normal rate; 0.3 s without a flick), and that row plays there, rather than
// its cover showing while the list creeps the last points for seconds.
TEST_F(KlippetListTest, ARowLetGoOfSlowlyRestsAndPlaysWithoutCreeping) {
    struct Case {
        std::string name;
        double rows;     // the finger's move upwards, in rows
        double seconds;  // the move's time
        bool held;       // held still before lifting
        size_t row;      // where the list rests
        double longest;  // the most time from the lift to rest, virtual seconds
    } cases[] = {
        {"held still past half a row", 0.6, 0.5, true, 1, ScrollView::kAnimationDuration},
        {"lifted slowly past half a row", 0.6, 2.0, false, 1, 1.5},
        {"held still short of half a row", 0.3, 0.5, true, 0, ScrollView::kAnimationDuration},
    };
    int64_t firstID = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = klippets(3, firstID);
        firstID += 100;
        auto list = playingList(rows);
        ASSERT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, 0}));
        auto table = list->tableView();
        const double h = table->bounds().height();

        // The finger's own path, on the virtual clock.
        const Point from{160, 450};
        // The finger moves up to bring later rows in. With a height of 568, 0.6 of a row ends at
        // 450 - 340.8 = 109.2 and 0.3 at 279.6, both still on the screen.
        const Point to{160, 450 - c.rows * h};
        const int steps = 20;
        window_->injectTouchesBegan({from});
        // Time advances before each of the 20 moves, so the touches are spread over the clock and
        // give a real speed: 340.8 points take 0.5 s in the first case, about 682 points a second,
        // and 2 s in the second, about 170.
        for (int i = 1; i <= steps; ++i) {
            driver_->advance(c.seconds / steps);
            window_->injectTouchesMoved({{from.x, from.y + (to.y - from.y) * i / steps}});
        }
        if (c.held) {
            // A second touch at the same point 0.1 s later makes the latest movement zero, so the
            // finger lifts without any speed left from the drag.
            driver_->advance(0.1);
            window_->injectTouchesMoved({to});
        }
        window_->injectTouchesEnded();
        const double lifted = RunLoop::main().now();
        driver_->settle();
        // Steps frame by frame for at most 600 frames, or 10 virtual seconds. A list that never
        // came to rest would then fail the check below instead of hanging the test.
        for (int i = 0; i < 600 && table->isDecelerating(); ++i) driver_->advance(1.0 / 60);
        driver_->settle();
        EXPECT_FALSE(table->isDecelerating());
        // One frame of slack is allowed because rest is only noticed at a frame boundary, and the
        // tiny extra term absorbs rounding in the clock's sums.
        EXPECT_LE(RunLoop::main().now() - lifted, c.longest + 1.0 / 60 + 1e-9);
        EXPECT_DOUBLE_EQ(table->contentOffset().y, double(c.row) * h);
        EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, c.row}));
        auto cell = list->cellAt({0, c.row});
        ASSERT_TRUE(cell && cell->hasPlayer());
        EXPECT_TRUE(cell->player()->started());
        EXPECT_EQ(cell->player()->klippet(), rows[c.row]);
        // The list leaves the window before the next case, so two lists do not compete for the
        // shared players.
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

TEST_F(KlippetListTest, LoadMoreAtTheFifthRowFromTheEnd) {
    // The request comes from the row at count minus five and from no neighbour: row 1 of 6, row 15
    // of 20. A list of five rows asks for nothing even at row 0, where that sum gives 0. The last
    // two cases show that both hasMore and infinite scrolling are needed.
    struct Case {
        int rows;
        size_t row;
        bool hasMore, infinite;
        int expected;
    } cases[] = {
        {5, 0, true, true, 0},   {5, 4, true, true, 0},    {6, 1, true, true, 1},  {6, 0, true, true, 0},
        {6, 2, true, true, 0},   {20, 15, true, true, 1},  {20, 14, true, true, 0}, {20, 15, false, true, 0},
        {20, 15, true, false, 0},
    };
    int64_t firstID = 1000;
    for (auto c : cases) {
        auto list = makeList(klippets(c.rows, firstID), /*show=*/true, c.infinite);
        firstID += 100;
        source_->setHasMore(c.hasMore);
        // Taken after the list has been shown and settled, so requests made by the table's own
        // cells are left out.
        int before = source_->loadMoreCalls;
        configured(c.row);
        // Lets a request that was put off to the run loop arrive before the count is read.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(source_->loadMoreCalls - before, c.expected)
            << c.rows << " rows, row " << c.row << " more " << c.hasMore << " infinite " << c.infinite;
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

TEST_F(KlippetListTest, TheSameKlippetIsPlannedOnceUntilTheListDisappears) {
    auto rows = klippets(3);
    auto list = makeList(rows);
    // The cell stays held to the end of the test, so a later cell cannot get its address and pass
    // for it in the comparisons.
    auto first = configured(2);
    ASSERT_EQ(list->nextKlippet(), rows[2]);
    auto strategy = list->downloadStrategy;
    ASSERT_TRUE(strategy);
    EXPECT_EQ(strategy->currentCell(), first);
    auto second = configured(2);
    EXPECT_EQ(strategy->currentCell(), first) << "a second configuration of the same klippet plans nothing";

    // Called by hand with the list still in the window. Disappearing clears nextKlippet, the mark
    // by which a repeated configuration is recognised, so the third cell takes over the strategy.
    list->viewWillDisappear(false);
    list->viewDidDisappear(false);
    EXPECT_EQ(list->nextKlippet(), nullptr);
    auto third = configured(2);
    EXPECT_EQ(strategy->currentCell(), third) << "after disappearing the row is planned again";
}

TEST_F(KlippetListTest, DefaultKlippetHidesDetailsAndDisc) {
    // Left at 0, the id becomes -2 and a klippet of id 0 is not the default one.
    auto rows = klippets(2);
    rows[1]->setKlippetID(int64_t(0));
    auto list = makeList(rows);
    EXPECT_EQ(list->defaultKlippetID, RHKlippetsTableViewController::kNoDefaultKlippetID);
    EXPECT_FALSE(configured(1)->defaultKlippet);
    EXPECT_FALSE(list->songDisc()->coverContainerView()->isHidden());

    window_->setRootViewController(nullptr);
    driver_->settle();
    auto again = makeList(klippets(2, 500), /*show=*/false);
    // Set before the list is shown, so the id is in place when the first cells are configured. The
    // rows have ids 500 and 501, which makes row 1 the default one.
    again->defaultKlippetID = 501;
    window_->setRootViewController(again);
    driver_->settle();
    // The disc follows whichever row was configured last: row 1 hides it and row 0 below brings it
    // back, so the order of these calls matters.
    auto cell = configured(1);
    EXPECT_TRUE(cell->defaultKlippet);
    EXPECT_TRUE(again->songDisc()->coverContainerView()->isHidden());
    EXPECT_FALSE(configured(0)->defaultKlippet);
    EXPECT_FALSE(again->songDisc()->coverContainerView()->isHidden());
}

TEST_F(KlippetListTest, RefreshPlayerListNeedsTwoRows) {
    auto list = makeList(klippets(1));
    // With a single row the call returns without a start, so no last played row is recorded.
    list->refreshPlayerList(true);
    EXPECT_FALSE(list->lastPlayeredIndexPath());

    window_->setRootViewController(nullptr);
    driver_->settle();
    list = makeList(klippets(2, 300));
    ASSERT_TRUE(list->isVisible());
    // Moves to the second page first; from the top, the return to row 0 could not be told from
    // doing nothing.
    list->tableView()->setContentOffset({0, list->tableView()->bounds().height()}, false);
    driver_->settle();
    klippetCellStatus_.clear();
    list->refreshPlayerList(true);
    EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, 0}));
    EXPECT_DOUBLE_EQ(list->tableView()->contentOffset().y, 0);
    ASSERT_FALSE(klippetCellStatus_.empty()) << "row 0 starts on screen";
    // No video was cached for these rows, so the start reports false first, as a play request
    // ahead of its video does.
    EXPECT_FALSE(klippetCellStatus_.front());
}

TEST_F(KlippetListTest, ResumingContinuesAndForcingRestartsWithANewMenu) {
    auto rows = klippets(2);
    auto list = playingList(rows);
    ASSERT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, 0}));
    auto cell = list->cellAt({0, 0});
    ASSERT_TRUE(cell && cell->hasPlayer());
    // A running count, so the checks compare against this value rather than a fixed number.
    auto menus = RHKlippetPlayerMenuHelper::menusBuilt();
    ASSERT_TRUE(cell->player()->editTappedBlock);

    klippetCellStatus_.clear();
    // Resuming an untouched player sends no status and builds no menu. The forced replay below
    // does both, which is how the two are told apart.
    list->playCurrentItem();
    driver_->settle();
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus) << "resuming keeps the menu";
    EXPECT_TRUE(klippetCellStatus_.empty()) << "resuming does not start anew";

    list->playCurrentItemForceReplay(true);
    driver_->settle();
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1);
    EXPECT_FALSE(klippetCellStatus_.empty());
}

TEST_F(KlippetListTest, ApplicationActivityPausesAndReplaysWhileVisible) {
    auto rows = klippets(2);
    for (auto& k : rows) cacheVideo(*k);
    auto list = makeList(rows);
    list->playCurrentItemForceReplay(true);
    driver_->settle();
    auto menus = RHKlippetPlayerMenuHelper::menusBuilt();
    // Going inactive and coming back add one menu between them: the pause builds none and the
    // return starts the row anew.
    Application::shared().postWillResignActive();
    driver_->settle();
    Application::shared().postDidBecomeActive();
    driver_->settle();
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1) << "become active replays the row";

    list->viewWillDisappear(false);
    list->viewDidDisappear(false);
    Application::shared().postDidBecomeActive();
    driver_->settle();
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1) << "not visible: nothing";
}

// The launch's race: the first page lands while the list is coming on screen (after its will-appear
// found no rows, before its did-appear). Its row plays once the list has appeared.
TEST_F(KlippetListTest, APageThatLandsWhileTheListAppearsPlaysOnceItHasAppeared) {
    auto list = makeList({});
    list->autoPlay = true;
    ASSERT_TRUE(list->isVisible());
    // Takes the list off screen again so that the appearance can be replayed by hand, with the
    // page landing between will-appear and did-appear.
    list->viewWillDisappear(false);
    list->viewDidDisappear(false);

    auto rows = klippets(2);
    for (auto& k : rows) cacheVideo(*k);
    auto menus = RHKlippetPlayerMenuHelper::menusBuilt();
    list->viewWillAppear(false);
    EXPECT_FALSE(list->lastPlayeredIndexPath()) << "no rows yet";
    for (auto& k : rows) source_->rows.emplace_back(k);
    list->tableView()->reloadData();
    driver_->settle();
    ASSERT_TRUE(list->cellAt({0, 0}));
    // The completion comes before did-appear, so the list has to carry the start over.
    // Will-appear, completion and did-appear together must give one start, not one each.
    list->refreshCompletion();
    list->viewDidAppear(false);
    driver_->settle();
    EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, 0}));
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1) << "the row in view starts";
    ASSERT_TRUE(list->cellAt({0, 0})->hasPlayer());
    EXPECT_TRUE(list->cellAt({0, 0})->player()->started());

    // Off screen: a page landing then plays nothing, neither at once nor at a later did-appear.
    list->viewWillDisappear(false);
    list->viewDidDisappear(false);
    ASSERT_FALSE(list->cellAt({0, 0})->player()->started());
    list->refreshCompletion();
    // No will-appear goes before this call, so a start seen here could only be left over from the
    // page that landed while the list was off screen.
    list->viewDidAppear(false);
    driver_->settle();
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1);
    EXPECT_FALSE(list->cellAt({0, 0})->player()->started());
}

// A list whose rows are already there when it comes on screen (stored rows, cached videos): its
// table lays out no cell before will-appear, and the first row starts once its cells exist, once
// for the appearance. Without autoPlay nothing starts.
TEST_F(KlippetListTest, RowsAlreadyThereStartPlayingOnAppearingOnce) {
    for (bool autoPlay : {true, false}) {
        SCOPED_TRACE(autoPlay ? "autoPlay" : "no autoPlay");
        auto rows = klippets(3, autoPlay ? 100 : 200);
        for (auto& k : rows) cacheVideo(*k);
        auto list = makeList(rows, /*show=*/false);
        list->autoPlay = autoPlay;
        const auto menus = RHKlippetPlayerMenuHelper::menusBuilt();
        window_->setRootViewController(list);
        driver_->settle();
        ASSERT_TRUE(list->isVisible());
        auto cell = list->cellAt({0, 0});
        ASSERT_TRUE(cell);
        if (!autoPlay) {
            EXPECT_FALSE(list->lastPlayeredIndexPath());
            // A cell that was never started may have no player at all, so hasPlayer() is asked
            // first.
            EXPECT_FALSE(cell->hasPlayer() && cell->player()->started());
            EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus);
            continue;
        }
        EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, 0}));
        ASSERT_TRUE(cell->hasPlayer());
        EXPECT_TRUE(cell->player()->started());
        EXPECT_EQ(cell->player()->klippet(), rows[0]);
        auto current = cell->player()->currentObject();
        ASSERT_TRUE(current && current->player);
        // The started flag alone could be set while nothing moves; a rate above 0 shows that the
        // video is running.
        EXPECT_GT(current->player->rate(), 0.0f);
        // Later layouts of the same appearance start nothing again.
        list->tableView()->setNeedsLayout();
        driver_->advance(1.0);
        driver_->settle();
        EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1) << "one start for the appearance";
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

// Where the list starts, set before its table read its rows (the view loaded, not yet laid out:
// as the feed page and the stand-alone viewer do): that row is the one shown, played, whose song
// the disc shows and which counts as played last. A row beyond the end leaves the list at the top.
TEST_F(KlippetListTest, AStartRowSetBeforeTheTableHasRowsIsShownAndPlayed) {
    // In the last case row 5 is asked of a list whose last row is 1, so it opens at row 0 and
    // plays that one.
    struct Case {
        int rows;
        size_t start, shown;
    } cases[] = {{5, 3, 3}, {5, 4, 4}, {5, 0, 0}, {2, 5, 0}};
    int64_t firstID = 1000;
    for (auto c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " of " + std::to_string(c.rows));
        auto rows = klippets(c.rows, firstID);
        firstID += 100;
        for (size_t i = 0; i < rows.size(); ++i) {
            cacheVideo(*rows[i]);
            // Each row has its own song, so the track on the disc tells which row it follows.
            rows[i]->setSong(song("Song " + std::to_string(i), std::string("Band")));
        }
        auto list = makeList(rows, /*show=*/false);
        list->autoPlay = true;
        // Loads the view without a layout, so the table has no rows yet when the start row is
        // given. The list must keep the path and apply it once the rows are there.
        list->loadViewIfNeeded();
        list->setIndexPath({0, c.start});
        window_->setRootViewController(list);
        driver_->settle();
        auto visible = list->tableView()->indexPathsForVisibleRows();
        ASSERT_FALSE(visible.empty());
        EXPECT_EQ(visible.front(), (IndexPath{0, c.shown}));
        EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, c.shown}));
        auto cell = list->cellAt({0, c.shown});
        ASSERT_TRUE(cell && cell->hasPlayer());
        EXPECT_TRUE(cell->player()->started());
        EXPECT_EQ(cell->player()->klippet(), rows[c.shown]);
        EXPECT_EQ(list->songDisc()->nowSongTrack(), rows[c.shown]->song());
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

TEST_F(KlippetListTest, UpdateOfThePlayingRowOnly) {
    auto rows = klippets(2);
    auto list = makeList(rows);
    list->playCurrentItemForceReplay(true);
    driver_->settle();
    auto menus = RHKlippetPlayerMenuHelper::menusBuilt();
    auto cell = list->cellAt({0, 0});
    ASSERT_TRUE(cell);
    rows[0]->setCaption("Changed caption");
    list->updateCell(cell, {0, 0}, NQObject(rows[0]));
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1);
    // The same cell goes in again, now with row 1's path and klippet. Nothing is rebuilt, so being
    // the playing row is judged by these and not by the cell.
    list->updateCell(cell, {0, 1}, NQObject(rows[1]));
    EXPECT_EQ(RHKlippetPlayerMenuHelper::menusBuilt(), menus + 1);
}

TEST_F(KlippetListTest, TagAndFeaturedLinksGoToTheRouter) {
    auto list = makeList(klippets(2));
    auto cell = configured(0);
    ASSERT_TRUE(cell->tagTappedBlock && cell->featuredTappedBlock);
    // The tag has to be escaped as a query value: the space becomes %20 and the ampersand %26.
    // Left as it is, the ampersand would end tagName after "rock ".
    cell->tagTappedBlock("rock & roll");
    cell->featuredTappedBlock();
    EXPECT_THAT(posted_, ::testing::ElementsAre("reelhop://tag?tagName=rock%20%26%20roll",
                                                "reelhop://tag?tagName=1&featured=1"));
}

TEST_F(KlippetListTest, TheDetailFetcherHearsEachStep) {
    auto rows = klippets(3);
    auto list = makeList(rows);
    auto fetcher = RHKlippetDetailFetcher::sharedInstance();
    // The cast yields the address of the list seen as the fetcher's interface, which need not
    // equal the address of the whole object when a class has several bases.
    EXPECT_EQ(fetcher->currentKlippetsTableViewController().get(),
              static_cast<RHKlippetDetailList*>(list.get()));
    configured(2);
    EXPECT_TRUE(fetcher->taskForID(rows[2]->klippetIDValue())) << "configuring ranks the rows";
    EXPECT_EQ(list->fetchedObjects().size(), 3u);
    list->viewWillDisappear(false);
    auto* shown = fetcher->taskForID(rows[0]->klippetIDValue());
    ASSERT_TRUE(shown) << "disappearing asks for the row in view";
    EXPECT_EQ(shown->importance, 0);
}

TEST_F(KlippetListTest, AdminTotalFromTheListOrTheStore) {
    // The list's total, or the number of klippets in the server store when that is 0.
    auto rows = klippets(3, 700);
    for (std::optional<int64_t> listTotal : {std::optional<int64_t>(42), std::optional<int64_t>(0)}) {
        // Built by hand because makeList uses a source of plain rows, for which the list makes no
        // total label.
        auto all = std::make_shared<RHAllKlippetFetchResultsController>();
        all->listTotalCount = listTotal;
        screen_ = RHKlippetsTableViewController::makeFromScene();
        screen_->setFetchedResultsController(all);
        // The view has to be set before loading, as the labels are made at that point. The list is
        // never shown here, so no klippet starts and the date label keeps its initial text.
        screen_->adminView = std::make_shared<View>(Rect(0, 0, 150, 80));
        screen_->loadViewIfNeeded();
        ASSERT_TRUE(screen_->lblAdmTotal());
        // The expected number is counted in the store rather than written down, so it holds
        // whatever else the store contains.
        auto stored = AppContext::remoteContext()->countForFetchRequest(FetchRequest(Klippet::kEntityName));
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(screen_->lblAdmTotal()->text(), *listTotal == 42 ? "42" : std::to_string(*stored));
        EXPECT_EQ(screen_->lblAdmCreateDate()->text(), "create date");
        screen_.reset();
    }
}

// The creation date of the klippet that starts: the locale's short date and short time, in the
// device's time zone.
TEST_F(KlippetListTest, AdminCreateDateInTheLocalesShortStyles) {
    const char* savedTz = std::getenv("TZ");
    // Copied at once, because changing the environment below may invalidate the text that getenv
    // returned.
    const std::optional<std::string> tz = savedTz ? std::optional<std::string>(savedTz) : std::nullopt;
    struct Case {
        const char* language;
        const char* region;
        const char* zone;
        std::vector<std::string> parts;  // in this order
        // A text that would give away the wrong form: PM in a 24-hour locale, 21 in a 12-hour one,
        // or 21:41 where the UTC time was not moved to Tokyo. There 21:41 plus 9 hours is 06:41 on
        // the 25th.
        const char* absent;
    } cases[] = {
        {"de-DE", "DE", "UTC", {"24.12.26", "21:41"}, "PM"},
        {"en-US", "US", "UTC", {"12/24/26", "9:41", "PM"}, "21"},
        {"en-GB", "GB", "UTC", {"24/12/2026", "21:41"}, "PM"},
        {"de-DE", "DE", "Asia/Tokyo", {"25.12.26", "06:41"}, "21:41"},
    };
    int64_t firstID = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.zone);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        Device::setPreferredLanguages({c.language});
        Device::setRegionCode(c.region);
        // Reset after the zone, language and region are in place, so nothing kept from the
        // previous case shapes this one's text.
        LocalizedDateFormatter::resetForTesting();
        auto rows = klippets(2, firstID);
        firstID += 10;
        rows[0]->setCreateDate(Date::fromSeconds(1798148460));  // 2026-12-24 21:41 UTC
        auto list = makeList(rows, /*show=*/false);
        list->adminView = std::make_shared<View>(Rect(0, 0, 150, 80));
        // The date label is filled when a klippet starts, so the first row has to play on
        // appearing.
        list->autoPlay = true;
        window_->setRootViewController(list);
        driver_->settle();
        const std::string text = list->lblAdmCreateDate()->text();
        size_t at = 0;
        for (const auto& part : c.parts) {
            // Each search begins where the previous part was found, which checks the order of the
            // parts as well as their presence.
            at = text.find(part, at);
            EXPECT_NE(at, std::string::npos) << "\"" << text << "\" lacks " << part;
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
    // The zone belongs to the whole process, so it is put back, or removed if there was none,
    // before other tests run.
    if (tz) ::setenv("TZ", tz->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    Device::resetForTesting();
    // The screen is set again after the device reset so that the usual 320 x 568 size is in force.
    Device::setScreen(Size(320, 568), 2);
    LocalizedDateFormatter::resetForTesting();
}

TEST_F(KlippetListTest, AdminDeletedMarkOnlyForStatusThree) {
    for (int32_t status : {3, 1, 0}) {
        // The statuses give first ids 830, 810 and 800, so the two rows of each case do not
        // overlap.
        auto rows = klippets(2, 800 + status * 10);
        rows[0]->setStatus(status);
        auto list = makeList(rows, /*show=*/false);
        list->adminView = std::make_shared<View>(Rect(0, 0, 150, 80));
        window_->setRootViewController(list);
        driver_->settle();
        EXPECT_FALSE(list->lblAdmTotal()) << "only a list of all klippets has a total";
        list->playCurrentItemForceReplay(true);
        // Read straight after the forced start, without settling: the mark has to be up to date by
        // the time that call returns.
        EXPECT_EQ(list->lblAdmDeleted()->isHidden(), status != 3) << status;
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

}  // namespace
}  // namespace rh::test

// The older table and grid screens over a scripted older list: the change events, the update of a
// visible cell after a shift, the completion blocks, the placeholder rule of multi-section lists,
// the footers, the grid's pull-to-refresh, autoRefresh and selection.
#include "ListScreensTestSupport.h"

namespace rh::test {
namespace {

using OlderChangeType = NQFetchedResultsChangeType;
using OlderEvents = std::function<void(RHFetchResultsControllerDelegate&, RHFetchResultsController&)>;

// Wraps a single object change as the events of a batch. The row and paths are captured by value,
// so callers may pass temporaries. The old path counts in the rows before the batch and the new
// one in the rows after it; an insert has no old path, and a delete or an update has no new one.
OlderEvents olderObjectEvent(NQObject row, std::optional<IndexPath> old, OlderChangeType type, std::optional<IndexPath> now) {
    return [=](RHFetchResultsControllerDelegate& d, RHFetchResultsController& l) {
        d.controllerDidChangeObject(l, row, old, type, now);
    };
}

class OlderScreensTest : public UIKitTest {
protected:
    // Fills the list before attaching it, so the table loads with its rows in place. It works on
    // the current list_ and table_: a test that needs a fresh pair, or special flags, must set
    // them before this call. Rows are numbered from zero, so four rows are a0 to a3.
    void showTable(size_t rows) {
        list_->sections = {rowsNamed("a", rows)};
        table_->setFetchedResultsController(list_);
        show(table_);
    }
    void showGrid(size_t rows) {
        list_->sections = {rowsNamed("a", rows)};
        grid_->setFetchedResultsController(list_);
        show(grid_);
    }
    // Having a placeholder view is not enough: it counts as shown only while it sits directly in
    // the table view.
    bool placeholderShown() {
        return table_->placeholderView() && table_->placeholderView()->superview() == table_->tableView().get();
    }

    std::shared_ptr<ScriptedOlderList> list_ = std::make_shared<ScriptedOlderList>();
    std::shared_ptr<OlderRowTable> table_ = std::make_shared<OlderRowTable>();
    std::shared_ptr<OlderRowGrid> grid_ = std::make_shared<OlderRowGrid>();
};

// Every case runs one batch on a fresh table and then on a fresh grid, and compares the exact
// operations recorded, in order. The final row comparison catches a screen that issues the right
// operations but ends up with the wrong cells.
TEST_F(OlderScreensTest, EachEventTypeBecomesItsOperationOnBothScreens) {
    const NQObject a = itemRow("a"), b = itemRow("b"), a2 = itemRow("a", 2);
    // The events must describe exactly the difference between before and after. The expected
    // operations leave out the surrounding beginUpdates and endUpdates, which the loop adds. An
    // entry of tableUpdates reads as path, name and version, such as "0.0 a v2".
    struct Case {
        const char* name;
        NQObjectArray before, after;
        OlderEvents events;
        std::vector<std::string> tableOps, gridOps;
        std::vector<std::string> tableUpdates;
    };
    // Reports a run of count rows in section 0, starting at first: 1 and 2 stand for rows 0.1 and
    // 0.2. The rows live in the closure, so the pointer handed over is valid for the duration of
    // the call. An empty array becomes a null pointer, which is how the case of deletes without
    // rows is made.
    const auto run = [](OlderChangeType type, size_t first, size_t count, NQObjectArray rows) -> OlderEvents {
        return [=](RHFetchResultsControllerDelegate& d, RHFetchResultsController& list) {
            d.controllerDidChangeObjects(list, {type, 0, first, count, rows.empty() ? nullptr : rows.data()});
        };
    };
    // Besides the animation, the screens differ in two ways. A move is a delete and an insert on
    // the table but one moveRow on the grid. An update reloads the row on the grid, while the
    // table refreshes the visible cell in place and records no operation. The value 7 is no type
    // the screens act on, so neither records an operation for it.
    const Case cases[] = {
        {"run of inserts", {a}, {a, b, a2}, run(OlderChangeType::Insert, 1, 2, {b, a2}), {"insertRows 0.1,0.2 Fade"},
         {"insertRows 0.1,0.2 Automatic"}, {}},
        {"run of deletes without rows", {a, b, a2}, {a}, run(OlderChangeType::Delete, 1, 2, {}),
         {"deleteRows 0.1,0.2 Fade"}, {"deleteRows 0.1,0.2 Automatic"}, {}},
        {"run of updates: each visible cell refreshed with its row", {a, b}, {a2, b},
         run(OlderChangeType::Update, 0, 2, {a2, b}), {}, {"reloadRows 0.0,0.1 Automatic"}, {"0.0 a v2", "0.1 b v0"}},
        {"insert", {a}, {a, b}, olderObjectEvent(b, std::nullopt, OlderChangeType::Insert, IndexPath{0, 1}),
         {"insertRows 0.1 Fade"}, {"insertRows 0.1 Automatic"}, {}},
        {"delete", {a, b}, {a}, olderObjectEvent(b, IndexPath{0, 1}, OlderChangeType::Delete, std::nullopt),
         {"deleteRows 0.1 Fade"}, {"deleteRows 0.1 Automatic"}, {}},
        {"move", {a, b}, {b, a}, olderObjectEvent(a, IndexPath{0, 0}, OlderChangeType::Move, IndexPath{0, 1}),
         {"deleteRows 0.0 Fade", "insertRows 0.1 Fade"}, {"moveRow 0.0->0.1"}, {}},
        {"update", {a}, {a2}, olderObjectEvent(a2, IndexPath{0, 0}, OlderChangeType::Update, std::nullopt), {},
         {"reloadRows 0.0 Automatic"}, {"0.0 a v2"}},
        {"type 7", {a}, {a}, olderObjectEvent(a, IndexPath{0, 0}, static_cast<OlderChangeType>(7), std::nullopt), {}, {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table.
        list_ = std::make_shared<ScriptedOlderList>();
        table_ = std::make_shared<OlderRowTable>();
        list_->sections = {c.before};
        table_->setFetchedResultsController(list_);
        show(table_);
        // Recording starts after the table is on screen, so the operations of its first load are
        // not mixed with those of the batch.
        table_->tableView()->setRecordsOperations(true);
        list_->emitBatch({c.after}, c.events);
        // The pair is expected even when nothing lies between, as for an update on the table or
        // for type 7.
        std::vector<std::string> expected{"beginUpdates"};
        expected.insert(expected.end(), c.tableOps.begin(), c.tableOps.end());
        expected.push_back("endUpdates");
        EXPECT_EQ(table_->tableView()->takeRecordedOperations(), expected);
        EXPECT_EQ(table_->updates, c.tableUpdates) << "an update refreshes the cell, it does not reload it";
        EXPECT_EQ(visibleRowsMismatch(*table_->tableView(), driver_, *list_), "");

        // The grid: one batch when it holds records.
        list_ = std::make_shared<ScriptedOlderList>();
        grid_ = std::make_shared<OlderRowGrid>();
        list_->sections = {c.before};
        grid_->setFetchedResultsController(list_);
        show(grid_);
        grid_->collectionView()->setRecordsOperations(true);
        list_->emitBatch({c.after}, c.events);
        expected = {"beginUpdates"};
        expected.insert(expected.end(), c.gridOps.begin(), c.gridOps.end());
        expected.push_back("endUpdates");
        EXPECT_EQ(grid_->collectionView()->takeRecordedOperations(), expected);
        // Changes the grid collected for the batch must be used up by its end, so that none is
        // left for the next one.
        EXPECT_TRUE(grid_->pendingChanges().empty());
        advance(0.5);
        EXPECT_EQ(visibleRowsMismatch(*grid_->collectionView(), driver_, *list_), "");
    }
}

// The rows are a0 to a3. Deleting a0 moves a3 from index 3 to 2, yet its update event still
// carries the old path 0.3. The list now holds three rows, so looking up index 3 there would miss;
// the cell must be found by its old path and filled with the row the event brings.
TEST_F(OlderScreensTest, AnUpdatedCellGetsTheEventsRowEvenAfterAnEarlierDeleteShiftedTheRows) {
    showTable(4);
    NQObjectArray after = list_->sections[0];
    after.erase(after.begin());
    after.back() = itemRow("a3", 2);
    list_->emitBatch({after}, [&](RHFetchResultsControllerDelegate& d, RHFetchResultsController& l) {
        d.controllerDidChangeObject(l, itemRow("a0"), IndexPath{0, 0}, OlderChangeType::Delete, std::nullopt);
        d.controllerDidChangeObject(l, itemRow("a3", 2), IndexPath{0, 3}, OlderChangeType::Update, std::nullopt);
    });
    EXPECT_EQ(table_->updates, std::vector<std::string>{"0.3 a3 v2"});
    EXPECT_EQ(visibleRowsMismatch(*table_->tableView(), driver_, *list_), "");
}

// Row 90 of 100 has no visible cell to refresh, so the batch leaves only the empty update pair.
TEST_F(OlderScreensTest, AnUpdateOfARowOffTheScreenDoesNothing) {
    showTable(100);
    NQObjectArray after = list_->sections[0];
    after[90] = itemRow("a90", 1);
    table_->tableView()->setRecordsOperations(true);
    list_->emitBatch({after}, olderObjectEvent(after[90], IndexPath{0, 90}, OlderChangeType::Update, std::nullopt));
    EXPECT_TRUE(table_->updates.empty());
    EXPECT_EQ(table_->tableView()->takeRecordedOperations(), (std::vector<std::string>{"beginUpdates", "endUpdates"}));
}

// With preLoad, showing the table starts one refresh in both rounds; only the outcome decides
// whether the block runs.
TEST_F(OlderScreensTest, TheFirstLoadCompletionRunsOnlyAfterASuccessfulFirstLoad) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        list_ = std::make_shared<ScriptedOlderList>();
        table_ = std::make_shared<OlderRowTable>();
        // Set before the table is shown, because the refresh it should fail starts during that
        // call.
        if (fails) list_->failNext = Error(std::string("test"), 1, std::string_view("offline"));
        int runs = 0;
        table_->preLoad = true;
        table_->firstLoadCompletionBlock = [&] { ++runs; };
        showTable(0);
        EXPECT_EQ(list_->refreshCalls, 1);
        EXPECT_EQ(runs, fails ? 0 : 1);
    }
    // Without preLoad nothing refreshes.
    list_ = std::make_shared<ScriptedOlderList>();
    table_ = std::make_shared<OlderRowTable>();
    showTable(0);
    EXPECT_EQ(list_->refreshCalls, 0);
}

// Unlike the first-load block, the refresh block runs after a failure too. preLoad is not set, so
// the one counted refresh is the pull's.
TEST_F(OlderScreensTest, AFailingPullEndsTheRefreshingAndRunsTheRefreshCompletion) {
    table_->shouldInitWithPullToRefresh = true;
    int runs = 0;
    table_->refreshCompletionBlock = [&] { ++runs; };
    showTable(3);
    list_->failNext = Error(std::string("test"), 1, std::string_view("offline"));
    ASSERT_TRUE(driver_.pullToRefresh(*table_->tableView()).ok());
    EXPECT_EQ(list_->refreshCalls, 1);
    EXPECT_FALSE(table_->refreshControl()->isRefreshing());
    EXPECT_EQ(runs, 1);
}

// The rule looks at the rows of all sections together: an empty first section followed by one with
// two rows hides the placeholder, and two empty sections show it.
TEST_F(OlderScreensTest, ThePlaceholderShowsOnlyWhenNoSectionHoldsRows) {
    struct Case {
        const char* name;
        std::vector<NQObjectArray> sections;
        bool shown;
    };
    const Case cases[] = {
        {"empty list", {{}}, true},
        {"rows", {rowsNamed("a", 2)}, false},
        {"first child empty, second with rows", {{}, rowsNamed("b", 2)}, false},
        {"every child empty", {{}, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list_ = std::make_shared<ScriptedOlderList>();
        table_ = std::make_shared<OlderRowTable>();
        auto placeholder = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
        table_->setPlaceholderView(placeholder);
        list_->sections = c.sections;
        table_->setFetchedResultsController(list_);
        show(table_);
        EXPECT_EQ(placeholderShown(), c.shown);
        EXPECT_EQ(placeholder->frame(), Rect({0, 0}, {100, 100})) << "the frame is the subclass's";
        EXPECT_EQ(visibleRowsMismatch(*table_->tableView(), driver_, *list_), "");
    }
    // From a placeholder controller, and following the rows.
    list_ = std::make_shared<ScriptedOlderList>();
    table_ = std::make_shared<OlderRowTable>();
    // Here the placeholder comes from a controller instead of a view set directly. It is up while
    // the table is empty, and the first inserted row must take it away.
    table_->placeHolderVC = ViewController::make();
    showTable(0);
    ASSERT_TRUE(placeholderShown());
    list_->emitBatch({{itemRow("x")}}, olderObjectEvent(itemRow("x"), std::nullopt, OlderChangeType::Insert, IndexPath{0, 0}));
    EXPECT_FALSE(placeholderShown());
}

// The table reads whether the list has more at different moments: a finished load-more can disable
// the footer, and a batch can only enable it. The steps below depend on the state left by the one
// before, so their order matters.
TEST_F(OlderScreensTest, TheTablesFooterIsEnabledAgainOnlyByABatchWhileTheListHasMore) {
    table_->shouldInitWithInfiniteScroll = true;
    table_->shouldInitWithPullToRefresh = true;
    int loadMores = 0;
    table_->loadMoreCompletionBlock = [&] { ++loadMores; };
    showTable(100);
    InfiniteScrollingView* footer = table_->tableView()->infiniteScrollingView();
    ASSERT_NE(footer, nullptr);

    // A load-more that leaves the list without more.
    list_->holdCalls = true;
    // While calls are held, the list keeps the completions of its refreshes and load-mores until
    // the test runs them. That lets the test change whether there is more between the request and
    // its answer.
    ASSERT_TRUE(driver_.scrollToEnd(*table_->tableView()).ok());
    ASSERT_EQ(list_->heldLoadMores.size(), 1u);
    list_->more = false;
    list_->heldLoadMores[0]();
    // The footer is disabled at once, but its spinner runs on for another 0.1 s.
    EXPECT_FALSE(footer->isEnabled());
    EXPECT_TRUE(footer->isAnimating());
    advance(0.1);
    EXPECT_FALSE(footer->isAnimating());
    EXPECT_EQ(loadMores, 1);

    // A refresh that changes no row leaves it disabled, even with more to come.
    table_->tableView()->setContentOffset({0, 0});
    ASSERT_TRUE(driver_.pullToRefresh(*table_->tableView()).ok());
    list_->more = true;
    // The refresh completes without a batch, so nothing re-enables the footer although the list
    // now has more.
    list_->heldRefreshes[0]();
    EXPECT_FALSE(footer->isEnabled());
    // The first batch while the list has more enables it.
    list_->emitBatch({rowsNamed("a", 101)}, olderObjectEvent(itemRow("a100"), std::nullopt, OlderChangeType::Insert, IndexPath{0, 100}));
    EXPECT_TRUE(footer->isEnabled());
    // A batch while it has none does not disable it.
    list_->more = false;
    list_->emitBatch({rowsNamed("a", 100)}, olderObjectEvent(itemRow("a100"), IndexPath{0, 100}, OlderChangeType::Delete, std::nullopt));
    EXPECT_TRUE(footer->isEnabled());
    // With nothing more, reaching the end stops the spinner without asking the list.
    ASSERT_TRUE(driver_.scrollToEnd(*table_->tableView()).ok());
    EXPECT_FALSE(footer->isAnimating());
    // Still the single load-more of the first scroll: the footer was enabled, but the list had
    // nothing more.
    EXPECT_EQ(list_->loadMoreCalls, 1);
}

// The grid decides at load whether to have a footer at all. Once it has one, a batch switches it
// both ways, whereas the table's is only ever switched on by a batch.
TEST_F(OlderScreensTest, TheGridsFooterFollowsHasMoreAndIsAbsentWhenTheListHadNoMoreAtLoad) {
    grid_->initialParams();
    // Must come before the grid is shown; changing it later would only disable a footer that
    // already exists.
    list_->more = false;
    showGrid(100);
    EXPECT_EQ(grid_->collectionView()->infiniteScrollingView(), nullptr);

    list_ = std::make_shared<ScriptedOlderList>();
    grid_ = std::make_shared<OlderRowGrid>();
    grid_->initialParams();
    showGrid(100);
    InfiniteScrollingView* footer = grid_->collectionView()->infiniteScrollingView();
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(list_->refreshCalls, 1) << "refreshed on load unless notPreload";
    list_->more = false;
    list_->emitBatch({rowsNamed("a", 99)}, olderObjectEvent(itemRow("a99"), IndexPath{0, 99}, OlderChangeType::Delete, std::nullopt));
    EXPECT_FALSE(footer->isEnabled());
    list_->more = true;
    list_->emitBatch({rowsNamed("a", 100)}, olderObjectEvent(itemRow("a99"), std::nullopt, OlderChangeType::Insert, IndexPath{0, 99}));
    EXPECT_TRUE(footer->isEnabled());

    // The last page: stopped 0.1 s later, then disabled.
    list_->holdCalls = true;
    ASSERT_TRUE(driver_.scrollToEnd(*grid_->collectionView()).ok());
    ASSERT_EQ(list_->heldLoadMores.size(), 1u);
    EXPECT_EQ(footer->activityIndicatorViewStyle(), InfiniteScrollingIndicatorStyle::White);
    // Changed before the held completion runs, since the grid looks at it then.
    list_->more = false;
    list_->heldLoadMores[0]();
    EXPECT_FALSE(footer->isEnabled());
    advance(0.1);
    EXPECT_FALSE(footer->isAnimating());
}

// awakeFromNib overwrites both flags, even a pull-to-refresh flag already set to true, so a
// caller's own choices have to be made after it. notPreload is set after it here, and the grid
// then loads without a refresh.
TEST_F(OlderScreensTest, TheGridsDefaultsComeFromItsScene) {
    EXPECT_FALSE(grid_->shouldInitWithPullToRefresh);
    EXPECT_FALSE(grid_->shouldInitWithInfiniteScroll) << "made in code";
    grid_->shouldInitWithPullToRefresh = true;
    grid_->awakeFromNib();
    EXPECT_FALSE(grid_->shouldInitWithPullToRefresh);
    EXPECT_TRUE(grid_->shouldInitWithInfiniteScroll);
    EXPECT_EQ(grid_->cellIdentifier(), std::optional<std::string>("Cell"));
    grid_->notPreload = true;
    showGrid(2);
    EXPECT_EQ(list_->refreshCalls, 0);
}

// For the length of a pull the grid stops being the list's delegate, so batches in between do not
// touch it. The completion catches up with one reloadData and attaches the grid again. The refresh
// fails here, which shows that the list is taken back on an error as well.
TEST_F(OlderScreensTest, TheGridsPullReloadsOnceWithoutRowAnimationsAndTakesTheListBack) {
    grid_->shouldInitWithPullToRefresh = true;
    showGrid(3);
    auto grid = grid_->collectionView();
    list_->holdCalls = true;
    ASSERT_TRUE(driver_.pullToRefresh(*grid).ok());
    ASSERT_EQ(list_->heldRefreshes.size(), 1u);
    EXPECT_EQ(list_->delegate(), nullptr) << "detached during its refresh";
    grid->setRecordsOperations(true);
    // The list goes from three rows to five while the grid still shows the old ones; only the
    // reload at completion brings them together.
    list_->emitBatch({rowsNamed("b", 5)}, nullptr);  // reaches no screen
    EXPECT_TRUE(grid->takeRecordedOperations().empty());
    list_->heldRefreshes[0](Error(std::string("test"), 1, std::string_view("offline")));
    EXPECT_EQ(grid->takeRecordedOperations(), std::vector<std::string>{"reloadData"});
    EXPECT_EQ(list_->delegate().get(), static_cast<RHFetchResultsControllerDelegate*>(grid_.get()));
    EXPECT_FALSE(grid_->refreshControl()->isRefreshing());
    EXPECT_EQ(visibleRowsMismatch(*grid, driver_, *list_), "");
}

// Off the window, the grid answers an insert with a full reload in place of row operations. A
// batch without changes must not cause even that.
TEST_F(OlderScreensTest, AGridOffItsWindowReloads) {
    showGrid(3);
    grid_->view()->removeFromSuperview();
    grid_->collectionView()->setRecordsOperations(true);
    list_->emitBatch({rowsNamed("a", 4)}, olderObjectEvent(itemRow("a3"), std::nullopt, OlderChangeType::Insert, IndexPath{0, 3}));
    EXPECT_EQ(grid_->collectionView()->takeRecordedOperations(), std::vector<std::string>{"reloadData"});
    // A batch without records does nothing.
    list_->emitBatch({rowsNamed("a", 4)}, nullptr);
    EXPECT_TRUE(grid_->collectionView()->takeRecordedOperations().empty());
}

// The control spins immediately, but the list is asked only after 0.2 s: at 0.19 s there is no
// call yet, and the next 0.01 s brings it. The list does not hold its calls here, so the refresh
// completes by itself.
TEST_F(OlderScreensTest, AutoRefreshPullsTheEmptyTableDownAndRefreshesAFifthOfASecondLater) {
    table_->shouldInitWithPullToRefresh = true;
    showTable(0);
    table_->tableView()->setRecordsOperations(true);
    table_->autoRefresh();
    EXPECT_TRUE(table_->refreshControl()->isRefreshing());
    advance(0.19);
    EXPECT_EQ(list_->refreshCalls, 0);
    EXPECT_LT(table_->tableView()->contentOffset().y, -40) << "pulled down while refreshing";
    advance(0.01);
    EXPECT_EQ(list_->refreshCalls, 1);
    advance(0.5);
    EXPECT_FALSE(table_->refreshControl()->isRefreshing()) << "the refresh completed";
    EXPECT_EQ(table_->tableView()->contentOffset(), (Point{0, 0})) << "back at the top once it completed";
}

// From an offset of 1000, row 0.0 must be the first visible row as soon as autoRefresh returns;
// the pull down below the top follows by 0.15 s. After 0.75 s in all the refresh is over and the
// offset is zero again.
TEST_F(OlderScreensTest, AutoRefreshScrollsAListWithRowsToItsFirstRowFirst) {
    table_->shouldInitWithPullToRefresh = true;
    showTable(100);
    table_->tableView()->setContentOffset({0, 1000});
    table_->autoRefresh();
    EXPECT_EQ(table_->tableView()->indexPathsForVisibleRows().front(), (IndexPath{0, 0}));
    advance(0.15);
    EXPECT_LT(table_->tableView()->contentOffset().y, -40) << "pulled down while refreshing";
    advance(0.6);
    EXPECT_EQ(table_->tableView()->contentOffset(), (Point{0, 0})) << "back at the top once it completed";
}

// Both screens use the same list_, so the table is tapped before showGrid replaces the rows and
// attaches the grid. A recorded call reads as path and row name: tapping {0, 2} gives "0.2 a2".
TEST_F(OlderScreensTest, SelectionsPassTheListsRowObject) {
    auto selection = std::make_shared<RecordingOlderSelection>();
    table_->setSelectionDelegate(selection);
    showTable(3);
    ASSERT_TRUE(driver_.tapRow(*table_->tableView(), {0, 2}).ok());
    auto gridSelection = std::make_shared<RecordingOlderSelection>();
    grid_->setSelectionDelegate(gridSelection);
    showGrid(3);
    ASSERT_TRUE(driver_.tapItem(*grid_->collectionView(), {0, 1}).ok());
    EXPECT_EQ(selection->calls, std::vector<std::string>{"0.2 a2"});
    EXPECT_EQ(gridSelection->calls, std::vector<std::string>{"0.1 a1"});
}

TEST_F(OlderScreensTest, ATableWithoutACellIdentifierIsTheKitsMisuse) {
    table_->identifier = std::nullopt;
    list_->sections = {rowsNamed("a", 1)};
    table_->setFetchedResultsController(list_);
    // Loads the view without showing it in a window, so the calls below are the ones that ask for
    // a cell.
    table_->loadViewIfNeeded();
    expectMisuse(UIRule::UnknownReuseIdentifier, [&] {
        // Outside strict mode the misuse is reported and the caller still gets a cell, never null.
        EXPECT_NE(table_->tableViewCellForRowAtIndexPath(*table_->tableView(), {0, 0}), nullptr);
    });
    // The report names the screen's class and the row.
    UIConsistency::setStrict(true);
    try {
        table_->tableViewCellForRowAtIndexPath(*table_->tableView(), {0, 0});
        ADD_FAILURE() << "no report";
    } catch (const UIConsistencyError& e) {
        EXPECT_NE(std::string(e.what()).find(table_->className() + " answers no cell identifier for row 0.0"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace rh::test

// The newer table and grid screens over a scripted list: view loading (first refresh, first-load
// view, placeholder and its frame), the change events as the kit's operations, paging through the
// infinite-scrolling footer, the grid's per-batch records, selection and cell identifiers.
#include "ListScreensTestSupport.h"

#include "lists/NQSyncedFetchedResultsController.h"
#include "platform/foundation/Device.h"

namespace rh::test {
namespace {

enum class NewerScreen { Table, Grid };

// Gives each instance a readable suffix in place of gtest's default index, so a failure names the
// screen it happened on.
std::string newerScreenName(const ::testing::TestParamInfo<NewerScreen>& info) {
    return info.param == NewerScreen::Table ? "Table" : "Grid";
}

// Runs each test on a table and on a grid through their common screen interface. Exactly one of
// `table_` and `grid_` is set, and tests branch on `table_` where they need the concrete class.
// Some tests call SetUp again in their body to start over with a new list and screen.
class NewerScreensTest : public UIKitTest, public ::testing::WithParamInterface<NewerScreen> {
protected:
    void SetUp() override {
        list_ = std::make_shared<ScriptedEventList>();
        if (GetParam() == NewerScreen::Table) {
            table_ = std::make_shared<RowTable>();
            controller_ = table_;
            // `screen_` is a plain pointer into the object that `table_` and `controller_` own. It
            // changes with them on the next SetUp, so pointers taken from the earlier screen must
            // not be kept across that call.
            screen_ = table_.get();
        } else {
            grid_ = std::make_shared<RowGrid>();
            controller_ = grid_;
            screen_ = grid_.get();
        }
    }
    // The casts to void give both branches one type, which the conditional operator needs.
    void setPull(bool on) { table_ ? void(table_->pull = on) : void(grid_->pull = on); }
    void setInfinite(bool on) { table_ ? void(table_->infinite = on) : void(grid_->infinite = on); }
    // Binds `list` (the scripted list by default) and shows the screen in the key window.
    void showScreen(std::shared_ptr<NQBaseFetchedResultsController> list = nullptr) {
        // The list is bound before the view loads, because loading is what triggers the first
        // refresh.
        screen_->setFetchedResultsController(list ? list : list_);
        show(controller_);
    }
    ListView& view() { return screen_->listView(); }
    // A placeholder can exist without being on the screen, so being shown means sitting directly
    // in the list view.
    bool placeholderShown() { return screen_->placeholderView() && screen_->placeholderView()->superview() == &view(); }
    bool loadingViewShown() {
        return screen_->loadingStatusView() && screen_->loadingStatusView()->superview() == &view();
    }

    std::shared_ptr<ScriptedEventList> list_;
    std::shared_ptr<RowTable> table_;
    std::shared_ptr<RowGrid> grid_;
    std::shared_ptr<ViewController> controller_;
    NQFetchedResultsScreen* screen_ = nullptr;
};

TEST_P(NewerScreensTest, ViewLoadingRefreshesOnceAndShowsTheFirstLoadViewOnlyOnTheTable) {
    // Holding the refresh keeps the screen in its first-load state. Otherwise the scripted list
    // would complete it inside showScreen and there would be nothing to observe.
    list_->holdCalls = true;
    showScreen();
    EXPECT_EQ(list_->refreshCalls, 1);
    EXPECT_TRUE(screen_->firstTimeLoad());
    ASSERT_NE(screen_->loadingStatusView(), nullptr) << "prepared on both screens";
    // Both screens create the status view, but the grid does not put it in its list view.
    EXPECT_EQ(loadingViewShown(), GetParam() == NewerScreen::Table);
    if (GetParam() == NewerScreen::Table) {
        auto* status = dynamic_cast<NQLoadingStatusView*>(screen_->loadingStatusView().get());
        ASSERT_NE(status, nullptr);
        EXPECT_FALSE(status->isUserInteractionEnabled());
        EXPECT_EQ(status->activityIndicator().style(), ActivityIndicatorView::Style::Gray);
        EXPECT_TRUE(status->activityIndicator().isAnimating());
        EXPECT_EQ(screen_->loadingStatusView()->frame(), view().bounds());
    }
    EXPECT_FALSE(placeholderShown()) << "off the screen during the first load";

    ASSERT_EQ(list_->heldRefreshes.size(), 1u);
    // Answering the held refresh ends the first load without any change event, which separates the
    // effect of the completion from that of the reload below.
    list_->heldRefreshes[0]();
    EXPECT_FALSE(screen_->firstTimeLoad());
    EXPECT_FALSE(loadingViewShown());
    EXPECT_FALSE(placeholderShown()) << "a refresh without any event leaves the placeholder off";

    // The list now has one section with no rows, so the section count is not what decides that the
    // list is empty.
    list_->emitReload({{}});
    EXPECT_TRUE(placeholderShown()) << "the first reload shows it for an empty list";
    EXPECT_EQ(screen_->placeholderView()->frame(), view().bounds());
    // The first row arrives as a batch, and the placeholder must go with it. The refresh count
    // checked afterwards stays at 1, so neither the reload nor the batch made the screen ask
    // again.
    list_->emitBatch({{itemRow("a")}}, [](auto& p) { p.didChangeObject(itemRow("a"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, 0}); });
    EXPECT_FALSE(placeholderShown());
    EXPECT_EQ(list_->refreshCalls, 1);
}

TEST_P(NewerScreensTest, ASyncedCopyIsNotRefreshedAndShowsItsParentsRowsAtOnce) {
    list_->sections = {rowsNamed("a", 3)};
    // The copy is made after the parent has its rows, and it is the copy that the screen is bound
    // to. The parent's counter shows whether showing the copy caused a refresh.
    auto copy = list_->syncedFetchedResultsController();
    showScreen(copy);
    EXPECT_EQ(list_->refreshCalls, 0);
    EXPECT_FALSE(screen_->firstTimeLoad());
    EXPECT_FALSE(loadingViewShown());
    EXPECT_EQ(driver_.dumpVisibleRows(view()), "0.0: a0\n0.1: a1\n0.2: a2\n");
    // Events of the parent reach the screen bound to the copy.
    list_->emitBatch({rowsNamed("a", 4)}, [](auto& p) { p.didChangeObject(itemRow("a3"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, 3}); });
    // Gives the insert animation time to finish, so that the visible cells are compared in their
    // final state.
    advance(0.5);
    // Comparing with the copy instead of the parent checks that the copy has taken the new row as
    // well as that the view shows it.
    EXPECT_EQ(visibleRowsMismatch(view(), driver_, *copy), "");
}

TEST_P(NewerScreensTest, SkippingTheRefreshShowsThePlaceholderAtOnceCoveringTheViewFromVersionEight) {
    struct Case {
        std::string version;
        bool covers;
    };
    // Below version 8 the table's placeholder keeps its own frame; the grid's always covers.
    const Case cases[] = {{"9.3", true}, {"8.0", true}, {"7.1", GetParam() == NewerScreen::Grid}};
    // "8.0" is the boundary and counts as covering. On "7.1" the two screens differ, so the
    // expected value depends on the test parameter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Each case needs a new screen because the placeholder is placed while the view loads. The
        // version is set before that for the same reason.
        SetUp();
        Device::setSystemVersion(c.version);
        // The frame is deliberately unlike the view's bounds, so a placeholder that kept its own
        // frame can be told from one that was stretched.
        auto placeholder = std::make_shared<View>(Rect{{10, 20}, {30, 40}});
        screen_->setPlaceholderView(placeholder);
        screen_->setShouldSkipRefreshOnFirstLoad(true);
        showScreen();
        EXPECT_EQ(list_->refreshCalls, 0);
        EXPECT_FALSE(screen_->firstTimeLoad());
        ASSERT_TRUE(placeholderShown());
        EXPECT_FALSE(loadingViewShown());
        EXPECT_EQ(placeholder->frame(), c.covers ? view().bounds() : Rect({10, 20}, {30, 40}));
        // A later layout pass on a resized view covers it again.
        view().setFrame({{0, 0}, {320, 480}});
        // Forces the layout pass now instead of on a later turn. Where the placeholder covers, it
        // must take the new 320 by 480 size; the table on 7.1 still has 30 by 40 at (10, 20).
        view().layoutIfNeeded();
        EXPECT_EQ(placeholder->frame(), c.covers ? view().bounds() : Rect({10, 20}, {30, 40}));
    }
}

TEST_P(NewerScreensTest, ThePlaceholderSetterReplacesTheShownOne) {
    // Skipping the refresh puts the default placeholder on the screen at once, so the setter is
    // exercised while one is showing.
    screen_->setShouldSkipRefreshOnFirstLoad(true);
    showScreen();
    auto first = screen_->placeholderView();
    ASSERT_TRUE(placeholderShown()) << "the default placeholder controller's view";
    auto second = std::make_shared<View>();
    screen_->setPlaceholderView(second);
    // Both halves matter: the old view must leave and the new one must take its place, without a
    // reload in between.
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), &view());
}

TEST_P(NewerScreensTest, TheRefreshControlIsEndedOnTheTurnAfterLoading) {
    showScreen();
    ASSERT_NE(screen_->screenRefreshControl(), nullptr);
    EXPECT_EQ(screen_->screenRefreshControl()->superview(), &view());
    // Whatever began it meanwhile, the begin-and-end of the next turn leaves it at rest.
    SetUp();
    screen_->setFetchedResultsController(list_);
    // Loads the view without showing it, which leaves the work queued for the next turn still to
    // be done. The control is begun by hand in that gap, and runTurn then has to bring it to rest.
    controller_->loadViewIfNeeded();
    screen_->screenRefreshControl()->beginRefreshing();
    runTurn();
    EXPECT_FALSE(screen_->screenRefreshControl()->isRefreshing());

    SetUp();
    // The switch is set on a new screen before its view loads, since that is when the control is
    // created.
    setPull(false);
    showScreen();
    EXPECT_EQ(screen_->screenRefreshControl(), nullptr);
}

TEST_P(NewerScreensTest, ScrollingToTheEndWithNothingMoreStopsTheFooterWithoutAskingTheList) {
    struct Case {
        const char* name;
        size_t rows;
        bool more;
    };
    // Either reason is enough to stop the footer: a full list that has no more, or an empty list
    // that claims to have more.
    const Case cases[] = {{"no more", 100, false}, {"no rows", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The earlier screen's switch is gone after SetUp, so infinite scrolling is turned on
        // again for each case before the view loads.
        setInfinite(true);
        list_->sections = {rowsNamed("a", c.rows)};
        list_->more = c.more;
        screen_->setShouldSkipRefreshOnFirstLoad(true);
        screen_->setLoadMoreActivityIndicatorViewStyle(ActivityIndicatorView::Style::Gray);
        showScreen();
        InfiniteScrollingView* footer = screen_->infiniteScrollingFooter();
        ASSERT_NE(footer, nullptr);
        if (c.rows) {
            // A hundred rows are taller than the screen, so scrolling reaches the footer. With no
            // rows there is nothing to scroll, and the other branch triggers the footer directly.
            ASSERT_TRUE(driver_.scrollToEnd(view()).ok());
        } else {
            view().triggerInfiniteScrolling();
        }
        EXPECT_FALSE(footer->isAnimating());
        // The style set on the screen before loading must have been carried over to the footer's
        // own style type.
        EXPECT_EQ(footer->activityIndicatorViewStyle(), InfiniteScrollingIndicatorStyle::Gray);
        EXPECT_EQ(list_->loadMoreCalls, 0);
    }
}

TEST_P(NewerScreensTest, TheLastPageStopsTheFooterAfterATenthOfASecondAndDisablesItUntilAPull) {
    setInfinite(true);
    list_->sections = {rowsNamed("a", 100)};
    list_->more = true;
    // Holding the load-more call keeps the page pending, so the footer can be seen animating
    // before the answer arrives.
    list_->holdCalls = true;
    screen_->setShouldSkipRefreshOnFirstLoad(true);
    showScreen();
    InfiniteScrollingView* footer = screen_->infiniteScrollingFooter();
    ASSERT_NE(footer, nullptr);
    ASSERT_TRUE(driver_.scrollToEnd(view()).ok());
    ASSERT_EQ(list_->loadMoreCalls, 1);
    EXPECT_EQ(footer->activityIndicatorViewStyle(), InfiniteScrollingIndicatorStyle::White) << "style 1 by default";
    EXPECT_TRUE(footer->isAnimating());

    // hasMore has to be false before the completion runs, because the screen reads it when the
    // page arrives to decide whether to disable the footer.
    list_->more = false;
    list_->heldLoadMores[0]();
    EXPECT_TRUE(footer->isAnimating()) << "stopped 0.1 s later";
    // Disabling is immediate while stopping is delayed, so the footer is briefly disabled and
    // still animating.
    EXPECT_FALSE(footer->isEnabled());
    advance(0.1);
    EXPECT_FALSE(footer->isAnimating());

    // The view is at its end after the scrolling above, and a pull starts from the top.
    view().setContentOffset(view().minimumContentOffset());
    ASSERT_TRUE(driver_.pullToRefresh(view()).ok());
    EXPECT_TRUE(footer->isEnabled()) << "a pull enables the footer again";
    // The first-load refresh was skipped, so the one held refresh can come only from the pull.
    ASSERT_EQ(list_->heldRefreshes.size(), 1u);
    EXPECT_TRUE(screen_->screenRefreshControl()->isRefreshing());
    // The refresh is answered with an error on purpose: the control must stop after a failure as
    // it does after a success.
    list_->heldRefreshes[0](Error::cancelled());
    EXPECT_FALSE(screen_->screenRefreshControl()->isRefreshing()) << "every completion ends the refreshing";

    // A batch while the list has more enables a disabled footer.
    footer->setEnabled(false);
    // hasMore must be true again before the event, since the screen enables the footer only for a
    // list that can still grow.
    list_->more = true;
    list_->emitReload({rowsNamed("b", 100)});
    EXPECT_TRUE(footer->isEnabled());
}

TEST_P(NewerScreensTest, ADelegateAnsweringBothSelectionFormsGetsOnlyTheIndexPathForm) {
    struct Case {
        bool answersIndexPath;
        std::vector<std::string> calls;
    };
    // When the delegate accepts the index path, the object form is not called. When it declines,
    // the same tap at 0.1 goes to the object form with row a1.
    const Case cases[] = {{true, {"indexPath 0.1"}}, {false, {"object 0.1 a1"}}};
    for (const Case& c : cases) {
        // A new screen and recorder per case keep the first tap out of the second case's `calls`.
        SetUp();
        list_->sections = {rowsNamed("a", 3)};
        screen_->setShouldSkipRefreshOnFirstLoad(true);
        auto selection = std::make_shared<RecordingSelection>();
        selection->answersIndexPath = c.answersIndexPath;
        if (table_) {
            table_->setSelectionDelegate(selection);
        } else {
            grid_->setSelectionDelegate(selection);
        }
        showScreen();
        Status tapped = table_ ? driver_.tapRow(*table_->tableView(), {0, 1})
                               : driver_.tapItem(*grid_->collectionView(), {0, 1});
        ASSERT_TRUE(tapped.ok()) << tapped.error().debugDescription();
        EXPECT_EQ(selection->calls, c.calls);
    }
}

TEST_P(NewerScreensTest, AMissingOrUnknownCellIdentifierIsTheKitsMisuse) {
    list_->sections = {rowsNamed("a", 1)};
    screen_->setShouldSkipRefreshOnFirstLoad(true);
    screen_->setFetchedResultsController(list_);
    // Loading registers the "Row" cell class without putting the screen in a window. The cells are
    // then requested directly, which keeps the misuse inside expectMisuse.
    controller_->loadViewIfNeeded();
    // The first value is no identifier at all, traced as "nil"; the second is a name that no class
    // was registered for. Both must be reported under the same rule.
    for (std::optional<std::string> identifier : {std::optional<std::string>(), std::optional<std::string>("Nope")}) {
        SCOPED_TRACE(identifier.value_or("nil"));
        if (table_) {
            table_->identifier = identifier;
            expectMisuse(UIRule::UnknownReuseIdentifier, [&] {
                auto cell = table_->tableViewCellForRowAtIndexPath(*table_->tableView(), {0, 0});
                EXPECT_NE(cell, nullptr) << "an empty cell in the app";
            });
        } else {
            grid_->identifier = identifier;
            expectMisuse(UIRule::UnknownReuseIdentifier, [&] {
                auto cell = grid_->collectionViewCellForItemAtIndexPath(*grid_->collectionView(), {0, 0});
                EXPECT_NE(cell, nullptr) << "an empty cell in the app";
            });
        }
    }
}

// Every TEST_P of the fixture runs once per value, so a change to one of them has to hold for both
// screens.
INSTANTIATE_TEST_SUITE_P(Screens, NewerScreensTest, ::testing::Values(NewerScreen::Table, NewerScreen::Grid),
                         newerScreenName);

// --- Change events as the kit's operations ---

using Proxy = NQFetchedResultsControllerDelegateProxy;
using ChangeType = NQFetchedResultsChangeType;

// One batch and what each screen should do with it. `events` must lead exactly from `before` to
// `after`, because the kit checks the counts when the batch closes. The expected operations leave
// out beginUpdates and endUpdates, which the test adds itself.
struct EventCase {
    const char* name;
    std::vector<NQObjectArray> before, after;
    std::function<void(Proxy&)> events;
    std::vector<std::string> tableOps, gridOps;
};

std::vector<EventCase> eventCases() {
    const NQObject a = itemRow("a"), b = itemRow("b"), a2 = itemRow("a", 2);
    // The closures returned here run long after eventCases has returned, so they capture by value;
    // a reference to a local row would dangle.
    const auto obj = [](NQObject row, std::optional<IndexPath> old, ChangeType type, std::optional<IndexPath> now) {
        return [=](Proxy& p) { p.didChangeObject(row, old, type, now); };
    };
    // The type is a plain int so that a case can pass a raw number, including one that must
    // produce no operation.
    const auto sec = [](size_t index, int type) {
        return [=](Proxy& p) { p.didChangeSection(nullptr, index, static_cast<ChangeType>(type)); };
    };
    // The closure owns its copy of the rows, which keeps rows.data() valid during the call. An
    // empty array is sent as a null pointer, and `count` is given separately so that a run can
    // have a length without carrying rows.
    const auto run = [](ChangeType type, size_t section, size_t first, size_t count, NQObjectArray rows) {
        return [=](Proxy& p) { p.didChangeObjects({type, section, first, count, rows.empty() ? nullptr : rows.data()}); };
    };
    // Sends three events in the given order within one batch, despite its name.
    const auto both = [](std::function<void(Proxy&)> x, std::function<void(Proxy&)> y, std::function<void(Proxy&)> z) {
        return [=](Proxy& p) {
            x(p);
            y(p);
            z(p);
        };
    };
    // Tables expect Fade for inserts and deletes and None for reloads, while grids expect
    // Automatic throughout; a move has no animation. Neighbouring events of one kind merge into
    // one operation: in "runs and single events in one batch" a single insert at 0.0 and a run of
    // one at 0.1 become "insertRows 0.0,0.1". Unhandled types and the empty run expect no
    // operation, so their rows must be equal before and after.
    return {
        {"run of inserts", {{a}}, {{a, b, a2}}, run(ChangeType::Insert, 0, 1, 2, {b, a2}), {"insertRows 0.1,0.2 Fade"},
         {"insertRows 0.1,0.2 Automatic"}},
        {"run of deletes without rows", {{a, b, a2}}, {{a}}, run(ChangeType::Delete, 0, 1, 2, {}),
         {"deleteRows 0.1,0.2 Fade"}, {"deleteRows 0.1,0.2 Automatic"}},
        {"run of updates", {{a, b}}, {{a2, b}}, run(ChangeType::Update, 0, 0, 2, {a2, b}), {"reloadRows 0.0,0.1 None"},
         {"reloadRows 0.0,0.1 Automatic"}},
        {"runs and single events in one batch", {{a, b}}, {{a2, b}},
         both(run(ChangeType::Delete, 0, 0, 2, {}), obj(a2, std::nullopt, ChangeType::Insert, IndexPath{0, 0}),
              run(ChangeType::Insert, 0, 1, 1, {b})),
         {"deleteRows 0.0,0.1 Fade", "insertRows 0.0,0.1 Fade"},
         {"deleteRows 0.0,0.1 Automatic", "insertRows 0.0,0.1 Automatic"}},
        {"empty run", {{a}}, {{a}}, run(ChangeType::Insert, 0, 1, 0, {}), {}, {}},
        {"run in a second section after a single event", {{a}, {b}}, {{a2}, {b, a2, a}},
         both(obj(a2, IndexPath{0, 0}, ChangeType::Update, std::nullopt), run(ChangeType::Insert, 1, 1, 1, {a2}),
              run(ChangeType::Insert, 1, 2, 1, {a})),
         {"reloadRows 0.0 None", "insertRows 1.1,1.2 Fade"}, {"reloadRows 0.0 Automatic", "insertRows 1.1,1.2 Automatic"}},
        {"object insert", {{a}}, {{a, b}}, obj(b, std::nullopt, ChangeType::Insert, IndexPath{0, 1}),
         {"insertRows 0.1 Fade"}, {"insertRows 0.1 Automatic"}},
        {"object delete", {{a, b}}, {{a}}, obj(b, IndexPath{0, 1}, ChangeType::Delete, std::nullopt),
         {"deleteRows 0.1 Fade"}, {"deleteRows 0.1 Automatic"}},
        {"object move", {{a, b}}, {{b, a}}, obj(a, IndexPath{0, 0}, ChangeType::Move, IndexPath{0, 1}),
         {"moveRow 0.0->0.1"}, {"moveRow 0.0->0.1"}},
        {"object update", {{a}}, {{a2}}, obj(a2, IndexPath{0, 0}, ChangeType::Update, std::nullopt),
         {"reloadRows 0.0 None"}, {"reloadRows 0.0 Automatic"}},
        {"object type 7", {{a}}, {{a}}, obj(a, IndexPath{0, 0}, static_cast<ChangeType>(7), IndexPath{0, 0}), {}, {}},
        {"section insert", {{a}}, {{a}, {}}, sec(1, 1), {"insertSections 1 Fade"}, {"insertSections 1 Automatic"}},
        {"section delete", {{a}, {}}, {{a}}, sec(1, 2), {"deleteSections 1 Fade"}, {"deleteSections 1 Automatic"}},
        {"section type 3", {{a}, {b}}, {{a}, {b}}, sec(1, 3), {}, {}},
        {"section update", {{a}, {b}}, {{a}, {b, a}}, sec(1, 4), {"reloadSections 1 Fade"},
         {"reloadSections 1 Automatic"}},
    };
}

class NewerScreenEventsTest : public UIKitTest {};

TEST_F(NewerScreenEventsTest, EachEventTypeBecomesItsOperationWithItsAnimation) {
    for (const EventCase& c : eventCases()) {
        for (NewerScreen kind : {NewerScreen::Table, NewerScreen::Grid}) {
            SCOPED_TRACE(std::string(c.name) + (kind == NewerScreen::Table ? " (table)" : " (grid)"));
            auto list = std::make_shared<ScriptedEventList>();
            list->sections = c.before;
            std::shared_ptr<ViewController> controller;
            NQFetchedResultsScreen* screen = nullptr;
            if (kind == NewerScreen::Table) {
                auto t = std::make_shared<RowTable>();
                screen = t.get();
                controller = t;
            } else {
                auto g = std::make_shared<RowGrid>();
                screen = g.get();
                controller = g;
            }
            // The rows are already in the list, so no refresh is wanted and the screen starts
            // directly from `before`.
            screen->setShouldSkipRefreshOnFirstLoad(true);
            screen->setFetchedResultsController(list);
            show(controller);
            ListView& view = screen->listView();
            // Recording starts after the screen is shown, which keeps the operations of the first
            // load out of the comparison.
            view.setRecordsOperations(true);
            list->emitBatch(c.after, c.events);
            // The opening and closing entries are expected even when a case has no operations, so
            // an ignored event still leaves an empty batch.
            std::vector<std::string> expected{"beginUpdates"};
            const auto& ops = kind == NewerScreen::Table ? c.tableOps : c.gridOps;
            expected.insert(expected.end(), ops.begin(), ops.end());
            expected.push_back("endUpdates");
            EXPECT_EQ(view.takeRecordedOperations(), expected);
            advance(0.5);
            // The right operations are not enough: once the animation is over, the counts and
            // visible cells must also match the rows of `after`.
            EXPECT_EQ(visibleRowsMismatch(view, driver_, *list), "");
        }
    }
}

// Both families' tables answer no height of their own: rows take the table's row height, and a
// section without a title has neither header nor footer, at the first load and after a batch.
class TableScreenHeightsTest : public UIKitTest {};

TEST_F(TableScreenHeightsTest, RowsTakeTheTablesRowHeightAndSectionsHaveNoHeaderOrFooter) {
    // Shared by both tables. A failed ASSERT inside this lambda leaves just the lambda, so the
    // test goes on with its next step.
    const auto expectHeights = [](TableView& table, size_t rows) {
        ASSERT_EQ(table.numberOfRowsInSection(0), rows);
        table.layoutIfNeeded();
        for (size_t r = 0; r < rows; ++r) {
            const Rect rect = table.rectForRowAtIndexPath({0, r});
            // Row 2 must start at 120. A header above the rows would push every origin down, so
            // this checks the missing header as well as the height.
            EXPECT_EQ(rect.origin.y, 60.0 * double(r)) << "row " << r;
            EXPECT_EQ(rect.height(), 60.0) << "row " << r;
        }
        EXPECT_EQ(table.rectForHeaderInSection(0).height(), 0.0);
        // Three rows must give 180 and five rows 300; a footer would make the content taller.
        EXPECT_EQ(table.contentSize().height, 60.0 * double(rows)) << "no footer below the rows";
    };
    {
        SCOPED_TRACE("newer table");
        auto list = std::make_shared<ScriptedEventList>();
        list->sections = {rowsNamed("a", 3)};
        auto screen = std::make_shared<RowTable>();
        screen->setShouldSkipRefreshOnFirstLoad(true);
        screen->setFetchedResultsController(list);
        // 60 is set on the table itself, so rows of that height show that the screen did not
        // supply one of its own.
        screen->tableView()->setRowHeight(60);
        show(screen);
        expectHeights(*screen->tableView(), 3);
        NQObjectArray after = rowsNamed("a", 5);
        list->emitBatch({after}, [&](Proxy& p) {
            // The run covers the new rows 3 and 4, and its pointer starts at a3. `after` is copied
            // into the batch and not moved, so the pointer stays valid while the event is handled.
            p.didChangeObjects({ChangeType::Insert, 0, 3, 2, after.data() + 3});
        });
        advance(0.5);
        expectHeights(*screen->tableView(), 5);
    }
    {
        SCOPED_TRACE("older table");
        auto list = std::make_shared<ScriptedOlderList>();
        list->sections = {rowsNamed("a", 3)};
        auto screen = std::make_shared<OlderRowTable>();
        screen->setFetchedResultsController(list);
        screen->tableView()->setRowHeight(60);
        show(screen);
        expectHeights(*screen->tableView(), 3);
        NQObjectArray after = rowsNamed("a", 5);
        list->emitBatch({after}, [&](RHFetchResultsControllerDelegate& d, RHFetchResultsController& l) {
            // The older delegate takes the list as its first argument, but the run itself is
            // described in the same way as for the newer table.
            d.controllerDidChangeObjects(l, {ChangeType::Insert, 0, 3, 2, after.data() + 3});
        });
        advance(0.5);
        expectHeights(*screen->tableView(), 5);
    }
}

// Grid tests that start with three rows, a0 to a2, and no first refresh. SetUp binds the list but
// does not show the grid, so a test can still set things up before calling show.
class NewerGridTest : public UIKitTest {
protected:
    void SetUp() override {
        list_->sections = {rowsNamed("a", 3)};
        grid_->setShouldSkipRefreshOnFirstLoad(true);
        grid_->setFetchedResultsController(list_);
    }
    void insertAtEnd(const std::string& id) {
        NQObjectArray rows = list_->sections[0];
        // Taken before the push, the old size is the index of the new row: with three rows, the
        // insert is reported at 0.3.
        const size_t at = rows.size();
        rows.push_back(itemRow(id));
        list_->emitBatch({rows}, [&](Proxy& p) { p.didChangeObject(itemRow(id), std::nullopt, ChangeType::Insert, IndexPath{0, at}); });
    }
    std::shared_ptr<ScriptedEventList> list_ = std::make_shared<ScriptedEventList>();
    std::shared_ptr<RowGrid> grid_ = std::make_shared<RowGrid>();
};

TEST_F(NewerGridTest, AGridOffItsWindowReloadsOnceInsteadOfAnimating) {
    show(grid_);
    // The grid has loaded its rows and is then taken out of the window, so the batch arrives with
    // nothing on the screen to animate.
    grid_->view()->removeFromSuperview();
    grid_->collectionView()->setRecordsOperations(true);
    insertAtEnd("b");
    // One reload replaces the whole batch, without beginUpdates or endUpdates around it, and the
    // two checks that follow make sure no records are left over for a later batch.
    EXPECT_EQ(grid_->collectionView()->takeRecordedOperations(), std::vector<std::string>{"reloadData"});
    EXPECT_FALSE(grid_->sectionChanges().has_value());
    EXPECT_FALSE(grid_->itemChanges().has_value());
    // Back in the window, one turn is enough for the grid to lay out its cells and show the
    // inserted row.
    window_->addSubview(grid_->view());
    runTurn();
    EXPECT_EQ(visibleRowsMismatch(*grid_->collectionView(), driver_, *list_), "");
}

TEST_F(NewerGridTest, ASectionInsertWithItsItemsIsOneBatchSectionFirst) {
    show(grid_);
    grid_->collectionView()->setRecordsOperations(true);
    std::vector<NQObjectArray> after{list_->sections[0], {itemRow("n0"), itemRow("n1")}};
    list_->emitBatch(after, [](Proxy& p) {
        // The first item is reported before the section that contains it. The expected operations
        // put the section first and join the two items, so the grid must order the batch itself
        // and not replay the events as they came.
        p.didChangeObject(itemRow("n0"), std::nullopt, ChangeType::Insert, IndexPath{1, 0});
        p.didChangeSection(nullptr, 1, ChangeType::Insert);
        p.didChangeObject(itemRow("n1"), std::nullopt, ChangeType::Insert, IndexPath{1, 1});
    });
    EXPECT_EQ(grid_->collectionView()->takeRecordedOperations(),
              (std::vector<std::string>{"beginUpdates", "insertSections 1 Automatic", "insertRows 1.0,1.1 Automatic",
                                        "endUpdates"}));
    advance(0.5);
    EXPECT_EQ(visibleRowsMismatch(*grid_->collectionView(), driver_, *list_), "");
}

TEST_F(NewerGridTest, TwoBatchesATenthOfASecondApartAreBothApplied) {
    show(grid_);
    insertAtEnd("b");
    // Records that stayed behind would be applied a second time with the next batch, and the
    // counts would no longer add up.
    EXPECT_FALSE(grid_->itemChanges().has_value()) << "the batch's records left with its update";
    advance(0.1);  // the first batch still animates
    insertAtEnd("c");
    advance(0.1);
    insertAtEnd("d");
    advance(1);
    // Three rows at the start and three inserts. A batch dropped or applied twice because of a
    // running animation would show up in this count.
    EXPECT_EQ(grid_->collectionView()->numberOfItemsInSection(0), 6u);
    EXPECT_EQ(visibleRowsMismatch(*grid_->collectionView(), driver_, *list_), "");
    // And the next batch still adds up.
    insertAtEnd("e");
    advance(1);
    EXPECT_EQ(visibleRowsMismatch(*grid_->collectionView(), driver_, *list_), "");
}

TEST_F(NewerGridTest, TheRecordsOfABatchFollowItsEvents) {
    show(grid_);
    // The proxy is driven by hand because the records exist only while the batch is open;
    // emitBatch would have closed it before they could be read.
    auto& proxy = list_->realDeleagte();
    proxy.willChangeContent();
    proxy.didChangeSection(nullptr, 2, ChangeType::Move);
    proxy.didChangeObject(itemRow("a0"), IndexPath{0, 0}, ChangeType::Move, IndexPath{0, 2});
    // The update is given a new path on purpose, so the check below can show that the record
    // leaves it out.
    proxy.didChangeObject(itemRow("a1"), IndexPath{0, 1}, ChangeType::Update, IndexPath{0, 5});
    proxy.didChangeObject(itemRow("x"), std::nullopt, ChangeType::Insert, IndexPath{0, 3});
    // An unknown type still takes a place in the records, which is why four items are expected,
    // but its record carries no type.
    proxy.didChangeObject(itemRow("a2"), IndexPath{0, 2}, static_cast<ChangeType>(9), std::nullopt);
    ASSERT_TRUE(grid_->sectionChanges().has_value());
    ASSERT_EQ(grid_->sectionChanges()->size(), 1u);
    EXPECT_EQ((*grid_->sectionChanges())[0].sectionIndex, 2u);
    // This refers to the grid's own records, so it must be read before the batch is closed and
    // they are released.
    const auto& items = *grid_->itemChanges();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].indexPath, (IndexPath{0, 0}));
    EXPECT_EQ(items[0].newIndexPath, (IndexPath{0, 2}));
    EXPECT_EQ(items[1].indexPath, (IndexPath{0, 1}));
    EXPECT_EQ(items[1].newIndexPath, std::nullopt) << "an update names its old path only";
    EXPECT_EQ(items[2].indexPath, std::nullopt);
    EXPECT_EQ(items[2].newIndexPath, (IndexPath{0, 3}));
    EXPECT_FALSE(items[3].type.has_value()) << "an empty record for another type";
    // A batch that opens must close: an open one keeps its delegate, and so the grid, alive. These
    // made-up events do not add up to the list's rows, so the kit refuses the batch as it closes.
    EXPECT_ANY_THROW(proxy.didChangeContent());
}

TEST_F(NewerGridTest, ARunIsOneRecordOfItsRowsAndAppliesAsItsEvents) {
    show(grid_);
    grid_->collectionView()->setRecordsOperations(true);
    // The final rows are set up front because this test calls the proxy itself. The events must
    // account for them: three rows, minus two, plus three, makes four.
    list_->sections = {{itemRow("a0"), itemRow("n0"), itemRow("n1"), itemRow("n2")}};
    auto& proxy = list_->realDeleagte();
    proxy.willChangeContent();
    // A delete run needs no rows, so the pointer is null. Its positions refer to the old rows,
    // here a1 and a2, while the insert run below counts positions in the new ones.
    proxy.didChangeObjects({ChangeType::Delete, 0, 1, 2, nullptr});
    const NQObjectArray inserted{itemRow("n0"), itemRow("n1"), itemRow("n2")};
    // `inserted` is a named local because the run holds a bare pointer to its rows; it has to live
    // until the event has been handled.
    proxy.didChangeObjects({ChangeType::Insert, 0, 1, 3, inserted.data()});
    const auto& items = *grid_->itemChanges();
    // Each run must be kept as one record with a count, not split into five. The rows are spelled
    // out one by one only in the operations after the batch closes.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].indexPath, (IndexPath{0, 1}));
    EXPECT_EQ(items[0].count, 2u);
    EXPECT_EQ(items[1].newIndexPath, (IndexPath{0, 1}));
    EXPECT_EQ(items[1].count, 3u);
    proxy.didChangeContent();
    EXPECT_EQ(grid_->collectionView()->takeRecordedOperations(),
              (std::vector<std::string>{"beginUpdates", "deleteRows 0.1,0.2 Automatic",
                                        "insertRows 0.1,0.2,0.3 Automatic", "endUpdates"}));
    advance(0.5);
    EXPECT_EQ(grid_->collectionView()->numberOfItemsInSection(0), 4u);
    EXPECT_EQ(visibleRowsMismatch(*grid_->collectionView(), driver_, *list_), "");
}

TEST_F(NewerGridTest, TheSelectionDelegateIsHeldStrongly) {
    auto selection = std::make_shared<RecordingSelection>();
    // The weak pointer lets the test see whether the recorder is alive without keeping it alive
    // itself.
    std::weak_ptr<RecordingSelection> weak = selection;
    grid_->setSelectionDelegate(selection);
    // Gives up the test's own reference before the grid is shown. From here the recorder survives
    // only if the grid holds it, and the tap must still reach it.
    selection.reset();
    show(grid_);
    ASSERT_TRUE(driver_.tapItem(*grid_->collectionView(), {0, 2}).ok());
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->calls, std::vector<std::string>{"indexPath 0.2"});
}

}  // namespace
}  // namespace rh::test

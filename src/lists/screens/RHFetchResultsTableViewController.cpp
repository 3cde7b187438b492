/*
 * Feeds a table from an older list and replays the list's change events as row calls inside one
 * table batch. controllerWillChangeContent opens the batch, the change events fill rowCalls_ or
 * refresh a visible cell directly, and controllerDidChangeContent flushes the buffer and closes
 * the batch, so they have to arrive in that order. Loads start from the first load, a pull,
 * autoRefresh or the footer, and their completions reach the screen through a weak reference. The
 * placeholder is checked again after every batch.
 */
#include "lists/screens/RHFetchResultsTableViewController.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"

namespace rh {

namespace rh_table_screen {
// Whether an older list holds rows: its own, or (a multi-section list) any section's.
bool olderListHasRows(RHFetchResultsController& list) {
    return list.fetchedObjectsCount() > 0 || list.numberOfFetchedObjects() > 0;
}
}  // namespace rh_table_screen

RHFetchResultsTableViewController::RHFetchResultsTableViewController(TableView::Style style)
    : TableViewController(style) {}

std::weak_ptr<RHFetchResultsTableViewController> RHFetchResultsTableViewController::weakSelf() {
    // Needs a screen owned by a shared pointer; callbacks lock the result and do nothing once the
    // screen is gone.
    return std::dynamic_pointer_cast<RHFetchResultsTableViewController>(shared());
}

void RHFetchResultsTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    auto weak = weakSelf();
    // Comes before firstLoad so that the rows it brings are reported here. Unlike the grid screen,
    // this one stays the delegate during a pull, so pulled rows arrive as batch events and no
    // reload is needed.
    if (list_) list_->setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate>(weak.lock()));
    if (preLoad) firstLoad();
    if (shouldInitWithPullToRefresh) {
        auto control = std::make_shared<RefreshControl>();
        control->addAction(
            "pullToRefreshHandler",
            [weak](Control&) {
                if (auto self = weak.lock()) self->pullToRefreshHandler();
            },
            ControlEvent::ValueChanged);
        setRefreshControl(control);
    }
    if (shouldInitWithInfiniteScroll) {
        auto table = tableView();
        View::performWithoutAnimation([&] {
            // The footer is added whatever the list's has-more says; when there is nothing to
            // load, loadMoreOlderList just stops the spinner.
            table->addInfiniteScrollingWithActionHandler([weak] {
                auto self = weak.lock();
                if (!self) return;
                // The completion outlives this call, so it captures the weak pointer; capturing
                // `self` would keep the screen alive until the load ends.
                loadMoreOlderList(self->list_, *self->tableView(), [weak] {
                    if (auto s = weak.lock()) s->loadMoreCompletion();
                });
            });
        });
    }
    setUpPlaceHolderView();
    // Needed for a placeholder set before the view loaded: setUpPlaceHolderView returns at once in
    // that case, and this call is what puts it on the table.
    updatePlaceholderView();
}

void RHFetchResultsTableViewController::firstLoad() {
    if (!list_) return;
    auto weak = weakSelf();
    list_->refreshWithCompletion([weak](Result<void> result) {
        // A failed first load ends here, without firstLoadCompletion being told.
        if (!result.ok()) return;
        if (auto self = weak.lock()) self->firstLoadCompletion();
    });
}

void RHFetchResultsTableViewController::firstLoadCompletion() {
    if (firstLoadCompletionBlock) firstLoadCompletionBlock();
}

void RHFetchResultsTableViewController::refreshCompletion() {
    if (refreshCompletionBlock) refreshCompletionBlock();
}

void RHFetchResultsTableViewController::loadMoreCompletion() {
    if (loadMoreCompletionBlock) loadMoreCompletionBlock();
}

void RHFetchResultsTableViewController::pullToRefreshHandler() {
    if (!list_) return;
    auto weak = weakSelf();
    list_->refreshWithCompletion([weak](Result<void>) {
        auto self = weak.lock();
        if (!self) return;
        if (auto control = self->refreshControl()) control->endRefreshing();
        self->refreshCompletion();
    });
}

void RHFetchResultsTableViewController::setPlaceholderView(std::shared_ptr<View> view) {
    // Must come before the pointer is replaced, or the old view would stay on the table with
    // nothing here left to remove it.
    if (placeholder_) placeholder_->removeFromSuperview();
    placeholder_ = std::move(view);
    // Before the view loads the placeholder is only stored; viewDidLoad shows it later.
    if (isViewLoaded()) updatePlaceholderView();
}

void RHFetchResultsTableViewController::setUpPlaceHolderView() {
    // A placeholder set directly wins over placeHolderVC, whose view is then not asked for.
    if (placeholder_) return;
    // Without a placeHolderVC this stores null, which updatePlaceholderView treats as nothing to
    // show.
    setPlaceholderView(placeHolderVC ? placeHolderVC->view() : nullptr);
}

// Repeated calls change nothing: the view is added only when the table is not already its
// superview. A missing list counts as one without rows, so the placeholder shows.
void RHFetchResultsTableViewController::updatePlaceholderView() {
    if (!placeholder_) return;
    if (list_ && rh_table_screen::olderListHasRows(*list_)) {
        placeholder_->removeFromSuperview();
    } else if (placeholder_->superview() != tableView().get()) {
        tableView()->addSubview(placeholder_);
    }
}

void RHFetchResultsTableViewController::resetLoadMore() {
    InfiniteScrollingView* footer = tableView()->infiniteScrollingView();
    if (footer && list_ && list_->hasMore()) footer->setEnabled(true);
}

void RHFetchResultsTableViewController::autoRefresh() {
    auto table = tableView();
    // The list's count alone is not enough: it may already hold rows the table has not taken in,
    // and scrolling needs a row the table knows.
    if (list_ && list_->fetchedObjectsCount() > 0 && table->hasPath({0, 0}))
        table->scrollToRowAtIndexPath({0, 0}, ScrollPosition::Top, false);
    table->setContentOffset({0, -60}, true);
    if (auto control = refreshControl()) control->beginRefreshing();
    auto weak = weakSelf();
    // The pull goes through the virtual handler, so a subclass's override runs here as it does for
    // a user's pull.
    RunLoop::main().postAfter(0.2, [weak] {
        if (auto self = weak.lock()) self->pullToRefreshHandler();
    });
}

size_t RHFetchResultsTableViewController::numberOfSectionsInTableView(TableView&) {
    // The list's section count is signed. A value of -1 cast straight to size_t would become an
    // enormous number; clamped first, it gives 0 sections.
    return list_ ? size_t(std::max(0, list_->fetchedObjectsSection())) : 0;
}

size_t RHFetchResultsTableViewController::tableViewNumberOfRowsInSection(TableView&, size_t section) {
    if (!list_) return 0;
    // Section 0 is answered from the list's own rows, later sections from the count kept for that
    // section.
    return section == 0 ? list_->fetchedObjectsCount() : list_->fetchedObjectsCountInSection(int32_t(section));
}

std::shared_ptr<TableViewCell> RHFetchResultsTableViewController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                                 IndexPath path) {
    auto identifier = olderCellIdentifier(*this, path, cellIdentifierForIndexPath(path), cellIdentifier());
    // The missing identifier has already been reported; the table still gets a cell, a blank one.
    if (!identifier) return std::make_shared<TableViewCell>();
    auto cell = table.dequeueReusableCellWithIdentifier(*identifier, path);
    // The return value is ignored, so an override must fill in the cell it receives.
    configureCell(cell, path, list_ ? list_->objectAtIndexPath(path) : NQObject());
    return cell;
}

void RHFetchResultsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    if (selectionDelegate_) selectionDelegate_->didSelectCollection(table, path, list_ ? list_->objectAtIndexPath(path) : NQObject());
}

void RHFetchResultsTableViewController::controllerWillChangeContent(RHFetchResultsController&) {
    // Sends out row calls still buffered from before this batch, so that they are not counted in
    // the one opened next.
    rowCalls_.flush(eventTable());
    eventTable().beginUpdates();
}

void RHFetchResultsTableViewController::controllerDidChangeObject(RHFetchResultsController&, const NQObject& object,
                                                                  std::optional<IndexPath> indexPath,
                                                                  NQFetchedResultsChangeType type,
                                                                  std::optional<IndexPath> newIndexPath) {
    // A row that joins the buffered calls needs no table: it is looked up only when calls leave.
    const auto tableOf = [this]() -> TableView& { return eventTable(); };
    using Kind = ListRowCallBuffer::Kind;
    switch (type) {
        case NQFetchedResultsChangeType::Insert:
            // An insert without a new path is skipped; there is no falling back to the other path
            // as in the grid screen.
            if (newIndexPath) rowCalls_.addTo(tableOf, Kind::Insert, *newIndexPath, RowAnimation::Fade);
            break;
        case NQFetchedResultsChangeType::Delete:
            if (indexPath) rowCalls_.addTo(tableOf, Kind::Delete, *indexPath, RowAnimation::Fade);
            break;
        case NQFetchedResultsChangeType::Move:
            // A move from row 2 to row 5 becomes a delete at row 2, its old position, and an
            // insert at row 5, its new one. If one path is missing, only the other half is sent.
            if (indexPath) rowCalls_.addTo(tableOf, Kind::Delete, *indexPath, RowAnimation::Fade);
            if (newIndexPath) rowCalls_.addTo(tableOf, Kind::Insert, *newIndexPath, RowAnimation::Fade);
            break;
        case NQFetchedResultsChangeType::Update: {
            if (!indexPath) break;
            // The batch is still open, so the visible cells sit at their old paths. The cell gets the
            // event's own row: the list's row at the old path may already be another one (a delete
            // earlier in the batch shifted the rows) or none.
            auto cell = tableOf().cellForRowAtIndexPath(*indexPath);
            // No cell means the row is not on screen; it takes its current content from
            // tableViewCellForRowAtIndexPath when it scrolls in.
            if (!cell) break;
            // The list's row is used only when the event carries a null object and a list is set;
            // otherwise the event's object is passed on, null or not.
            updateCell(cell, *indexPath, object.isNull() && list_ ? list_->objectAtIndexPath(*indexPath) : object);
            break;
        }
        default:
            break;
    }
}

void RHFetchResultsTableViewController::controllerDidChangeObjects(RHFetchResultsController& controller,
                                                                   const NQRowChangeRun& run) {
    const auto tableOf = [this]() -> TableView& { return eventTable(); };
    using Kind = ListRowCallBuffer::Kind;
    switch (run.type) {
        case NQFetchedResultsChangeType::Insert:
            // Four rows inserted from row 10 enter the buffer as one run covering rows 10 to 13.
            rowCalls_.addRunTo(tableOf, Kind::Insert, run.section, run.firstRow, run.count, RowAnimation::Fade);
            break;
        case NQFetchedResultsChangeType::Delete:
            rowCalls_.addRunTo(tableOf, Kind::Delete, run.section, run.firstRow, run.count, RowAnimation::Fade);
            break;
        default:
            // Updates cannot be buffered as a run, because each needs its own visible cell looked
            // up and refreshed.
            RHFetchResultsControllerDelegate::controllerDidChangeObjects(controller, run);
            break;
    }
}

void RHFetchResultsTableViewController::controllerDidChangeContent(RHFetchResultsController&) {
    // Has to happen while the batch is open: calls left in the buffer would miss it, and the
    // table's row counts would no longer match the list's.
    rowCalls_.flush(eventTable());
    eventTable().endUpdates();
    // Runs after the batch has closed, so the placeholder goes on or off a table that already
    // shows the new rows.
    updatePlaceholderView();
    resetLoadMore();
}

}  // namespace rh

/*
 * Feeds a table from list_ and replays the list's change events on it as batches. Section and row
 * counts are read from the list whenever the table asks, so no second copy of them is kept here.
 * Inserts, deletes and reloads collect in rowCalls_ until a call of another kind or animation
 * pushes them out. Moves, section changes and the end of a batch empty the buffer first, which
 * keeps the table's calls in event order. Will-change and did-change must come as a pair around
 * the row and section events, since they open and close the table's batch.
 */
#include "lists/screens/NQFetchedResultsTableViewController.h"

namespace rh {

NQFetchedResultsTableViewController::NQFetchedResultsTableViewController(TableView::Style style)
    : TableViewController(style) {
    commonSetup();
}

void NQFetchedResultsTableViewController::commonSetup() {
    setLoadMoreActivityIndicatorViewStyle(ActivityIndicatorView::Style::White);
}

std::weak_ptr<NQFetchedResultsScreen> NQFetchedResultsTableViewController::weakScreen() {
    // The table controller base and the screen mixin are separate bases, so the shared pointer is
    // cast to this class, which is both. The result is weak, so callbacks holding it do not keep
    // the screen alive.
    return std::dynamic_pointer_cast<NQFetchedResultsTableViewController>(shared());
}

void NQFetchedResultsTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    loadListScreen();
    tableView()->setTableFooterView(std::make_shared<View>());
}

void NQFetchedResultsTableViewController::viewDidLayoutSubviews() {
    // The base goes first, so the covers are fitted to the bounds the list has after its layout
    // step.
    TableViewController::viewDidLayoutSubviews();
    layOutCoveringViews();
}

void NQFetchedResultsTableViewController::installRefreshControl(std::shared_ptr<RefreshControl> control) {
    setRefreshControl(std::move(control));
}

void NQFetchedResultsTableViewController::installInfiniteScrolling(std::function<void()> handler) {
    tableView()->addInfiniteScrollingWithActionHandler(std::move(handler));
}

void NQFetchedResultsTableViewController::updatePlaceholderView() {
    // Content also takes the first-load view down, even while firstTimeLoad_ is still set. Without
    // content only the placeholder is touched, and the first-load view is left to
    // updateLoadingView. A missing list counts as no content.
    if (list_ && list_->hasContent()) {
        if (placeholder_) placeholder_->removeFromSuperview();
        if (loadingStatusView_) loadingStatusView_->removeFromSuperview();
        return;
    }
    showCoveringView(placeholder_);
}

void NQFetchedResultsTableViewController::updateLoadingView() {
    if (shouldShowLoadingStatus()) {
        showCoveringView(loadingStatusView_);
    } else if (loadingStatusView_) {
        loadingStatusView_->removeFromSuperview();
    }
}

size_t NQFetchedResultsTableViewController::numberOfSectionsInTableView(TableView&) {
    return list_ ? list_->numberOfSections() : 0;
}

size_t NQFetchedResultsTableViewController::tableViewNumberOfRowsInSection(TableView&, size_t section) {
    return list_ ? list_->numberOfObjectsInSection(section) : 0;
}

std::shared_ptr<TableViewCell> NQFetchedResultsTableViewController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                                   IndexPath path) {
    std::optional<std::string> identifier = cellIdentifierForIndexPath(path);
    // An empty identifier counts as missing. Unless the report throws, a plain cell is returned
    // that was neither dequeued nor passed to configureCell.
    if (!identifier || identifier->empty()) {
        reportMissingCellIdentifier(className(), path);
        return std::make_shared<TableViewCell>();
    }
    auto cell = table.dequeueReusableCellWithIdentifier(*identifier, path);
    configureCell(cell, path);
    return cell;
}

void NQFetchedResultsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    // The weak delegate is locked for this call; one that is gone arrives as null, and
    // forwardSelection ignores it.
    forwardSelection(selectionDelegate(), table, path);
}

void NQFetchedResultsTableViewController::controllerWillChangeContent(NQBaseFetchedResultsController&) {
    // Anything still buffered leaves before the new batch opens, so it does not become part of it.
    rowCalls_.flush(eventTable());
    eventTable().beginUpdates();
}

void NQFetchedResultsTableViewController::controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&,
                                                                    std::optional<IndexPath> indexPath,
                                                                    NQFetchedResultsChangeType type,
                                                                    std::optional<IndexPath> newIndexPath) {
    // A row that joins the buffered calls needs no table: it is looked up only when calls leave.
    const auto table = [this]() -> TableView& { return eventTable(); };
    using Kind = ListRowCallBuffer::Kind;
    // Inserts are placed by the new index path, deletes and updates by the old one; an event
    // without the path it needs is dropped. Inserts at 0.0 and 0.1 followed by an update at 0.5
    // give one insert call with two paths, sent when the update arrives, while the reload waits
    // for the next flush.
    switch (type) {
        case NQFetchedResultsChangeType::Insert:
            if (newIndexPath) rowCalls_.addTo(table, Kind::Insert, *newIndexPath, rowInsertAnimationStyle());
            break;
        case NQFetchedResultsChangeType::Delete:
            if (indexPath) rowCalls_.addTo(table, Kind::Delete, *indexPath, rowDeleteAnimationStyle());
            break;
        case NQFetchedResultsChangeType::Move:
            // A move bypasses the buffer, so earlier calls go out first; otherwise it would
            // overtake them.
            rowCalls_.flush(table());
            if (indexPath && newIndexPath) table().moveRowAtIndexPath(*indexPath, *newIndexPath);
            break;
        case NQFetchedResultsChangeType::Update:
            if (indexPath) rowCalls_.addTo(table, Kind::Reload, *indexPath, RowAnimation::None);
            break;
        default:
            break;
    }
}

void NQFetchedResultsTableViewController::controllerDidChangeObjects(NQBaseFetchedResultsController& controller,
                                                                     const NQRowChangeRun& run) {
    const auto table = [this]() -> TableView& { return eventTable(); };
    using Kind = ListRowCallBuffer::Kind;
    // A run covers consecutive rows of one section: firstRow 20 with count 3 buffers rows 20, 21
    // and 22. A count of 0 changes nothing and sends nothing.
    switch (run.type) {
        case NQFetchedResultsChangeType::Insert:
            rowCalls_.addRunTo(table, Kind::Insert, run.section, run.firstRow, run.count, rowInsertAnimationStyle());
            break;
        case NQFetchedResultsChangeType::Delete:
            rowCalls_.addRunTo(table, Kind::Delete, run.section, run.firstRow, run.count, rowDeleteAnimationStyle());
            break;
        case NQFetchedResultsChangeType::Update:
            rowCalls_.addRunTo(table, Kind::Reload, run.section, run.firstRow, run.count, RowAnimation::None);
            break;
        default:
            // Types the buffer has no kind for, moves among them, go to the inherited handling.
            NQFetchedResultsScreen::controllerDidChangeObjects(controller, run);
            break;
    }
}

void NQFetchedResultsTableViewController::controllerDidChangeSection(NQBaseFetchedResultsController&,
                                                                     const NQFetchedResultsControllerSection*,
                                                                     size_t sectionIndex,
                                                                     NQFetchedResultsChangeType type) {
    TableView& table = eventTable();
    // Row calls reported before this section change must reach the table before it, so they leave
    // now, whatever the type.
    rowCalls_.flush(table);
    switch (type) {
        case NQFetchedResultsChangeType::Insert:
            table.insertSections({sectionIndex}, sectionInsertAnimationStyle());
            break;
        case NQFetchedResultsChangeType::Delete:
            table.deleteSections({sectionIndex}, sectionDeleteAnimationStyle());
            break;
        case NQFetchedResultsChangeType::Update:
            table.reloadSections({sectionIndex}, sectionUpdateAnimationStyle());
            break;
        default:
            break;
    }
}

void NQFetchedResultsTableViewController::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    // The last row calls must go out before endUpdates; otherwise they would miss this batch and
    // wait in the buffer.
    rowCalls_.flush(eventTable());
    eventTable().endUpdates();
    // Runs after the batch has closed, since it may add or remove covering views on the table.
    afterListChange();
}

void NQFetchedResultsTableViewController::controllerRequestReload(NQBaseFetchedResultsController&) {
    // A full reload replaces row-by-row calls, so no batch is opened; the placeholder and footer
    // are then settled as after one.
    eventTable().reloadData();
    afterListChange();
}

}  // namespace rh

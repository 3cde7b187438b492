/*
 * Shows one list in a grid and turns the list's change events into grid updates. Will-change opens
 * two record vectors, the change callbacks append to them, and did-change takes them out and
 * either replays them through applyGridChangeRecords or reloads the grid. Counts come straight
 * from the list, while cells come from the identifier and configureCell hooks. Events that arrive
 * with no batch open are dropped.
 */
#include "lists/screens/NQFetchedResultsCollectionViewController.h"

#include "platform/ui/View.h"

namespace rh {

NQFetchedResultsCollectionViewController::NQFetchedResultsCollectionViewController(
    std::shared_ptr<CollectionViewFlowLayout> layout)
    : ListCollectionViewController(std::move(layout)) {
    setLoadMoreActivityIndicatorViewStyle(ActivityIndicatorView::Style::White);
}

std::weak_ptr<NQFetchedResultsScreen> NQFetchedResultsCollectionViewController::weakScreen() {
    return std::dynamic_pointer_cast<NQFetchedResultsCollectionViewController>(shared());
}

void NQFetchedResultsCollectionViewController::viewDidLoad() {
    ListCollectionViewController::viewDidLoad();
    loadListScreen();
}

void NQFetchedResultsCollectionViewController::viewDidLayoutSubviews() {
    ListCollectionViewController::viewDidLayoutSubviews();
    layOutCoveringViews();
}

void NQFetchedResultsCollectionViewController::installRefreshControl(std::shared_ptr<RefreshControl> control) {
    refreshControl_ = std::move(control);
    collectionView()->setRefreshControl(refreshControl_);
}

// Adding the control may change the grid's layout, so it is done with animations off.
void NQFetchedResultsCollectionViewController::installInfiniteScrolling(std::function<void()> handler) {
    auto grid = collectionView();
    View::performWithoutAnimation([&] { grid->addInfiniteScrollingWithActionHandler(std::move(handler)); });
}

void NQFetchedResultsCollectionViewController::didInstallListControls() { collectionView()->layoutIfNeeded(); }

// A missing list is treated like an empty one, so the placeholder shows in both cases.
void NQFetchedResultsCollectionViewController::updatePlaceholderView() {
    if (list_ && list_->hasContent()) {
        if (placeholder_) placeholder_->removeFromSuperview();
        return;
    }
    showCoveringView(placeholder_);
}

size_t NQFetchedResultsCollectionViewController::numberOfSectionsInCollectionView(CollectionView&) {
    return list_ ? list_->numberOfSections() : 0;
}

size_t NQFetchedResultsCollectionViewController::collectionViewNumberOfItemsInSection(CollectionView&,
                                                                                      size_t section) {
    return list_ ? list_->numberOfObjectsInSection(section) : 0;
}

// Without an identifier there is nothing to dequeue by, so the problem is reported and a bare cell
// is returned. The result of configureCell is ignored: an override must change the cell it is
// given, as returning a different one has no effect.
std::shared_ptr<CollectionViewCell> NQFetchedResultsCollectionViewController::collectionViewCellForItemAtIndexPath(
    CollectionView& grid, IndexPath path) {
    std::optional<std::string> identifier = cellIdentifierForIndexPath(path);
    if (!identifier || identifier->empty()) {
        reportMissingCellIdentifier(className(), path);
        return std::make_shared<CollectionViewCell>();
    }
    auto cell = grid.dequeueReusableCellWithReuseIdentifier(*identifier, path);
    configureCell(cell, path);
    return cell;
}

void NQFetchedResultsCollectionViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& grid,
                                                                                      IndexPath path) {
    forwardSelection(selectionDelegate_, grid, path);
}

// Opening a batch discards any records still open. Moving the spare vector in and clearing it
// leaves it empty whatever it held before.
void NQFetchedResultsCollectionViewController::controllerWillChangeContent(NQBaseFetchedResultsController&) {
    sectionChanges_.emplace();
    // The records' storage of the last batch is used again (a batch of a page is hundreds of rows).
    itemChanges_.emplace(std::move(spareItemChanges_));
    itemChanges_->clear();
}

void NQFetchedResultsCollectionViewController::controllerDidChangeSection(NQBaseFetchedResultsController&,
                                                                          const NQFetchedResultsControllerSection*,
                                                                          size_t sectionIndex,
                                                                          NQFetchedResultsChangeType type) {
    // Outside a batch there is no record list: the event is dropped (lists send none there).
    if (!sectionChanges_) return;
    sectionChanges_->push_back({type, sectionIndex});
}

void NQFetchedResultsCollectionViewController::controllerDidChangeObject(NQBaseFetchedResultsController&,
                                                                         const NQObject&,
                                                                         std::optional<IndexPath> indexPath,
                                                                         NQFetchedResultsChangeType type,
                                                                         std::optional<IndexPath> newIndexPath) {
    if (!itemChanges_) return;
    NQItemChangeRecord record;
    switch (type) {
        case NQFetchedResultsChangeType::Insert:
            record = {type, std::nullopt, newIndexPath};
            break;
        case NQFetchedResultsChangeType::Delete:
        case NQFetchedResultsChangeType::Update:
            record = {type, indexPath, std::nullopt};
            break;
        case NQFetchedResultsChangeType::Move:
            record = {type, indexPath, newIndexPath};
            break;
        // Another type still appends a record, but without a type, and applyGridChangeRecords
        // steps over it.
        default:
            break;
    }
    itemChanges_->push_back(record);
}

// Keeps a whole run as one record: 20 inserts starting at row 40 become one record with path row
// 40 and count 20. Moves and other types can't be described by one path and a count, so they go to
// the base implementation.
void NQFetchedResultsCollectionViewController::controllerDidChangeObjects(NQBaseFetchedResultsController& controller,
                                                                          const NQRowChangeRun& run) {
    if (!itemChanges_) return;
    const bool insert = run.type == NQFetchedResultsChangeType::Insert;
    if (!insert && run.type != NQFetchedResultsChangeType::Delete && run.type != NQFetchedResultsChangeType::Update) {
        NQFetchedResultsScreen::controllerDidChangeObjects(controller, run);
        return;
    }
    // An empty run has no first row, so path(0) must not be asked for.
    if (run.count == 0) return;
    if (insert) {
        itemChanges_->push_back({run.type, std::nullopt, run.path(0), run.count});
    } else {
        itemChanges_->push_back({run.type, run.path(0), std::nullopt, run.count});
    }
}

// Section calls go to the grid directly, while inserts, deletes and reloads of rows pass through a
// buffer that takes neighbouring rows as runs. Must be called inside the grid's batch update, as
// controllerDidChangeContent does.
void applyGridChangeRecords(CollectionView& grid, const std::vector<NQSectionChangeRecord>& sections,
                            const std::vector<NQItemChangeRecord>& items) {
    for (const auto& s : sections) {
        switch (s.type) {
            case NQFetchedResultsChangeType::Insert: grid.insertSections({s.sectionIndex}); break;
            case NQFetchedResultsChangeType::Delete: grid.deleteSections({s.sectionIndex}); break;
            case NQFetchedResultsChangeType::Update: grid.reloadSections({s.sectionIndex}); break;
            default: break;
        }
    }
    ListRowCallBuffer calls;
    size_t rows = 0;
    // Counts rows, not records, since one record can stand for many: counts of 1, 20 and 3 reserve
    // room for 24.
    for (const auto& item : items) rows += item.count;
    calls.reserve(rows);
    using Kind = ListRowCallBuffer::Kind;
    const auto gridOf = [&grid]() -> ListView& { return grid; };
    // Records of one type in a row join the buffer together: inserts by their new paths, deletes
    // and updates by their old ones (a record without its path adds nothing).
    for (size_t i = 0; i < items.size();) {
        const std::optional<NQFetchedResultsChangeType> type = items[i].type;
        if (!type) {
            ++i;
            continue;
        }
        if (*type == NQFetchedResultsChangeType::Move) {
            // Buffered calls are sent before the move, so the grid receives everything in the
            // order of the records.
            calls.flush(grid);
            if (items[i].indexPath && items[i].newIndexPath)
                grid.moveItemAtIndexPath(*items[i].indexPath, *items[i].newIndexPath);
            ++i;
            continue;
        }
        Kind kind;
        switch (*type) {
            case NQFetchedResultsChangeType::Insert: kind = Kind::Insert; break;
            case NQFetchedResultsChangeType::Delete: kind = Kind::Delete; break;
            case NQFetchedResultsChangeType::Update: kind = Kind::Reload; break;
            default: ++i; continue;  // no other type changes a row
        }
        const bool insert = kind == Kind::Insert;
        // Moves i past the whole stretch of equal types, so the outer loop resumes at the first
        // different one. For insert, insert, delete, the first pass takes two records and the
        // second pass takes one.
        for (; i < items.size() && items[i].type == type; ++i) {
            const std::optional<IndexPath>& path = insert ? items[i].newIndexPath : items[i].indexPath;
            if (!path) continue;
            calls.addRunTo(gridOf, kind, path->section, path->row, items[i].count, RowAnimation::Automatic);
        }
    }
    // Sends what was gathered since the last move; without it those row changes would never reach
    // the grid.
    calls.flush(grid);
}

void NQFetchedResultsCollectionViewController::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    // The batch's records leave the screen here: a later batch opens records of its own.
    std::vector<NQSectionChangeRecord> sections = sectionChanges_ ? std::move(*sectionChanges_)
                                                                  : std::vector<NQSectionChangeRecord>{};
    std::vector<NQItemChangeRecord> items = itemChanges_ ? std::move(*itemChanges_) : std::vector<NQItemChangeRecord>{};
    // Closed before the grid is touched, so a batch that opens during the update can't mix its
    // records with these.
    sectionChanges_.reset();
    itemChanges_.reset();
    auto grid = collectionView();
    // Off screen there is nothing to animate, and a reload reads the list's current counts, so the
    // records aren't needed.
    if (grid->window()) {
        // The block refers to the local vectors, and items is cleared further down, so it has to
        // run before performBatchUpdates returns.
        grid->performBatchUpdates([&] { applyGridChangeRecords(*grid, sections, items); });
    } else {
        grid->reloadData();
    }
    // Clearing drops the records but keeps the allocated storage, which then goes back to the
    // spare for the next batch.
    items.clear();
    spareItemChanges_ = std::move(items);
    afterListChange();
}

// Bypasses the records: the grid rereads everything from the list, and then the same follow-up
// runs as after a batch.
void NQFetchedResultsCollectionViewController::controllerRequestReload(NQBaseFetchedResultsController&) {
    collectionView()->reloadData();
    afterListChange();
}

}  // namespace rh

/*
 * Feeds a grid from an older list and turns the list's change events into one grid update per
 * batch. The list reports to this screen as its delegate, a role taken in viewDidLoad, so the list
 * has to be set before the view loads. Each event only adds to pending_;
 * controllerDidChangeContent empties it into the grid and then brings the footer up to date. The
 * list's completions and the control's actions hold the screen weakly and do nothing once it is
 * gone.
 */
#include "lists/screens/RHFetchResultsCollectionViewController.h"

namespace rh {

RHFetchResultsCollectionViewController::RHFetchResultsCollectionViewController(
    std::shared_ptr<CollectionViewFlowLayout> layout)
    : ListCollectionViewController(std::move(layout)) {}

std::weak_ptr<RHFetchResultsCollectionViewController> RHFetchResultsCollectionViewController::weakSelf() {
    // The screen must already be owned by a shared pointer. Should the cast fail, the weak pointer
    // is empty, and the callbacks built on it would lock nothing and return.
    return std::dynamic_pointer_cast<RHFetchResultsCollectionViewController>(shared());
}

void RHFetchResultsCollectionViewController::awakeFromNib() {
    ListCollectionViewController::awakeFromNib();
    // Overwrites whatever the two switches held before; a value assigned after this and before
    // viewDidLoad still counts, because viewDidLoad is where they are read.
    initialParams();
}

void RHFetchResultsCollectionViewController::initialParams() {
    shouldInitWithPullToRefresh = false;
    shouldInitWithInfiniteScroll = true;
}

void RHFetchResultsCollectionViewController::viewDidLoad() {
    ListCollectionViewController::viewDidLoad();
    // Records kept from before this load must not be replayed on a grid that has yet to ask the
    // list for its present rows.
    pending_.clear();
    auto weak = weakSelf();
    // Taken before the refresh below, so that the rows it brings are reported to this screen.
    if (list_) list_->setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate>(weak.lock()));
    // No completion is given: new rows reach the grid through the delegate events, and a failure
    // is not handled here.
    if (!notPreload && list_) list_->refreshWithCompletion({});
    auto grid = collectionView();
    if (shouldInitWithPullToRefresh) {
        refreshControl_ = std::make_shared<RefreshControl>();
        refreshControl_->addAction(
            "pullToRefreshHandler",
            [weak](Control&) {
                if (auto self = weak.lock()) self->pullToRefreshHandler();
            },
            ControlEvent::ValueChanged);
        grid->setRefreshControl(refreshControl_);
    }
    // Has-more is read as it stands right after the refresh was started. resetLoadMore only
    // switches an existing footer on or off, so a list without more at this point leaves the grid
    // without one.
    if (shouldInitWithInfiniteScroll && list_ && list_->hasMore()) {
        View::performWithoutAnimation([&] {
            // The grid keeps this handler and the screen keeps the grid, so a strong capture would
            // make a cycle that holds both.
            grid->addInfiniteScrollingWithActionHandler([weak] {
                auto self = weak.lock();
                if (!self) return;
                auto g = self->collectionView();
                if (auto* footer = g->infiniteScrollingView())
                    footer->setActivityIndicatorViewStyle(InfiniteScrollingIndicatorStyle::White);
                loadMoreOlderList(self->list_, *g, {});
            });
        });
    }
    grid->layoutIfNeeded();
}

void RHFetchResultsCollectionViewController::pullToRefreshHandler() {
    if (!list_) return;
    // Detached for the refresh: the grid reloads once when it completes instead of animating rows.
    list_->setDelegate({});
    auto weak = weakSelf();
    list_->refreshWithCompletion([weak](Result<void>) {
        auto self = weak.lock();
        if (!self) return;
        // The list is read again here because it may have been replaced or cleared during the
        // refresh; the present one gets the delegate. Taking the role before the reload leaves no
        // gap: earlier changes are covered by the reload, later ones arrive as events.
        if (self->list_) self->list_->setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate>(self));
        self->collectionView()->reloadData();
        if (self->refreshControl_) self->refreshControl_->endRefreshing();
    });
}

void RHFetchResultsCollectionViewController::resetLoadMore() {
    InfiniteScrollingView* footer = collectionView()->infiniteScrollingView();
    // Works in both directions, unlike the table screen's method of the same name, which only
    // enables.
    if (footer && list_) footer->setEnabled(list_->hasMore());
}

size_t RHFetchResultsCollectionViewController::collectionViewNumberOfItemsInSection(CollectionView&, size_t) {
    return list_ ? list_->fetchedObjectsCount() : 0;
}

std::shared_ptr<CollectionViewCell> RHFetchResultsCollectionViewController::collectionViewCellForItemAtIndexPath(
    CollectionView& grid, IndexPath path) {
    auto identifier = olderCellIdentifier(*this, path, cellIdentifierForIndexPath(path), cellIdentifier());
    // olderCellIdentifier has already reported the misuse; the grid still needs a cell, so it gets
    // a blank one outside the reuse pool.
    if (!identifier) return std::make_shared<CollectionViewCell>();
    auto cell = grid.dequeueReusableCellWithReuseIdentifier(*identifier, path);
    // The cell returned by configureCell is ignored, so an override has to change the cell it is
    // given; a different one would never reach the grid.
    configureCell(cell, path, list_ ? list_->objectAtIndexPath(path) : NQObject());
    return cell;
}

void RHFetchResultsCollectionViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& grid,
                                                                                    IndexPath path) {
    if (selectionDelegate_) selectionDelegate_->didSelectCollection(grid, path, list_ ? list_->objectAtIndexPath(path) : NQObject());
}

void RHFetchResultsCollectionViewController::controllerDidChangeObject(RHFetchResultsController&, const NQObject&,
                                                                       std::optional<IndexPath> indexPath,
                                                                       NQFetchedResultsChangeType type,
                                                                       std::optional<IndexPath> newIndexPath) {
    // Nothing touches the grid yet. An insert reported with new path (0, 3) waits as a record with
    // no old path and new path (0, 3) until the batch ends.
    NQItemChangeRecord record;
    switch (type) {
        case NQFetchedResultsChangeType::Insert:
            record = {type, std::nullopt, newIndexPath ? newIndexPath : indexPath};
            break;
        case NQFetchedResultsChangeType::Delete:
        case NQFetchedResultsChangeType::Update:
            record = {type, indexPath ? indexPath : newIndexPath, std::nullopt};
            break;
        case NQFetchedResultsChangeType::Move:
            record = {type, indexPath, newIndexPath};
            break;
        default:
            break;
    }
    pending_.push_back(record);
}

void RHFetchResultsCollectionViewController::controllerDidChangeObjects(RHFetchResultsController& controller,
                                                                        const NQRowChangeRun& run) {
    const bool insert = run.type == NQFetchedResultsChangeType::Insert;
    // One record with a single path and a count can stand for a run of these three types; the
    // others go to the base class.
    if (!insert && run.type != NQFetchedResultsChangeType::Delete && run.type != NQFetchedResultsChangeType::Update) {
        RHFetchResultsControllerDelegate::controllerDidChangeObjects(controller, run);
        return;
    }
    // An empty run has no first row for run.path(0) to name.
    if (run.count == 0) return;
    if (insert) {
        // Three rows inserted from row 5 make one record with new path row 5 and count 3, covering
        // rows 5 to 7, instead of three records.
        pending_.push_back({run.type, std::nullopt, run.path(0), run.count});
    } else {
        pending_.push_back({run.type, run.path(0), std::nullopt, run.count});
    }
}

void RHFetchResultsCollectionViewController::controllerDidChangeContent(RHFetchResultsController&) {
    if (!pending_.empty()) {
        // The batch takes its records; events of a later batch collect into a fresh list.
        std::vector<NQItemChangeRecord> records;
        records.swap(pending_);
        auto grid = collectionView();
        // Outside a window there is nothing to animate, so the grid rereads the list and the
        // records are dropped.
        if (grid->window()) {
            grid->performBatchUpdates([&] { applyGridChangeRecords(*grid, {}, records); });
        } else {
            grid->reloadData();
        }
        // Keeps the storage for the next batch when none started meanwhile.
        records.clear();
        if (pending_.empty()) pending_.swap(records);
    }
    // Runs for an empty batch too, since has-more can change without a row changing.
    resetLoadMore();
}

}  // namespace rh

// RHFetchResultsCollectionViewController: the older grid screen, bound to one older list
// (RHFetchResultsController, held strongly), one section of the list's rows. It refreshes the list
// when its view loads (unless `notPreload`), offers pull-to-refresh and infinite scrolling, applies
// the list's change events, and passes a selected item with its object to its selection delegate
// (held strongly).
//
// Defaults: both switches NO for a screen made in code; a screen built from a scene (awakeFromNib)
// gets initialParams: pull-to-refresh NO, infinite scrolling YES. The footer is installed only when
// the list has more as the view loads, and then follows the list's has-more after every batch.
//
// Change events: each event appends one pending record (insert: the new path, else the old one;
// delete and update: the old path, else the new one; move: both; other types: an empty record);
// did-change applies the records in one batch update of the grid when it is in a window, else
// reloads it, then empties them.
//
// Pull-to-refresh: the screen lets go of the list's delegate role for the refresh (its events would
// animate single rows), and when the refresh completes, with or without error, takes it back,
// reloads the whole grid and ends the control's refreshing.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/screens/NQFetchedResultsCollectionViewController.h"
#include "lists/screens/RHFetchResultsContainerDelegate.h"

namespace rh {

class RHFetchResultsCollectionViewController : public ListCollectionViewController,
                                               public RHFetchResultsControllerDelegate {
public:
    explicit RHFetchResultsCollectionViewController(std::shared_ptr<CollectionViewFlowLayout> layout = nullptr);

    const std::shared_ptr<RHFetchResultsContainerDelegate>& selectionDelegate() const { return selectionDelegate_; }
    void setSelectionDelegate(std::shared_ptr<RHFetchResultsContainerDelegate> delegate) {
        selectionDelegate_ = std::move(delegate);
    }
    const std::shared_ptr<RHFetchResultsController>& fetchedResultsController() const { return list_; }
    void setFetchedResultsController(std::shared_ptr<RHFetchResultsController> list) { list_ = std::move(list); }
    bool shouldInitWithPullToRefresh = false;
    bool shouldInitWithInfiniteScroll = false;
    bool notPreload = false;
    const std::shared_ptr<RefreshControl>& refreshControl() const { return refreshControl_; }
    // The records of the batch being collected.
    const std::vector<NQItemChangeRecord>& pendingChanges() const { return pending_; }

    void awakeFromNib() override;
    // Pull-to-refresh NO, infinite scrolling YES.
    void initialParams();
    void viewDidLoad() override;
    virtual void pullToRefreshHandler();
    // The footer's enabled state follows the list's has-more.
    void resetLoadMore();

    // --- Hooks ---
    virtual std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell,
                                                              IndexPath indexPath, const NQObject& object) {
        return cell;
    }
    virtual std::optional<std::string> cellIdentifier() { return std::string("Cell"); }
    virtual std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) { return std::nullopt; }

    // --- Collection data source and delegate ---
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t section) override;
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath path) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;

    // --- The list's change events ---
    void controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    // A run of row events adds its records in one pass.
    void controllerDidChangeObjects(RHFetchResultsController& controller, const NQRowChangeRun& run) override;
    void controllerWillChangeContent(RHFetchResultsController& controller) override {}
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

private:
    std::weak_ptr<RHFetchResultsCollectionViewController> weakSelf();
    std::shared_ptr<RHFetchResultsContainerDelegate> selectionDelegate_;
    std::shared_ptr<RHFetchResultsController> list_;
    std::shared_ptr<RefreshControl> refreshControl_;
    std::vector<NQItemChangeRecord> pending_;
};

}  // namespace rh

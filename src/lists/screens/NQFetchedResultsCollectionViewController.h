// NQFetchedResultsCollectionViewController: the grid counterpart of the newer table screen, bound to
// one list (NQBaseFetchedResultsController): refresh on load, pull-to-refresh (a refresh control of
// its own, added to the grid), optional infinite scrolling, a placeholder while the list has no
// content (centred and sized to the grid on every system), and selections forwarded to its
// selection delegate, which it holds strongly. Its first-load view is prepared but never shown.
//
// Change events are buffered per batch: will-change opens new section and item records, each event
// appends one, and did-change hands the batch's records to one animated batch update of the grid
// (sections first, then items, each in the order received) when the grid is in a window, or
// reloads the grid when it is not. The records belong to their batch: did-change closes them at
// once, so a batch that opens while an earlier one still animates (a load-more answer, a member
// of a stack of lists) keeps its own. Section moves and unknown types are recorded and ignored.
//
// NQCollectionViewCell: the base cell of the grids' items (index path and object).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "lists/screens/ListCollectionViewController.h"
#include "lists/screens/NQFetchedResultsScreen.h"

namespace rh {

class NQCollectionViewCell : public CollectionViewCell {
public:
    using CollectionViewCell::CollectionViewCell;
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    const NQObject& object() const { return object_; }
    virtual void configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
        indexPath_ = indexPath;
        object_ = object;
    }

private:
    std::optional<IndexPath> indexPath_;
    NQObject object_;
};

// A section record: the change type and the section index.
struct NQSectionChangeRecord {
    NQFetchedResultsChangeType type = NQFetchedResultsChangeType::Update;
    size_t sectionIndex = 0;
};

// An item record: insert names the new path, delete and update the old one, move both; a record
// without a type stands for an event of another type. An insert, delete or update record stands for
// `count` events of neighbouring rows of the path's section from its path on (a run of row events
// is one record).
struct NQItemChangeRecord {
    std::optional<NQFetchedResultsChangeType> type;
    std::optional<IndexPath> indexPath, newIndexPath;
    size_t count = 1;
};

class NQFetchedResultsCollectionViewController : public ListCollectionViewController, public NQFetchedResultsScreen {
public:
    explicit NQFetchedResultsCollectionViewController(std::shared_ptr<CollectionViewFlowLayout> layout = nullptr);

    const std::shared_ptr<NQFetchedResultsContainerDelegate>& selectionDelegate() const { return selectionDelegate_; }
    void setSelectionDelegate(std::shared_ptr<NQFetchedResultsContainerDelegate> delegate) {
        selectionDelegate_ = std::move(delegate);
    }
    // The records of the open batch; nullopt outside a batch.
    const std::optional<std::vector<NQSectionChangeRecord>>& sectionChanges() const { return sectionChanges_; }
    const std::optional<std::vector<NQItemChangeRecord>>& itemChanges() const { return itemChanges_; }

    // --- Hooks ---
    virtual std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell,
                                                              IndexPath indexPath) {
        return cell;
    }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // The list has content: the placeholder leaves (the first-load view is left alone); otherwise
    // it goes onto the grid.
    void updatePlaceholderView() override;
    // Nothing: a grid shows no first-load view.
    void updateLoadingView() override {}
    std::shared_ptr<RefreshControl> screenRefreshControl() override { return refreshControl_; }
    const std::shared_ptr<RefreshControl>& refreshControl() const { return refreshControl_; }
    ListView& listView() override { return *collectionView(); }

    // --- Collection data source and delegate ---
    size_t numberOfSectionsInCollectionView(CollectionView&) override;
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t section) override;
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath path) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;

    // --- The list's change events ---
    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    // A run of row events adds its records in one pass.
    void controllerDidChangeObjects(NQBaseFetchedResultsController& controller, const NQRowChangeRun& run) override;
    void controllerDidChangeSection(NQBaseFetchedResultsController& controller,
                                    const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                                    NQFetchedResultsChangeType type) override;
    void controllerWillChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerRequestReload(NQBaseFetchedResultsController& controller) override;

protected:
    std::weak_ptr<NQFetchedResultsScreen> weakScreen() override;
    ViewController& screenController() override { return *this; }
    void installRefreshControl(std::shared_ptr<RefreshControl> control) override;
    void installInfiniteScrolling(std::function<void()> handler) override;
    void didInstallListControls() override;
    bool coversListViewBounds() const override { return true; }

private:
    std::shared_ptr<NQFetchedResultsContainerDelegate> selectionDelegate_;
    std::shared_ptr<RefreshControl> refreshControl_;
    std::optional<std::vector<NQSectionChangeRecord>> sectionChanges_;
    std::optional<std::vector<NQItemChangeRecord>> itemChanges_;
    std::vector<NQItemChangeRecord> spareItemChanges_;  // empty; the last batch's storage
};

// Applies one batch's records to `grid` in one animated batch update: every section record, then
// every item record, in order.
void applyGridChangeRecords(CollectionView& grid, const std::vector<NQSectionChangeRecord>& sections,
                            const std::vector<NQItemChangeRecord>& items);

}  // namespace rh

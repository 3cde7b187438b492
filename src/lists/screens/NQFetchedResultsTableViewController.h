// NQFetchedResultsTableViewController: the base of every newer table screen. A table view controller
// bound to one list (NQBaseFetchedResultsController): it shows the list's sections and rows,
// refreshes the list when its view loads (unless told to skip, or the list is a synced copy, which
// already shows its parent's rows), offers pull-to-refresh and, when a subclass asks, infinite
// scrolling that calls the list's load-more; shows a first-load view while the first refresh runs
// and a placeholder while the list has no content; applies the list's change events as table batch
// updates; and forwards row selections to its selection delegate (held weakly).
//
// Change events: will-change begins a batch; row inserts and deletes use the insert and delete
// animation hooks (fade), moves move, updates reload the row without animation; section inserts,
// deletes and reloads use the section hooks (fade); did-change ends the batch, updates the
// placeholder and enables the footer while the list has more; a reload request reloads the table
// and does the same. Rows are applied by index path only (the event's object is not used).
//
// Cells: subclasses register their cells with the table and answer cellIdentifierForIndexPath; a
// missing identifier (or one the table does not know) is the kit's misuse (UnknownReuseIdentifier):
// strict mode throws, the app logs it and shows an empty cell.
//
// NQTableViewCell: the base cell of subclasses' rows (index path and object).
//
// Main thread only.
#pragma once

#include <memory>

#include "lists/screens/NQFetchedResultsScreen.h"
#include "platform/ui/TableView.h"

namespace rh {

class NQTableViewCell : public TableViewCell {
public:
    using TableViewCell::TableViewCell;
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    const NQObject& object() const { return object_; }
    // Stores both; subclasses fill their views from them.
    virtual void configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
        indexPath_ = indexPath;
        object_ = object;
    }

private:
    std::optional<IndexPath> indexPath_;
    NQObject object_;
};

class NQFetchedResultsTableViewController : public TableViewController, public NQFetchedResultsScreen {
public:
    // The platform's initialisers, then the common setup (the footer spinner style white).
    explicit NQFetchedResultsTableViewController(TableView::Style style = TableView::Style::Plain);

    std::shared_ptr<NQFetchedResultsContainerDelegate> selectionDelegate() const { return selectionDelegate_.lock(); }
    void setSelectionDelegate(std::weak_ptr<NQFetchedResultsContainerDelegate> delegate) {
        selectionDelegate_ = std::move(delegate);
    }

    // --- Hooks ---
    // Fills the dequeued cell; the base returns it unchanged.
    virtual std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) {
        return cell;
    }
    virtual RowAnimation rowInsertAnimationStyle() { return RowAnimation::Fade; }
    virtual RowAnimation rowDeleteAnimationStyle() { return RowAnimation::Fade; }
    virtual RowAnimation sectionInsertAnimationStyle() { return RowAnimation::Fade; }
    virtual RowAnimation sectionDeleteAnimationStyle() { return RowAnimation::Fade; }
    virtual RowAnimation sectionUpdateAnimationStyle() { return RowAnimation::Fade; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // The list has content: placeholder and first-load view leave the screen; otherwise the
    // placeholder goes onto the table.
    void updatePlaceholderView() override;
    // The first-load view is on the table while shouldShowLoadingStatus answers YES.
    void updateLoadingView() override;
    std::shared_ptr<RefreshControl> screenRefreshControl() override { return refreshControl(); }
    ListView& listView() override { return *tableView(); }

    // --- Table data source and delegate ---
    size_t numberOfSectionsInTableView(TableView&) override;
    size_t tableViewNumberOfRowsInSection(TableView&, size_t section) override;
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return kScreenUnansweredHeight; }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t) override { return kScreenUnansweredHeight; }
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t) override { return kScreenUnansweredHeight; }
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, size_t) override { return std::nullopt; }
    std::optional<std::string> tableViewTitleForFooterInSection(TableView&, size_t) override { return std::nullopt; }
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

    // --- The list's change events ---
    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    // A run of inserts, deletes or updates joins the buffered calls in one pass.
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
    bool coversListViewBounds() const override { return listScreenCoversFromSystemVersion(); }

private:
    // The table the list's events go to (the loaded view; no shared-pointer copy per event).
    TableView& eventTable() { return dynamic_cast<TableView&>(*view()); }
    void commonSetup();
    std::weak_ptr<NQFetchedResultsContainerDelegate> selectionDelegate_;
    ListRowCallBuffer rowCalls_;
};

}  // namespace rh

// RHFetchResultsTableViewController: the older table screen, bound to one older list
// (RHFetchResultsController, set before the view loads and held strongly). It shows the list's
// sections and rows, refreshes it when asked (`preLoad`, pull-to-refresh, `autoRefresh`), loads more
// through an infinite-scrolling footer, applies the list's change events, shows a placeholder while
// the list has no rows, and passes a selected row with its object to its selection delegate (held
// strongly).
//
// Change events: will-change begins a table batch; inserts and deletes fade in and out, a move is a
// delete and an insert; an update is not a reload: the visible cell at the old path is refreshed
// through updateCell with the event's own row (nothing when the row is not visible); did-change ends
// the batch, updates the placeholder and enables the footer when the list has more (resetLoadMore
// never disables it: only a load-more that leaves the list without more does).
//
// Completion hooks: firstLoadCompletion after a successful first load only; refreshCompletion after
// every pull (whatever its outcome, once the control stopped); loadMoreCompletion after every
// load-more. Each runs its block when one is set; subclasses extend them. No error is shown here.
//
// The placeholder's frame is the subclass's; it is on the table while the list has no rows (a
// multi-section list counts the rows of every section).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lists/screens/NQFetchedResultsScreen.h"
#include "lists/screens/RHFetchResultsContainerDelegate.h"
#include "platform/ui/TableView.h"

namespace rh {

class RHFetchResultsTableViewController : public TableViewController, public RHFetchResultsControllerDelegate {
public:
    explicit RHFetchResultsTableViewController(TableView::Style style = TableView::Style::Plain);

    const std::shared_ptr<RHFetchResultsContainerDelegate>& selectionDelegate() const { return selectionDelegate_; }
    void setSelectionDelegate(std::shared_ptr<RHFetchResultsContainerDelegate> delegate) {
        selectionDelegate_ = std::move(delegate);
    }
    const std::shared_ptr<RHFetchResultsController>& fetchedResultsController() const { return list_; }
    void setFetchedResultsController(std::shared_ptr<RHFetchResultsController> list) { list_ = std::move(list); }
    const std::shared_ptr<View>& placeholderView() const { return placeholder_; }
    // Removes the old placeholder from its superview, stores the new one and updates it (once the
    // view is loaded).
    void setPlaceholderView(std::shared_ptr<View> view);
    bool shouldInitWithPullToRefresh = false;
    bool shouldInitWithInfiniteScroll = false;
    bool preLoad = false;
    std::function<void()> firstLoadCompletionBlock, refreshCompletionBlock, loadMoreCompletionBlock;
    std::shared_ptr<ViewController> placeHolderVC;

    void viewDidLoad() override;
    // Refreshes the list; firstLoadCompletion when it succeeds.
    void firstLoad();
    virtual void firstLoadCompletion();
    virtual void refreshCompletion();
    virtual void loadMoreCompletion();
    // Refreshes the list; when it completes (with or without error) ends the control's refreshing
    // and calls refreshCompletion.
    virtual void pullToRefreshHandler();
    void refreshAfterDelay() { pullToRefreshHandler(); }
    void setUpPlaceHolderView();
    void updatePlaceholderView();
    // Enables the footer when the list has more; never disables it.
    void resetLoadMore();
    // Scrolls to the first row (when there is one), moves the offset to (0, -60) over 0.3 s, starts
    // the control's refreshing and pulls 0.2 s later.
    void autoRefresh();

    // --- Hooks ---
    virtual std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                         const NQObject& object) {
        return cell;
    }
    // Refreshes a visible cell whose row was updated; the base does nothing.
    virtual void updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath, const NQObject& object) {}
    virtual std::optional<std::string> cellIdentifier() { return std::nullopt; }
    virtual std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) { return std::nullopt; }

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
    void controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    // A run of inserts or deletes joins the buffered calls in one pass; updates go one by one.
    void controllerDidChangeObjects(RHFetchResultsController& controller, const NQRowChangeRun& run) override;
    void controllerWillChangeContent(RHFetchResultsController& controller) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

private:
    // The table the list's events go to (the loaded view; no shared-pointer copy per event).
    TableView& eventTable() { return dynamic_cast<TableView&>(*view()); }
    std::weak_ptr<RHFetchResultsTableViewController> weakSelf();
    std::shared_ptr<RHFetchResultsContainerDelegate> selectionDelegate_;
    std::shared_ptr<RHFetchResultsController> list_;
    std::shared_ptr<View> placeholder_;
    ListRowCallBuffer rowCalls_;
};

}  // namespace rh

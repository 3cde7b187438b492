/*
 * Mirrors the first row of a stored list as a list of its own. `InternalListEvents` listens to
 * `internalFRC_` and turns a finished batch or a reload into a refresh here. The refresh reads the
 * first row through `newestRequestRows`, and the inherited refresh then uses the two protected
 * overrides, one to supply the rows and one to report the change. A refresh that starts and ends
 * with no row skips that path.
 */
#include "lists/RHInboxFriendRequestsSummaryFetchedResultsController.h"

#include "lists/RHOInboxFetchedResultsController.h"
#include "lists/RHOMultiInboxFetchResultsController.h"

namespace rh {

// Hears the follow-request list; only a finished batch matters.
class RHInboxFriendRequestsSummaryFetchedResultsController::InternalListEvents final
    : public NQFetchResultsControllerDelegate {
public:
    explicit InternalListEvents(std::weak_ptr<RHInboxFriendRequestsSummaryFetchedResultsController> owner)
        : owner_(std::move(owner)) {}

    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType, std::optional<IndexPath>) override {}
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override {}
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override { follow(); }
    // A reload of the stored list (its view became ready, or it skipped a diff) may have changed
    // its first row just as well.
    void controllerRequestReload(NQBaseFetchedResultsController&) override { follow(); }

private:
    void follow() {
        // The owner may already be gone when the stored list reports, and then nothing happens. No
        // one waits for this refresh, so its completion is empty.
        if (auto owner = owner_.lock()) owner->refreshWithCompletion([](Status) {});
    }

    // Weak because the owner holds this object through `internalEvents_`; a strong pointer back
    // would keep both alive for good.
    std::weak_ptr<RHInboxFriendRequestsSummaryFetchedResultsController> owner_;
};

std::shared_ptr<RHInboxFriendRequestsSummaryFetchedResultsController>
RHInboxFriendRequestsSummaryFetchedResultsController::create() {
    // The constructor is private, so `make_shared` cannot reach it. The shared pointer must exist
    // before the listener is made, which needs a weak pointer to it.
    std::shared_ptr<RHInboxFriendRequestsSummaryFetchedResultsController> list(
        new RHInboxFriendRequestsSummaryFetchedResultsController());
    list->internalFRC_ = NQKVStoreFetchedResultsController::create<RHOInboxFriendRequestsFetchedResultsController>();
    list->internalEvents_ = std::make_shared<InternalListEvents>(list);
    list->internalFRC_->setDelegate(list->internalEvents_);
    return list;
}

void RHInboxFriendRequestsSummaryFetchedResultsController::installAsInboxSummary() {
    // The factory calls `create()` each time it runs, so every list it hands out has its own
    // stored list and listener.
    RHOMultiInboxFetchResultsController::setSummaryListFactory(
        [] { return std::shared_ptr<NQBaseFetchedResultsController>(create()); });
}

NQObjectArray RHInboxFriendRequestsSummaryFetchedResultsController::newestRequestRows() const {
    NQObjectArray rows;
    if (internalFRC_) {
        NQObjectArray pending = internalFRC_->fetchedObjects();
        if (!pending.empty()) rows.push_back(pending.front());
    }
    return rows;
}

void RHInboxFriendRequestsSummaryFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    // Rows that were never set and rows that are set but empty both count as nothing shown.
    const bool shownBefore = currentObjecs() && !currentObjecs()->empty();
    if (!shownBefore && newestRequestRows().empty()) {
        // Nothing before and nothing after: a reload request on its own, outside any batch.
        setCurrentObjecs(NQObjectArray());
        realDeleagte().requestReload();
        completion();
        return;
    }
    NQOneSectionArrayBasedFetchedResultsController::refreshWithCompletion(std::move(completion));
}

void RHInboxFriendRequestsSummaryFetchedResultsController::internalRefreshWithCompletion(Completion<> completion) {
    // The rows are stored before the completion runs, so whatever the completion starts finds them
    // in place.
    setPulledRefreshData(newestRequestRows());
    completion();
}

// Compares only whether there was a row and whether there is one now, not which row it is. A
// request replaced by another is therefore an update at row 0, and so is an unchanged one. The
// update carries the old row, so a delegate that wants the new one must read it from the list.
std::optional<NQObjectArray> RHInboxFriendRequestsSummaryFetchedResultsController::applyDiffsWithOriginalDataRefreshedData(
    const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) {
    const bool before = original && !original->empty();
    const bool after = refreshed && !refreshed->empty();
    auto& proxy = realDeleagte();
    // The list holds at most one row, so the row number is 0 in every event.
    const IndexPath first{section(), 0};
    // Each event names the row it concerns (the row shown for an update or delete, the new one for
    // an insert), so a table can replay the batch.
    if (!before && !after) {
        proxy.requestReload();
    } else if (before && after) {
        proxy.didChangeObject(original->front(), first, NQFetchedResultsChangeType::Update, std::nullopt);
    } else if (before) {
        proxy.didChangeObject(original->front(), first, NQFetchedResultsChangeType::Delete, std::nullopt);
    } else {
        proxy.didChangeObject(refreshed->front(), std::nullopt, NQFetchedResultsChangeType::Insert, first);
    }
    return refreshed;
}

}  // namespace rh

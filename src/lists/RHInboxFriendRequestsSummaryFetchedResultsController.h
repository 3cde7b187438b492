// RHInboxFriendRequestsSummaryFetchedResultsController: the head of the inbox, an array list of at
// most one row, the newest pending follow request of the stored follow-request list
// (internalFRC). It sends no request: a refresh takes the first row of internalFRC and completes at
// once.
//
// Refresh events: none -> one an insert at row 0, one -> one an update at row 0 (the newest request
// may be another one now), one -> none a delete at row 0, none -> none a reload request alone.
// Whenever internalFRC finishes a batch or asks for a reload, this list refreshes itself.
//
// installAsInboxSummary() makes the inbox's two-section list use this list for its first section.
// Main thread only; make with create().
#pragma once

#include <memory>

#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"

namespace rh {

class RHOInboxFriendRequestsFetchedResultsController;

class RHInboxFriendRequestsSummaryFetchedResultsController final : public NQOneSectionArrayBasedFetchedResultsController {
public:
    static std::shared_ptr<RHInboxFriendRequestsSummaryFetchedResultsController> create();
    // Points the inbox's summary seam at create().
    static void installAsInboxSummary();

    const std::shared_ptr<RHOInboxFriendRequestsFetchedResultsController>& internalFRC() const { return internalFRC_; }

    // None before and none now: one reload request, outside a batch; otherwise the array list's
    // refresh with the events below.
    void refreshWithCompletion(Completion<> completion) override;

protected:
    void internalRefreshWithCompletion(Completion<> completion) override;
    std::optional<NQObjectArray> applyDiffsWithOriginalDataRefreshedData(
        const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) override;

private:
    class InternalListEvents;
    RHInboxFriendRequestsSummaryFetchedResultsController() = default;
    // The first row of the stored list, or none.
    NQObjectArray newestRequestRows() const;

    std::shared_ptr<RHOInboxFriendRequestsFetchedResultsController> internalFRC_;
    std::shared_ptr<InternalListEvents> internalEvents_;
};

}  // namespace rh

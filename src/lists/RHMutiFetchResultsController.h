// RHMutiFetchResultsController: several older lists shown as the sections of one list. Child i
// (fetchResultsControllerArray, set by the list kind) is section i. Before each refresh and
// load-more every child it calls gets this list's delegate, this list as its parent (fatherFRC)
// and its index as its section, so the children send their events straight to the shared delegate,
// each in its own section.
//
// Refresh: every child refreshes at once; the completion runs once, after the last child answered,
// with the first error in section order (no error when every child succeeded).
// Load-more: only the last child is paged; when it brings no rows this list's has-more becomes NO
// and the next load-more completes at once with no error. A failed page of the last child hands its
// error on and leaves has-more as it was.
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include <memory>
#include <vector>

#include "lists/RHFetchResultsController.h"

namespace rh {

class RHMutiFetchResultsController : public RHFetchResultsController {
public:
    const std::vector<std::shared_ptr<RHFetchResultsController>>& fetchResultsControllerArray() const {
        return children_;
    }
    // Also gives each child its section and this list as its parent (the list must be owned by a
    // shared_ptr by then for the parent to be known).
    void setFetchResultsControllerArray(std::vector<std::shared_ptr<RHFetchResultsController>> children);
    uint32_t itemsCountBeforeUpdateInLastFRC() const { return itemsCountBeforeUpdateInLastFRC_; }

    std::optional<FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    FetchedResultsController* fetchedResultsController() override { return nullptr; }
    // The first child's rows.
    NQObjectArray fetchedObjects() override;
    // Every child's rows, child after child.
    NQObjectArray fetchedAllObjects();
    // The rows of the child at `section` (none beyond the children).
    NQObjectArray fetchedObjectsInSection(int32_t section) override;
    int32_t fetchedObjectsSection() override { return int32_t(children_.size()); }
    size_t numberOfFetchedObjects() override { return fetchedAllObjects().size(); }
    size_t fetchedObjectsCount() override { return children_.empty() ? 0 : children_.front()->fetchedObjectsCount(); }
    size_t fetchedObjectsCountInSection(int32_t section) override {
        return section < 0 || size_t(section) >= children_.size() ? 0 : children_[size_t(section)]->fetchedObjectsCount();
    }
    NQObject objectAtIndexPath(IndexPath indexPath) override;
    // The first child holding an equal row answers (its first index there, the child's index).
    std::optional<IndexPath> indexPathForObject(const NQObject& object) override;

    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;

private:
    void adopt(RHFetchResultsController& child, size_t index);

    std::vector<std::shared_ptr<RHFetchResultsController>> children_;
    uint32_t itemsCountBeforeUpdateInLastFRC_ = 0;
};

}  // namespace rh

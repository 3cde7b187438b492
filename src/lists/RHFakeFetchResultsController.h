// RHFakeFetchResultsController: a list of the older family whose rows are held in memory and never
// come from a store or a request. Screens that show a fixed set of rows (the find-friends lists)
// put them into `originalData`, or a list kind fills them in its `requestFakeData` hook, which
// runs once when the list is made through create<T>().
//
// Rows: `fetchedObjects` is `originalData`; `objectAtIndexPath` reads the path's row whatever its
// section (a null row past the end); `indexPathForObject` answers (first equal row, section 0) or
// nothing. There is no fetch and no store list.
//
// Refresh and load-more leave the request unset, so the client refuses them with app error 7
// ("Request is not configured") in the completion; nothing reaches the service and the rows stay.
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include <memory>

#include "lists/RHFetchResultsController.h"

namespace rh {

class RHFakeFetchResultsController : public RHFetchResultsController {
public:
    // Makes the list and runs its requestFakeData hook (a hook cannot run from the constructor).
    template <class T = RHFakeFetchResultsController>
    static std::shared_ptr<T> create() {
        auto list = std::make_shared<T>();
        list->requestFakeData();
        return list;
    }

    RHFakeFetchResultsController() = default;

    // Hook: fills or replaces originalData; the base does nothing.
    virtual void requestFakeData() {}

    NQObjectArray& originalData() { return originalData_; }
    const NQObjectArray& originalData() const { return originalData_; }
    void setOriginalData(NQObjectArray rows) { originalData_ = std::move(rows); }

    std::optional<FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    FetchedResultsController* fetchedResultsController() override { return nullptr; }
    NQObjectArray fetchedObjects() override { return originalData_; }
    size_t numberOfFetchedObjects() override { return originalData_.size(); }
    size_t fetchedObjectsCount() override { return originalData_.size(); }
    NQObject objectAtIndexPath(IndexPath indexPath) override;
    std::optional<IndexPath> indexPathForObject(const NQObject& object) override;

private:
    NQObjectArray originalData_;
};

}  // namespace rh

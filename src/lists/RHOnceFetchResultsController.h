// RHOnceFetchResultsController: the in-memory kind of the older list family. Its rows are the
// objects the answers carry (newDataWithReturnedObject: the mapped objects at "result.content" by
// default), kept in `originalData`: a refresh replaces them (one batch: a delete per old row at its
// old position, then an insert per new row), a load-more appends the rows the list does not hold
// yet (itemAlreadExsited, which list kinds override; the base counts every row as held).
//
// The refresh and load-more request hooks install wrappers around the request's success block
// that apply the answer first and then run the replaced block once; list kinds call the base hook
// first and then fill the request. An answer without an array at the key path brings no rows (a
// refresh then empties the list).
//
// Senders: object changes and the refresh's brackets name the multi-section parent when there is
// one, else this list; the brackets of a load-more and of deleteObject name this list.
//
// Synced copies: imageFetchResultsController(source) makes a copy that starts with the source's
// rows; every refresh, load-more and deletion made through the copy is made on the source too
// (its own delegate animates the same batch). Changes made through the source do not reach the copy.
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include <memory>

#include "lists/RHFetchResultsController.h"
#include "platform/mapping/MappingResult.h"

namespace rh {

class RHOnceFetchResultsController : public RHFetchResultsController {
public:
    RHOnceFetchResultsController() = default;

    // A copy of `source` whose syncDelegate is `source`.
    static std::shared_ptr<RHOnceFetchResultsController> imageFetchResultsController(
        const std::shared_ptr<RHOnceFetchResultsController>& source);
    // A new list of the same kind (makeEmptyCopy) holding the same row objects.
    std::shared_ptr<RHOnceFetchResultsController> copy() const;

    NQObjectArray& originalData() { return originalData_; }
    const NQObjectArray& originalData() const { return originalData_; }
    void setOriginalData(NQObjectArray rows) { originalData_ = std::move(rows); }
    // Declared for list kinds; the list itself does not use it.
    NQObjectArray& deletingData() { return deletingData_; }
    // The rows taken out of the last answer.
    const NQObjectArray& neewData() const { return neewData_; }

    std::shared_ptr<RHOnceFetchResultsController> syncDelegate() const { return syncDelegate_.lock(); }
    void setSyncDelegate(std::weak_ptr<RHOnceFetchResultsController> list) { syncDelegate_ = std::move(list); }

    std::optional<FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    FetchedResultsController* fetchedResultsController() override { return nullptr; }
    NQObjectArray fetchedObjects() override { return originalData_; }
    size_t numberOfFetchedObjects() override { return originalData_.size(); }
    size_t fetchedObjectsCount() override { return originalData_.size(); }
    // The row at the path's row (the section is not looked at); null beyond the end.
    NQObject objectAtIndexPath(IndexPath indexPath) override;
    // (first index of an equal row, 0), or nullopt.
    std::optional<IndexPath> indexPathForObject(const NQObject& object) override;

    // The rows an answer carries: the mapped objects at "result.content" (hook).
    virtual NQObjectArray newDataWithReturnedObject(const MappingResult& result);
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

    // A delete event for every row at its position, then no rows.
    void clearOldData();
    // Appends the answer's rows (with removeDuplicate, only those itemAlreadExsited answers NO for),
    // each with an insert event at the row it gets.
    void fillNewData(const MappingResult& result, bool removeDuplicate);
    // The load-more's duplicate test (hook): the base counts every row as held.
    virtual bool itemAlreadExsited(const NQObject& object) { return true; }
    // Removes the held row equal to `object` at its first index (one batch with one delete), then
    // deletes it from syncDelegate. Nothing happens when the row is not held.
    virtual void deleteObject(const NQObject& object);

protected:
    // A fresh list of this kind carrying its request parameters, without rows; kinds override it.
    virtual std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const;
    // Steps of the wrappers, also run on the sync list.
    void applyRefreshAnswer(const MappingResult& result);
    void applyLoadMoreAnswer(const MappingResult& result);

private:
    NQObjectArray originalData_;
    NQObjectArray deletingData_;
    NQObjectArray neewData_;
    std::weak_ptr<RHOnceFetchResultsController> syncDelegate_;
};

}  // namespace rh

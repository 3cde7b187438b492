/*
 * Keeps rows in memory and turns server answers into batches of delete and insert events for the
 * delegate. The configure hooks wrap the request's success block, so an answer reaches
 * applyRefreshAnswer or applyLoadMoreAnswer first, then the synced list, then the block that was
 * there before. A refresh runs clearOldData and then fillNewData; a load-more runs fillNewData
 * with the duplicate test. Event positions and originalData_ must stay in step, so positions are
 * taken from the array itself.
 */
#include "lists/RHOnceFetchResultsController.h"

#include <algorithm>

#include "api/RHRequest.h"

namespace rh {

std::shared_ptr<RHOnceFetchResultsController> RHOnceFetchResultsController::imageFetchResultsController(
    const std::shared_ptr<RHOnceFetchResultsController>& source) {
    if (!source) return nullptr;
    auto image = source->copy();
    // The link is held weakly, so the copy does not keep its source alive; once the source is
    // gone, changes stay with the copy.
    image->setSyncDelegate(source);
    return image;
}

std::shared_ptr<RHOnceFetchResultsController> RHOnceFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHOnceFetchResultsController>();
}

std::shared_ptr<RHOnceFetchResultsController> RHOnceFetchResultsController::copy() const {
    // Virtual, so a list kind gets its own type and parameters. Only the rows are added here; the
    // delegate and the sync link are not carried over.
    auto made = makeEmptyCopy();
    made->originalData_ = originalData_;
    return made;
}

NQObject RHOnceFetchResultsController::objectAtIndexPath(IndexPath indexPath) {
    if (indexPath.row >= originalData_.size()) return NQObject();
    return originalData_[indexPath.row];
}

std::optional<IndexPath> RHOnceFetchResultsController::indexPathForObject(const NQObject& object) {
    auto found = std::find(originalData_.begin(), originalData_.end(), object);
    if (found == originalData_.end()) return std::nullopt;
    return IndexPath{0, size_t(found - originalData_.begin())};
}

NQObjectArray RHOnceFetchResultsController::newDataWithReturnedObject(const MappingResult& result) {
    NQObjectArray rows;
    for (const MappedObject& object : result.objectsForKeyPath("result.content")) {
        if (object) rows.emplace_back(object);
    }
    return rows;
}

void RHOnceFetchResultsController::clearOldData() {
    // One run: every row at its old place.
    if (auto d = delegate(); d && !originalData_.empty())
        d->controllerDidChangeObjects(eventSender(), {NQFetchedResultsChangeType::Delete, section(), 0,
                                                      originalData_.size(), originalData_.data()});
    // Emptied after the event, because the event points into this array: three rows are reported
    // as a run of 3 from row 0 while they still exist.
    originalData_.clear();
}

void RHOnceFetchResultsController::fillNewData(const MappingResult& result, bool removeDuplicate) {
    neewData_ = newDataWithReturnedObject(result);
    auto d = delegate();
    if (!removeDuplicate) {
        // Every row is appended: one run of inserts.
        const size_t first = originalData_.size();
        // Appended before the event, since the insert may move the storage and the event's pointer
        // has to name the rows in their final place. With 20 rows held and 5 new ones, the run is
        // 5 rows from row 20.
        originalData_.insert(originalData_.end(), neewData_.begin(), neewData_.end());
        if (d && !neewData_.empty())
            d->controllerDidChangeObjects(eventSender(), {NQFetchedResultsChangeType::Insert, section(), first,
                                                          neewData_.size(), originalData_.data() + first});
        return;
    }
    // A kept row is stored before the next one is tested, so an itemAlreadExsited that looks in
    // originalData_ also catches a repeat inside one answer. The event goes out before the row is
    // stored, so size() is the row it will get.
    for (const NQObject& object : neewData_) {
        if (removeDuplicate && itemAlreadExsited(object)) continue;
        if (d) {
            d->controllerDidChangeObject(eventSender(), object, std::nullopt, NQFetchedResultsChangeType::Insert,
                                         IndexPath{section(), originalData_.size()});
        }
        originalData_.push_back(object);
    }
}

void RHOnceFetchResultsController::applyRefreshAnswer(const MappingResult& result) {
    if (auto d = delegate()) d->controllerWillChangeContent(eventSender());
    clearOldData();
    fillNewData(result, false);
    if (auto d = delegate()) d->controllerDidChangeContent(eventSender());
}

void RHOnceFetchResultsController::applyLoadMoreAnswer(const MappingResult& result) {
    if (auto d = delegate()) d->controllerWillChangeContent(*this);
    fillNewData(result, true);
    if (auto d = delegate()) d->controllerDidChangeContent(*this);
}

void RHOnceFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    std::weak_ptr<RHOnceFetchResultsController> weak =
        std::static_pointer_cast<RHOnceFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (auto self = weak.lock()) {
            self->applyRefreshAnswer(result);
            // Calls the step itself, not the source's own wrapper, so an answer travels one link
            // and no further, even if the source has a sync list too.
            if (auto sync = self->syncDelegate()) sync->applyRefreshAnswer(result);
        }
        if (replaced) replaced(result);
    });
}

void RHOnceFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    std::weak_ptr<RHOnceFetchResultsController> weak =
        std::static_pointer_cast<RHOnceFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (auto self = weak.lock()) {
            self->applyLoadMoreAnswer(result);
            if (auto sync = self->syncDelegate()) sync->applyLoadMoreAnswer(result);
        }
        if (replaced) replaced(result);
    });
}

void RHOnceFetchResultsController::deleteObject(const NQObject& object) {
    auto found = std::find(originalData_.begin(), originalData_.end(), object);
    if (found == originalData_.end()) return;
    const size_t index = size_t(found - originalData_.begin());
    const NQObject row = *found;
    auto d = delegate();
    if (d) d->controllerWillChangeContent(*this);
    if (d) {
        d->controllerDidChangeObject(eventSender(), row, IndexPath{section(), index},
                                     NQFetchedResultsChangeType::Delete, std::nullopt);
    }
    // Exactly the row the event names goes; another copy of an equal row stays.
    if (index < originalData_.size()) originalData_.erase(originalData_.begin() + std::ptrdiff_t(index));
    if (d) d->controllerDidChangeContent(*this);
    // Unlike an answer, a deletion follows the chain: the sync list runs its own deleteObject and
    // passes it on to its own link.
    if (auto sync = syncDelegate()) sync->deleteObject(object);
}

}  // namespace rh

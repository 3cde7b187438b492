/*
 * Sends one page of a paged list as an RHRequest and hands the outcome to the given answer
 * callback as rows or an error. sendPageRequest builds the request, lets the configure hook for
 * the page kind fill it, and enqueues it on legacyClient(). On success the result goes through the
 * matching dataFromReturned hook; both hooks default to rowsOfMappingResult.
 */
#include "lists/RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController.h"

namespace rh {

NQObjectArray RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::rowsOfMappingResult(
    const MappingResult& result) {
    NQObjectArray rows;
    const auto& objects = result.objectsForKeyPath(kRowsKeyPath);
    rows.reserve(objects.size());
    for (const MappedObject& object : objects) {
        if (!object.isNull()) rows.emplace_back(object);
    }
    return rows;
}

NQObjectArray RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedRefreshObject(
    const MappingResult& result) {
    return rowsOfMappingResult(result);
}

NQObjectArray RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedLoadMoreObject(
    const MappingResult& result) {
    return rowsOfMappingResult(result);
}

void RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::sendPageRequest(
    PageKind kind, const std::string& requestID, PageAnswer answer) {
    // The blocks own the request through this cell, which keeps it alive while it is under way.
    // That is a reference cycle, so both blocks reset the cell first; a new way to finish must do
    // so too, or the request leaks.
    auto holder = std::make_shared<std::shared_ptr<RHRequest>>();
    // Weak: the answer holds the list until it has run.
    std::weak_ptr<RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController> weakSelf =
        std::static_pointer_cast<RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController>(
            shared_from_this());
    auto request = RHRequest::requestWithSuccessBlock(
        [weakSelf, kind, holder, answer](const MappingResult& result) {
            holder->reset();
            auto self = weakSelf.lock();
            // The callback is answered even when the list is gone, with a cancelled error.
            if (!self) return answer(Error::cancelled());
            answer(kind == PageKind::Refresh ? self->dataFromReturnedRefreshObject(result)
                                             : self->dataFromReturnedLoadMoreObject(result));
        },
        [holder, answer](const Error& error) {
            holder->reset();
            answer(error);
        });
    *holder = request;
    request->setUserinfo(Value(requestID));
    ongoingLegacyRequest_ = request;
    if (kind == PageKind::Refresh) {
        configureRefreshServerRequest(*request);
    } else {
        configureLoadMoreServerRequest(*request);
    }
    legacyClient()->enqueueRequest(request);
}

}  // namespace rh

/*
 * Reads rows straight from an answer's raw value tree and supplies the client and request type
 * that the paged base class sends its pages with.
 */
#include "lists/RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"

namespace rh {

RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::
    RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController() {
    NQObject::registerNewerPipelineModels();
}

std::shared_ptr<NQClient> RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::client() const {
    return RHOClient::socialClient();
}

std::shared_ptr<NQRequest> RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::makeRequest(
    NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const {
    return RHORequest::requestWithSuccessBlock(std::move(success), std::move(failure));
}

NQObjectArray RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::rowsOfAnswer(const Value& answer) {
    NQObjectArray rows;
    // A missing or non-array content gives null here and so an empty result, not an error.
    const Value::Array* content = answer["result"]["content"].ifArray();
    if (!content) return rows;
    rows.reserve(content->size());
    for (const Value& element : *content) {
        // Null elements leave no gap: an array of a, null, b gives two rows, at 0 and 1.
        NQObject row(element);
        if (!row.isNull()) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace rh

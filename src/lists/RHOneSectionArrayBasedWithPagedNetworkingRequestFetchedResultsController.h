// RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController: the paged request list on
// the newer own-API client (RHOClient::socialClient(), RHORequest). The rows of an answer, for
// refresh and load-more alike, are the elements of its "result"."content" array (none when there is
// no such array); references to the newer data layer's models become model rows. Main thread only;
// owned by a shared_ptr.
#pragma once

#include "api/RHOClient.h"
#include "api/RHORequest.h"
#include "lists/NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"

namespace rh {

class RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController
    : public NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController {
public:
    RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController();

    std::shared_ptr<NQClient> client() const override;
    std::shared_ptr<NQRequest> makeRequest(NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const override;
    NQObjectArray dataFromReturnedRefreshObject(const Value& result) override { return rowsOfAnswer(result); }
    NQObjectArray dataFromReturnedLoadMoreObject(const Value& result) override { return rowsOfAnswer(result); }

    // The elements of "result"."content" as rows (null elements left out).
    static NQObjectArray rowsOfAnswer(const Value& answer);
};

}  // namespace rh

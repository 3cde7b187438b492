// RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController: the paged request
// list on the older pipeline. Pages are RHRequests sent through the older own-API client
// (RHClient::socialClient()); the rows of an answer, for refresh and load-more alike, are the
// objects its mapping produced at the key path "result.content" (none when the answer has no
// such entry). Concrete lists fill the requests (path, parameters, page, response descriptors) in
// the two configure hooks. Main thread only; owned by a shared_ptr.
#pragma once

#include <memory>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "lists/NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"

namespace rh {

class RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController
    : public NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController {
public:
    static constexpr const char* kRowsKeyPath = "result.content";

    using NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::configureLoadMoreServerRequest;
    using NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::configureRefreshServerRequest;
    using NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::dataFromReturnedLoadMoreObject;
    using NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::dataFromReturnedRefreshObject;

    // The older pipeline's hooks.
    virtual std::shared_ptr<RHClient> legacyClient() const { return RHClient::socialClient(); }
    virtual void configureRefreshServerRequest(RHRequest& request) {}
    virtual void configureLoadMoreServerRequest(RHRequest& request) {}
    virtual NQObjectArray dataFromReturnedRefreshObject(const MappingResult& result);
    virtual NQObjectArray dataFromReturnedLoadMoreObject(const MappingResult& result);
    // The request sent last.
    const std::shared_ptr<RHRequest>& ongoingLegacyRequest() const { return ongoingLegacyRequest_; }

    // The mapped objects at "result.content" as rows.
    static NQObjectArray rowsOfMappingResult(const MappingResult& result);

protected:
    void sendPageRequest(PageKind kind, const std::string& requestID, PageAnswer answer) override;

private:
    std::shared_ptr<RHRequest> ongoingLegacyRequest_;
};

}  // namespace rh

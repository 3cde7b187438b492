// NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController: the array list whose rows
// come from the service one page per request. Refresh asks for the first page and replaces the
// rows; load-more asks for the next page and merges it in by item identity.
//
// Every request gets a fresh unique id (makeUuid(), also put into the request's `userinfo`); only
// the answer of the request sent last is used. An answer to a request that is no longer the newest
// (a later refresh or load-more was sent) changes no row and not the has-more flag, and its
// caller's completion runs once with Error::cancelled(), so callers waiting on it (a stack of
// lists, a refresh spinner) always hear back.
//
// The has-more flag: YES after construction, after every accepted refresh and after every accepted
// failure; an accepted load-more that brought no row makes it NO. A failed refresh of the newest
// request empties the list (the array list's rule) and leaves has-more YES.
//
// This class sends the newer pipeline's NQRequest through `client()` (NQClient's shared instance
// unless overridden); RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController
// binds the older pipeline and RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController
// the newer own-API client. Another binding overrides sendPageRequest.
//
// Must be owned by a shared_ptr: the request's blocks hold the list until they have run.
// Main thread only (the clients answer on the main queue).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/NQClient.h"
#include "api/NQRequest.h"
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"

namespace rh {

class NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController
    : public NQOneSectionArrayBasedFetchedResultsController {
public:
    static constexpr size_t kDefaultPageSize = 20;

    NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController() = default;

    // The pages the shown rows fill: ceil(rows / pageSize), and 1 for no rows.
    size_t currentPage() const;
    virtual size_t pageSize() const { return kDefaultPageSize; }
    bool hasMore() const override { return hasMore_; }
    // The id of the request sent last ("" before any).
    const std::string& expectedRequestID() const { return expectedRequestID_; }
    // YES when a load-more brought at least one row.
    virtual bool hasMoreWithPulledMoreData(const NQObjectArray& rows) const { return !rows.empty(); }

    // The newer pipeline's hooks of this class.
    virtual std::shared_ptr<NQClient> client() const;
    // The request class's factory (NQRequest's by default).
    virtual std::shared_ptr<NQRequest> makeRequest(NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const;
    virtual void configureRefreshServerRequest(NQRequest& request) {}
    virtual void configureLoadMoreServerRequest(NQRequest& request) {}
    // The rows of an answer; no rows by default (each binding says where its rows are).
    virtual NQObjectArray dataFromReturnedRefreshObject(const Value& result) { return {}; }
    virtual NQObjectArray dataFromReturnedLoadMoreObject(const Value& result) { return {}; }
    // The request sent last through this class's own sendPageRequest.
    const std::shared_ptr<NQRequest>& ongoingRequest() const { return ongoingRequest_; }

protected:
    enum class PageKind { Refresh, LoadMore };
    // What a page request answers: its rows, or its error.
    using PageAnswer = std::function<void(Result<NQObjectArray>)>;

    void internalRefreshWithCompletion(Completion<> completion) override;
    void internalLoadMoreWithCompletion(Completion<> completion) override;

    // Makes, tags (userinfo = requestID), configures and sends one page request; calls `answer`
    // once, on the main thread, with the page's rows or the request's error.
    virtual void sendPageRequest(PageKind kind, const std::string& requestID, PageAnswer answer);

private:
    void sendPage(PageKind kind, Completion<> completion);

    std::string expectedRequestID_;
    bool hasMore_ = true;
    std::shared_ptr<NQRequest> ongoingRequest_;
};

}  // namespace rh

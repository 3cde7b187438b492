/*
 * Fetches the array list's rows page by page and lets only the newest request change them.
 * sendPage stamps a fresh id and wraps the caller's completion, and sendPageRequest builds the
 * request and sends it. The answer comes back through the wrapper, which checks the id, updates
 * the has-more flag, stores the pulled rows and then completes into the base class, which shows
 * them. Refresh and load-more share one expected id, so each supersedes the other.
 */
#include "lists/NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"

#include <cmath>

#include "platform/base/Uuid.h"
#include "platform/dispatch/ThreadCheck.h"

namespace rh {

size_t NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::currentPage() const {
    const size_t rows = numberOfObjectsInSection(0);
    const size_t size = pageSize();
    // Without this a page size of 0 would divide by zero, and the result could not be converted to
    // size_t.
    if (size == 0) return 1;
    // Dividing as doubles keeps the fraction for ceil: with 20 per page, 40 rows give 2 and 41
    // rows give 2.05, so 3.
    const auto pages = size_t(std::ceil(double(rows) / double(size)));
    return pages == 0 ? 1 : pages;
}

std::shared_ptr<NQClient> NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::client() const {
    return NQClient::sharedInstance<NQClient>();
}

std::shared_ptr<NQRequest> NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::makeRequest(
    NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const {
    return NQRequest::requestWithSuccessBlock(std::move(success), std::move(failure));
}

void NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::internalRefreshWithCompletion(
    Completion<> completion) {
    sendPage(PageKind::Refresh, std::move(completion));
}

void NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::internalLoadMoreWithCompletion(
    Completion<> completion) {
    sendPage(PageKind::LoadMore, std::move(completion));
}

void NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::sendPage(PageKind kind,
                                                                                        Completion<> completion) {
    RH_DCHECK_MAIN_THREAD();
    // Set before sending, so from here on the answer of any earlier request fails the id check.
    expectedRequestID_ = makeUuid();
    // The answer's state holds the list strongly until the request has answered, then lets go,
    // so the list and its last request (ongoingRequest) do not keep each other alive.
    struct AnswerState {
        std::shared_ptr<NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController> list;
        Completion<> completion;
    };
    auto state = std::make_shared<AnswerState>();
    // Needs a shared_ptr that already owns the list, so no page can be requested from a
    // constructor.
    state->list = std::static_pointer_cast<NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController>(
        shared_from_this());
    state->completion = std::move(completion);
    const std::string id = expectedRequestID_;
    // The function object may be copied, and both request blocks hold one, so the list and the
    // completion sit in shared state: emptying it once empties it for every copy. The id is
    // captured by value because the member changes with the next request.
    sendPageRequest(kind, id, [state, kind, id](Result<NQObjectArray> answer) {
        // The local pointer keeps the list alive until this block ends, even if the completion
        // drops the last outside owner.
        auto self = std::move(state->list);
        Completion<> pending = std::move(state->completion);
        if (!self) return;  // answered already
        // Tested before the error and the rows, so neither a late failure nor a late page can
        // touch the has-more flag or the pulled rows.
        if (id != self->expectedRequestID_) {
            // Superseded: a newer request owns the rows now.
            pending(Error::cancelled());
            return;
        }
        if (!answer.ok()) {
            // The pulled rows stay unset, and the base class sees that as an empty delivery. The
            // flag goes back to true so that a failed load-more can be tried again.
            self->hasMore_ = true;
            pending(answer.error());
            return;
        }
        if (kind == PageKind::Refresh) {
            self->hasMore_ = true;
            self->setPulledRefreshData(std::move(answer).value());
        } else {
            // Read before the rows are moved out below. This branch only ever clears the flag; a
            // refresh or a failure sets it again.
            if (!self->hasMoreWithPulledMoreData(*answer)) self->hasMore_ = false;
            self->setPulledMoreData(std::move(answer).value());
        }
        // Runs last because the base class reads the pulled rows inside this completion.
        pending();
    });
}

void NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::sendPageRequest(PageKind kind,
                                                                                               const std::string& requestID,
                                                                                               PageAnswer answer) {
    // The request reaches its blocks through this holder, which the blocks empty, so the request
    // does not hold itself.
    auto holder = std::make_shared<std::shared_ptr<NQRequest>>();
    // Weak: the answer holds the list until it has run.
    std::weak_ptr<NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController> weakSelf =
        std::static_pointer_cast<NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController>(
            shared_from_this());
    auto request = makeRequest(
        [weakSelf, kind, holder, answer](const Value& result) {
            holder->reset();
            auto self = weakSelf.lock();
            // The list is needed to extract the rows, so if it is gone the answer is a
            // cancellation and the completion is still called.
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
    // This replaces the reference to the previous request but does not cancel it; its answer is
    // discarded later by the id check in sendPage.
    ongoingRequest_ = request;
    if (kind == PageKind::Refresh) {
        configureRefreshServerRequest(*request);
    } else {
        configureLoadMoreServerRequest(*request);
    }
    // Enqueued last, once the holder, the id and the kind's configuration are in place, since the
    // answer may come at any time after this.
    client()->enqueueRequest(request);
}

}  // namespace rh

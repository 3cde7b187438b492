/*
 * Turns a refresh or load-more into one request, one parse and one synchronous store. pullAndStore
 * empties the pulled rows and calls internalPull, which tags the request with a fresh id and parks
 * the parsed rows in pulledRefreshData_ or pulledMoreData_; its completion then writes them
 * through storeRows before the caller hears of success. Both kinds share expectedRequestID_, so a
 * load-more started during a refresh supersedes that refresh, and the reverse. The second class
 * swaps in its own client, request type and answer parsing, and takes the database and both
 * connections from one cached manager.
 */
#include "lists/NQKVStoreNetworkingFetchedResultsController.h"

#include "api/RHOClient.h"
#include "api/RHORequest.h"
#include "lists/RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/ThreadCheck.h"

namespace rh {

std::shared_ptr<NQClient> NQKVStoreNetworkingFetchedResultsController::client() const {
    return NQClient::sharedInstance<NQClient>();
}

std::shared_ptr<NQRequest> NQKVStoreNetworkingFetchedResultsController::makeRequest(
    NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const {
    return NQRequest::requestWithSuccessBlock(std::move(success), std::move(failure));
}

std::shared_ptr<KVViewMappings> NQKVStoreNetworkingFetchedResultsController::viewMappings() const {
    return std::make_shared<KVViewMappings>(groups(), viewKey());
}

void NQKVStoreNetworkingFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    pullAndStore(PullKind::Refresh, std::move(completion));
}

void NQKVStoreNetworkingFetchedResultsController::loadMoreWithCompletion(Completion<> completion) {
    pullAndStore(PullKind::LoadMore, std::move(completion));
}

// The pulled rows are emptied before the request goes out, so a fetch that fails leaves no rows of
// an earlier pull behind. The completion holds the list through self, so the list outlives its
// owner's release until the answer has been dealt with.
void NQKVStoreNetworkingFetchedResultsController::pullAndStore(PullKind kind, Completion<> completion) {
    RH_DCHECK_MAIN_THREAD();
    (kind == PullKind::Refresh ? pulledRefreshData_ : pulledMoreData_).clear();
    auto self = std::static_pointer_cast<NQKVStoreNetworkingFetchedResultsController>(shared_from_this());
    internalPull(kind, [self, kind, completion = std::move(completion)](Status pulled) mutable {
        // Covers a failed fetch, an unreadable answer and a superseded request alike: returning
        // here keeps all three away from the store and from the clearing of old rows.
        if (!pulled.ok()) return completion(pulled.error());
        const bool refresh = kind == PullKind::Refresh;
        // The clear flag needs both a refresh and the hook's YES; a load-more passes false
        // whatever the hook says, since it adds to the rows already stored.
        Status stored = self->storeRows(self->collectionKey(), refresh ? self->pulledRefreshData_ : self->pulledMoreData_,
                                        refresh && self->shouldClearPreviousDataOnRefresh(),
                                        [&](const NQObject& row) { return self->identifierKeyForObject(row); });
        if (!stored.ok()) return completion(stored.error());
        // Only once the rows are stored: an answer that could not be written leaves the old rows
        // and does not hold the next refresh back.
        if (refresh) self->didAcceptRefreshAnswer();
        completion();
    });
}

// Works out whether an answer still counts by comparing ids. If request A is pending when B
// starts, expectedRequestID_ becomes B's id; A's blocks still carry A's id, so A's answer ends in
// Error::cancelled() while B's is handled.
void NQKVStoreNetworkingFetchedResultsController::internalPull(PullKind kind, Completion<> done) {
    expectedRequestID_ = makeUuid();
    // A copy for the blocks to capture, because the member is overwritten by the next pull.
    const std::string id = expectedRequestID_;
    // The request reaches its blocks through this holder, which the blocks empty, so the request
    // does not hold itself; the blocks hold the list until one of them has run.
    auto holder = std::make_shared<std::shared_ptr<NQRequest>>();
    auto self = std::static_pointer_cast<NQKVStoreNetworkingFetchedResultsController>(shared_from_this());
    // Shared because the success and failure blocks each hold a copy of `answered`, yet there is a
    // single completion to move out.
    auto pending = std::make_shared<Completion<>>(std::move(done));
    auto answered = [holder, pending, self, id](auto&& handle) {
        holder->reset();
        Completion<> completion = std::move(*pending);
        auto list = self;
        // Tested before `handle` runs, so a late answer can touch neither hasMore_ nor the pulled
        // rows of the newer request.
        if (id != list->expectedRequestID_) return completion(Error::cancelled());
        handle(*list, completion);
    };
    // Kept as a named block because it has two uses: the request's failure block and the direct
    // call when there is no client.
    NQRequest::FailureBlock failed = [answered](const Error& error) {
        answered([&](NQKVStoreNetworkingFetchedResultsController& list, Completion<>& completion) {
            list.hasMore_ = true;
            completion(error);
        });
    };
    auto request = makeRequest(
        [answered, kind](const Value& answer) {
            answered([&](NQKVStoreNetworkingFetchedResultsController& list, Completion<>& completion) {
                auto rows = kind == PullKind::Refresh ? list.dataFromReturnedRefreshObject(answer)
                                                      : list.dataFromReturnedLoadMoreObject(answer);
                // The request itself succeeded here, but an unreadable answer takes the failure
                // path: has-more goes back to YES and the pulled rows stay empty.
                if (!rows.ok()) {
                    list.hasMore_ = true;
                    return completion(rows.error());
                }
                if (kind == PullKind::Refresh) {
                    // Set even when the refresh brought no rows; only a load-more can turn it off.
                    list.hasMore_ = true;
                    list.pulledRefreshData_ = std::move(rows).value();
                } else {
                    // The rows are examined before the next line moves them away. An answer with
                    // rows leaves hasMore_ as it was instead of setting it to YES.
                    if (!list.hasMoreWithPulledMoreData(*rows)) list.hasMore_ = false;
                    list.pulledMoreData_ = std::move(rows).value();
                }
                completion();
            });
        },
        failed);
    *holder = request;
    // The staleness test uses the captured id, not this field, so a configure hook that changes
    // the userinfo does not affect it.
    request->setUserinfo(Value(id));
    if (kind == PullKind::Refresh) {
        configureRefreshServerRequest(*request);
    } else {
        configureLoadMoreServerRequest(*request);
    }
    auto sender = client();
    if (!sender) {
        // Nothing was sent, so the caller is answered before this method returns, with
        // Error::cancelled() and has-more YES.
        failed(Error::cancelled());
        return;
    }
    sender->enqueueRequest(request);
}

// --- the app's form

RHKVStoreNetworkingFetchedResultsController::RHKVStoreNetworkingFetchedResultsController() {
    // Must happen before answers are turned into rows: a Value reference to an unregistered model
    // type stays a Value row and is not compared by the model's fields.
    NQObject::registerNewerPipelineModels();
}

std::shared_ptr<NQClient> RHKVStoreNetworkingFetchedResultsController::client() const {
    // Only a weak reference is kept, so the list does not keep a set client alive; once that
    // client is gone, requests go to the social client.
    if (auto set = client_.lock()) return set;
    return RHOClient::socialClient();
}

std::shared_ptr<NQRequest> RHKVStoreNetworkingFetchedResultsController::makeRequest(
    NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const {
    return RHORequest::requestWithSuccessBlock(std::move(success), std::move(failure));
}

Result<NQObjectArray> RHKVStoreNetworkingFetchedResultsController::dataFromReturnedRefreshObject(const Value& answer) {
    return RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::rowsOfAnswer(answer);
}

Result<NQObjectArray> RHKVStoreNetworkingFetchedResultsController::dataFromReturnedLoadMoreObject(const Value& answer) {
    return RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::rowsOfAnswer(answer);
}

std::shared_ptr<RHOKVStoreManager> RHKVStoreNetworkingFetchedResultsController::storeManager() const {
    // The first manager found is kept for the life of the list, so reads and writes stay on one
    // database. A null result is not remembered: the next call asks again, and until then the
    // database and connection getters answer nullptr.
    if (!manager_) manager_ = RHOKVStoreManager::userInstance();
    return manager_;
}

std::shared_ptr<KVDatabase> RHKVStoreNetworkingFetchedResultsController::database() const {
    auto m = storeManager();
    return m ? m->database() : nullptr;
}

std::shared_ptr<KVConnection> RHKVStoreNetworkingFetchedResultsController::databaseUIReadonlyConnection() const {
    auto m = storeManager();
    return m ? m->uiReadonlyConnection() : nullptr;
}

std::shared_ptr<KVConnection> RHKVStoreNetworkingFetchedResultsController::databaseBgReadwriteConnection() const {
    auto m = storeManager();
    return m ? m->bgReadwriteConnection() : nullptr;
}

}  // namespace rh

// The networked key-value lists: a key-value view list that fills its own collection from the
// service. Refresh and load-more each send one request; the rows of an accepted answer are written
// into `collectionKey()` under `identifierKeyForObject(row)` (replacing what is stored under that
// key) in one synchronous read-write transaction, then the completion runs; the rows reach the
// screen through the view with the database's next update notification.
//
// Every request gets a fresh unique id (also its `userinfo`); only the newest request's answer is
// used. A superseded answer stores nothing, changes no flag, and completes its caller with
// Error::cancelled(), so a stack of lists never waits for ever. A failure of the newest request
// passes the client's error and stores nothing (has-more YES). `hasMore`: YES at creation, after
// every accepted refresh and failure; NO after an accepted load-more without rows.
//
// NQKVStoreNetworkingFetchedResultsController sends NQRequest through the newer pipeline's shared
// client; RHKVStoreNetworkingFetchedResultsController sends RHORequest through the own-API client
// (or `setClient`) and lives in the signed-in user's database. Rows of the latter are the answer's
// "result"."content" (none when it is missing).
//
// Main thread only; must be owned by a shared_ptr (create<T>()).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/NQClient.h"
#include "api/NQRequest.h"
#include "lists/NQKVStoreFetchedResultsController.h"
#include "store/RHOKVStoreManager.h"

namespace rh {

class NQKVStoreNetworkingFetchedResultsController : public NQKVStoreFetchedResultsController {
public:
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    bool hasMore() const override { return hasMore_; }

    const std::string& expectedRequestID() const { return expectedRequestID_; }
    const NQObjectArray& pulledRefreshData() const { return pulledRefreshData_; }
    const NQObjectArray& pulledMoreData() const { return pulledMoreData_; }

    // Hooks.
    virtual std::shared_ptr<NQClient> client() const;
    virtual std::shared_ptr<NQRequest> makeRequest(NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const;
    virtual void configureRefreshServerRequest(NQRequest& request) {}
    virtual void configureLoadMoreServerRequest(NQRequest& request) {}
    // The rows of an answer, or an error when the answer cannot be read (then it counts as a
    // failed fetch: nothing stored). No rows by default.
    virtual Result<NQObjectArray> dataFromReturnedRefreshObject(const Value& answer) { return NQObjectArray{}; }
    virtual Result<NQObjectArray> dataFromReturnedLoadMoreObject(const Value& answer) { return NQObjectArray{}; }
    virtual bool hasMoreWithPulledMoreData(const NQObjectArray& rows) const { return !rows.empty(); }
    // YES: an accepted refresh first empties the collection (in the same transaction as the store).
    virtual bool shouldClearPreviousDataOnRefresh() const { return false; }
    virtual std::string collectionKey() const { return {}; }
    virtual std::string identifierKeyForObject(const NQObject& row) const { return {}; }
    virtual std::vector<std::string> groups() const { return {"all"}; }
    // Mappings of groups() for viewKey().
    std::shared_ptr<KVViewMappings> viewMappings() const override;

protected:
    enum class PullKind { Refresh, LoadMore };
    // Sends one request of the kind; `done` runs once with the answer's rows (stored in the pulled
    // data), Error::cancelled() when superseded, or the request's error.
    virtual void internalPull(PullKind kind, Completion<> done);
    // Runs once an accepted refresh answer's rows are stored (charts set reload times); not after a
    // failed write.
    virtual void didAcceptRefreshAnswer() {}

private:
    void pullAndStore(PullKind kind, Completion<> completion);

    bool hasMore_ = true;
    std::string expectedRequestID_;
    NQObjectArray pulledRefreshData_;
    NQObjectArray pulledMoreData_;
};

class RHKVStoreNetworkingFetchedResultsController : public NQKVStoreNetworkingFetchedResultsController {
public:
    RHKVStoreNetworkingFetchedResultsController();

    void setClient(std::weak_ptr<NQClient> client) { client_ = std::move(client); }
    std::shared_ptr<NQClient> client() const override;
    std::shared_ptr<NQRequest> makeRequest(NQRequest::SuccessBlock success, NQRequest::FailureBlock failure) const override;
    Result<NQObjectArray> dataFromReturnedRefreshObject(const Value& answer) override;
    Result<NQObjectArray> dataFromReturnedLoadMoreObject(const Value& answer) override;

    // The signed-in user's database (RHOKVStoreManager::userInstance), taken once.
    virtual std::shared_ptr<RHOKVStoreManager> storeManager() const;
    std::shared_ptr<KVDatabase> database() const override;
    std::shared_ptr<KVConnection> databaseUIReadonlyConnection() const override;
    std::shared_ptr<KVConnection> databaseBgReadwriteConnection() const override;

private:
    std::weak_ptr<NQClient> client_;
    mutable std::shared_ptr<RHOKVStoreManager> manager_;
};

}  // namespace rh

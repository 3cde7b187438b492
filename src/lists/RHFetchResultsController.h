// The older list family's core.
//
// RHFetchResultsController: a paged list whose rows are the result of one fetch over an entity store.
// It never edits its rows itself: to refresh or load more it makes an older request (RHRequest),
// lets the list kind fill it (configureRefreshServerRequest / configureLoadMoreServerRequest) and
// sends it through an older client (RHClient); the client maps the answer into the store, the
// store's change tracking updates the fetch, and the fetch's row changes reach the list's delegate.
// List kinds supply the fetch (coredataFetchRequest), the store context (coredataContext) and the
// requests.
//
// Hook contract: a request hook fills the request through a builder (path, method, parameters,
// response mappings). A hook that must act on the answer replaces the request's success block with
// one of its own that does its work and calls the replaced block exactly once.
//
// Has-more: YES after construction, after every refresh (successful or not) and after a failed
// load-more; NO after a successful load-more that left the row count as it was, after which a
// load-more completes at once with no error and sends nothing.
//
// Events: the fetch's will-change, object changes and did-change are forwarded to the delegate with
// this list as the controller; a move whose old and new paths are equal is dropped; the new path's
// section is the list's `section` (its place inside a multi-section parent).
//
// Ownership: lists are owned by a shared_ptr (the request blocks hold them weakly); the delegate,
// the client and the parent are held weakly. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lists/NQBaseFetchedResultsController.h"
#include "lists/NQObject.h"
#include "lists/RHOlderPaging.h"
#include "platform/base/Completion.h"
#include "platform/entity/FetchedResultsController.h"

namespace rh {

class RHClient;
class RHRequest;
class RHFetchResultsController;

// The receiver of an older list's change events (a list screen). Deletes name the path before the
// batch, inserts the path after it; a batch is bracketed by will-change and did-change. A run of
// row events (NQRowChangeRun, as in the newer contract) comes through controllerDidChangeObjects,
// which by default hands it on one event at a time.
class RHFetchResultsControllerDelegate {
public:
    virtual ~RHFetchResultsControllerDelegate() = default;
    virtual void controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                           std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                           std::optional<IndexPath> newIndexPath) = 0;
    virtual void controllerDidChangeObjects(RHFetchResultsController& controller, const NQRowChangeRun& run);
    virtual void controllerWillChangeContent(RHFetchResultsController& controller) = 0;
    virtual void controllerDidChangeContent(RHFetchResultsController& controller) = 0;
};

class RHFetchResultsController : public std::enable_shared_from_this<RHFetchResultsController>,
                                 private FetchedResultsControllerDelegate {
public:
    // Page size 20, has-more YES, section 0.
    RHFetchResultsController();
    ~RHFetchResultsController() override;
    RHFetchResultsController(const RHFetchResultsController&) = delete;
    RHFetchResultsController& operator=(const RHFetchResultsController&) = delete;

    std::shared_ptr<RHFetchResultsControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Rows per page; also the fetch's batch size.
    uint32_t pageSize() const { return pageSize_; }
    void setPageSize(uint32_t size) { pageSize_ = size; }

    // The set client while it lives, else RHClient::sharedClient() (list kinds may name another).
    virtual std::shared_ptr<RHClient> client() const;
    void setClient(std::weak_ptr<RHClient> client) { client_ = std::move(client); }

    // The section this list shows inside a multi-section parent; 0 standing alone.
    uint32_t section() const { return section_; }
    virtual void setSection(uint32_t section) { section_ = section; }
    // The multi-section parent whose section this list is, or null.
    std::shared_ptr<RHFetchResultsController> fatherFRC() const { return father_.lock(); }
    void setFatherFRC(std::weak_ptr<RHFetchResultsController> father) { father_ = std::move(father); }

    // The row count taken when the last refresh or load-more was sent.
    uint32_t itemsCountBeforeUpdate() const { return itemsCountBeforeUpdate_; }

    // Hooks: the store context of the fetch (default: the own-data store's context of the calling
    // thread) and the fetch (default none: no rows).
    virtual std::shared_ptr<ManagedObjectContext> coredataContext();
    virtual std::optional<FetchRequest> coredataFetchRequest();
    // Built on first use from the two hooks (batch size = pageSize) and kept; null without a fetch.
    // A fetch that fails is logged ("Unresolved error <error>, <user info>") and the list then has
    // no rows.
    virtual FetchedResultsController* fetchedResultsController();

    // Number of sections: 1.
    virtual int32_t fetchedObjectsSection() { return 1; }
    // The rows in order.
    virtual NQObjectArray fetchedObjects();
    // The rows of one section; a one-section list answers its rows for every section.
    virtual NQObjectArray fetchedObjectsInSection(int32_t section) { return fetchedObjects(); }
    virtual NQObject objectAtIndexPath(IndexPath indexPath);
    virtual std::optional<IndexPath> indexPathForObject(const NQObject& object);
    // Number of rows held (all sections).
    virtual size_t numberOfFetchedObjects() { return fetchedObjects().size(); }
    // The number of rows fetchedObjects() / fetchedObjectsInSection() answer, without copying them
    // (what the screens count with). A kind that answers its own rows answers their count too; the
    // defaults count a copy.
    virtual size_t fetchedObjectsCount() { return fetchedObjects().size(); }
    virtual size_t fetchedObjectsCountInSection(int32_t section) { return fetchedObjectsInSection(section).size(); }

    // Pages held: ceil(rows / pageSize), at least 1.
    uint32_t currentPage();
    virtual bool hasMore() { return hasMore_; }
    virtual void setHasMore(bool hasMore) { hasMore_ = hasMore; }

    // Each completes exactly once (a null completion is allowed).
    virtual void refreshWithCompletion(Completion<> completion);
    virtual void loadMoreWithCompletion(Completion<> completion);

    // Request hooks; the defaults leave the request unset (the client then fails it with app
    // error 7, "Request is not configured").
    virtual void configureRefreshServerRequest(RHRequest& request) {}
    virtual void configureLoadMoreServerRequest(RHRequest& request) {}

    // Keeps a copy of the rows as the stored value (the fetch-backed kind does not read it).
    virtual void resetFetchedObjects(NQObjectArray objects) { storedObjects_ = std::move(objects); }

protected:
    // The controller the in-memory kinds name in their refresh events: the parent when there is
    // one, else this list.
    RHFetchResultsController& eventSender();
    // The set client while it lives, else null.
    std::shared_ptr<RHClient> assignedClient() const { return client_.lock(); }
    // Sends a built request through client().
    void sendRequest(const std::shared_ptr<RHRequest>& request);
    // The request flow of refresh or load-more over this list's hooks and flags.
    RHOlderPaging::List pagingList(bool refresh);
    void setItemsCountBeforeUpdate(uint32_t count) { itemsCountBeforeUpdate_ = count; }
    const NQObjectArray& storedObjects() const { return storedObjects_; }

private:
    void controllerWillChangeContent(FetchedResultsController&) override;
    void controllerDidChangeObject(FetchedResultsController&, const std::shared_ptr<ManagedObject>& object,
                                   std::optional<IndexPath> indexPath, FetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeContent(FetchedResultsController&) override;

    std::weak_ptr<RHFetchResultsControllerDelegate> delegate_;
    std::weak_ptr<RHClient> client_;
    std::weak_ptr<RHFetchResultsController> father_;
    std::unique_ptr<FetchedResultsController> frc_;
    NQObjectArray storedObjects_;
    uint32_t pageSize_ = 20;
    uint32_t section_ = 0;
    uint32_t itemsCountBeforeUpdate_ = 0;
    bool hasMore_ = true;
    bool frcBuilt_ = false;
    bool fetchFailed_ = false;
};

}  // namespace rh

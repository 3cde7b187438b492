/*
 * Runs one store fetch as a list, building it on first use and answering rows, paths and page
 * counts from it. Refresh and load-more note the current row count, then pass RHOlderPaging a set
 * of callbacks that fill the request and update this list. The fetch reports row changes back
 * here, and they go on to the list's delegate with the new path moved into the list's section.
 */
#include "lists/RHFetchResultsController.h"

#include <cstdint>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"

namespace rh {

void RHFetchResultsControllerDelegate::controllerDidChangeObjects(RHFetchResultsController& controller,
                                                                  const NQRowChangeRun& run) {
    run.forEachEvent([&](const NQObject& object, std::optional<IndexPath> at, std::optional<IndexPath> to) {
        controllerDidChangeObject(controller, object, at, run.type, to);
    });
}

RHFetchResultsController::RHFetchResultsController() = default;

RHFetchResultsController::~RHFetchResultsController() {
    // Detached first, so the fetch cannot call back into a list that is being destroyed.
    if (frc_) frc_->setDelegate(nullptr);
}

std::shared_ptr<RHClient> RHFetchResultsController::client() const {
    // The assigned client is held weakly, so once it is gone the list falls back to the shared
    // one.
    if (auto set = assignedClient()) return set;
    return RHClient::sharedClient();
}

std::shared_ptr<ManagedObjectContext> RHFetchResultsController::coredataContext() { return AppContext::localContext(); }

std::optional<FetchRequest> RHFetchResultsController::coredataFetchRequest() { return std::nullopt; }

FetchedResultsController* RHFetchResultsController::fetchedResultsController() {
    if (frcBuilt_) return frc_.get();
    // Set before the hooks run, so a missing request or context is remembered as well and the
    // hooks are not asked again. Page size and anything else the hooks depend on must therefore be
    // in place before the first use.
    frcBuilt_ = true;
    std::optional<FetchRequest> request = coredataFetchRequest();
    if (!request) return nullptr;
    request->fetchBatchSize = pageSize_;
    auto context = coredataContext();
    if (!context) return nullptr;
    frc_ = std::make_unique<FetchedResultsController>(std::move(*request), std::move(context));
    frc_->setDelegate(this);
    Status fetched = frc_->performFetch();
    if (!fetched.ok()) {
        // The controller is still kept and returned after a failed fetch, so the row readers below
        // check this flag as well as null.
        fetchFailed_ = true;
        RH_LOG(Error) << "Unresolved error " << fetched.error().debugDescription() << ", "
                      << fetched.error().userInfo().toJson();
    }
    return frc_.get();
}

NQObjectArray RHFetchResultsController::fetchedObjects() {
    NQObjectArray rows;
    FetchedResultsController* frc = fetchedResultsController();
    if (!frc || fetchFailed_) return rows;
    rows.reserve(frc->fetchedObjects().size());
    for (const auto& object : frc->fetchedObjects()) rows.emplace_back(MappedObject(object));
    return rows;
}

NQObject RHFetchResultsController::objectAtIndexPath(IndexPath indexPath) {
    FetchedResultsController* frc = fetchedResultsController();
    if (!frc || fetchFailed_) return NQObject();
    if (auto object = frc->objectAtIndexPath(indexPath)) return NQObject(MappedObject(object));
    return NQObject();
}

std::optional<IndexPath> RHFetchResultsController::indexPathForObject(const NQObject& object) {
    FetchedResultsController* frc = fetchedResultsController();
    // An object that does not wrap a managed object cannot be a row of the fetch, so it has no
    // path.
    if (!frc || fetchFailed_ || !object.mapped().managed) return std::nullopt;
    return frc->indexPathForObject(object.mapped().managed);
}

uint32_t RHFetchResultsController::currentPage() {
    const size_t rows = numberOfFetchedObjects();
    const size_t size = pageSize_ == 0 ? 1 : pageSize_;
    // Rounds up: with size 20, 40 rows give 59 / 20 = 2 pages and 41 rows give 60 / 20 = 3. No
    // rows give 0, which is answered as page 1, and a page size of 0 is counted as 1 to avoid
    // dividing by zero.
    const size_t pages = (rows + size - 1) / size;
    return pages == 0 ? 1 : uint32_t(pages);
}

void RHFetchResultsController::sendRequest(const std::shared_ptr<RHRequest>& request) {
    if (auto c = client()) c->enqueueRequest(request);
}

RHOlderPaging::List RHFetchResultsController::pagingList(bool refresh) {
    // Empty unless a shared_ptr owns the list; has-more would then not be updated.
    std::weak_ptr<RHFetchResultsController> weak = weak_from_this();
    RHOlderPaging::List list;
    list.client = client();
    list.configure = [this, refresh](RHRequest& request) {
        if (refresh) configureRefreshServerRequest(request);
        else configureLoadMoreServerRequest(request);
    };
    list.setHasMore = [weak](bool more) {
        if (auto self = weak.lock()) self->setHasMore(more);
    };
    list.rowCount = [weak]() -> size_t {
        auto self = weak.lock();
        // SIZE_MAX stands for a list that is gone, a count no real list reaches.
        return self ? self->numberOfFetchedObjects() : SIZE_MAX;
    };
    return list;
}

void RHFetchResultsController::refreshWithCompletion(Completion<> completion) {
    itemsCountBeforeUpdate_ = uint32_t(numberOfFetchedObjects());
    RHOlderPaging::refresh(pagingList(true), std::move(completion));
}

void RHFetchResultsController::loadMoreWithCompletion(Completion<> completion) {
    if (!hasMore()) {
        completion();
        return;
    }
    // Taken before sending, because load-more is judged by whether the row count has changed once
    // the answer is stored.
    itemsCountBeforeUpdate_ = uint32_t(numberOfFetchedObjects());
    RHOlderPaging::loadMore(pagingList(false), itemsCountBeforeUpdate_, std::move(completion));
}

RHFetchResultsController& RHFetchResultsController::eventSender() {
    if (auto father = father_.lock()) return *father;
    return *this;
}

void RHFetchResultsController::controllerWillChangeContent(FetchedResultsController&) {
    if (auto d = delegate()) d->controllerWillChangeContent(*this);
}

void RHFetchResultsController::controllerDidChangeObject(FetchedResultsController&,
                                                         const std::shared_ptr<ManagedObject>& object,
                                                         std::optional<IndexPath> indexPath,
                                                         FetchedResultsChangeType type,
                                                         std::optional<IndexPath> newIndexPath) {
    // Compared before the new path is given this list's section. In section 2 the rewritten path
    // would no longer equal the fetch's own, and a move to the same place would get through.
    if (type == FetchedResultsChangeType::Move && indexPath && newIndexPath && *indexPath == *newIndexPath) return;
    std::optional<IndexPath> moved;
    // Only the row comes from the fetch: an insert at row 5 of a list in section 2 is reported at
    // section 2, row 5. The old path is passed on as the fetch gave it.
    if (newIndexPath) moved = IndexPath{section_, newIndexPath->row};
    if (auto d = delegate()) d->controllerDidChangeObject(*this, NQObject(MappedObject(object)), indexPath, type, moved);
}

void RHFetchResultsController::controllerDidChangeContent(FetchedResultsController&) {
    if (auto d = delegate()) d->controllerDidChangeContent(*this);
}

}  // namespace rh

/*
 * Answers list reads from a single fetch and passes that fetch's changes on to the list's proxy.
 * Reads go through fetchedResultsController(), which makes one attempt to build the fetch and then
 * hands back the same result. Changes travel the other way: the fetch calls the delegate methods
 * here, and they forward either single events or one reload request. The networking kind hands its
 * server requests to RHOlderPaging and keeps the has-more answer and the row count from before the
 * call. New rows reach the list through the fetch, not through the request's callbacks.
 */
#include "lists/NQCoreDataFetchedResultsController.h"

#include <cstdint>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "lists/RHOlderPaging.h"
#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "store/Klippet.h"

namespace rh {

// The fetch holds this list as a plain pointer, so the pointer is cleared before the members go. A
// list that was never read has no fetch to detach.
NQCoreDataFetchedResultsController::~NQCoreDataFetchedResultsController() {
    if (frc_) frc_->setDelegate(nullptr);
}

FetchedResultsController* NQCoreDataFetchedResultsController::fetchedResultsController() const {
    if (built_) return frc_.get();
    // The flag marks the attempt, not its success. If the hooks give no context or no fetch on
    // first use, the null result is kept and the hooks are not asked again, so both must be ready
    // before the first read.
    built_ = true;
    std::optional<FetchRequest> request = coredataFetchRequest();
    auto context = coredataContext();
    if (!request || !context) return nullptr;
    request->fetchBatchSize = kFetchBatchSize;
    frc_ = std::make_unique<FetchedResultsController>(std::move(*request), std::move(context));
    frc_->setDelegate(const_cast<NQCoreDataFetchedResultsController*>(this));
    Status fetched = frc_->performFetch();
    if (!fetched.ok()) {
        // frc_ stays set after a failed fetch, so the readers below have to test this flag as well
        // as the pointer.
        fetchFailed_ = true;
        RH_LOG(Error) << "Unresolved error " << fetched.error().debugDescription() << ", "
                      << fetched.error().userInfo().toJson();
    }
    return frc_.get();
}

size_t NQCoreDataFetchedResultsController::numberOfSections() const {
    FetchedResultsController* frc = fetchedResultsController();
    // A fetch without sections still counts as one, so section 0 exists and
    // numberOfObjectsInSection(0) gives 0 for it.
    if (!frc || fetchFailed_ || frc->sections().empty()) return 1;
    return frc->sections().size();
}

Value NQCoreDataFetchedResultsController::representingObjectForSection(size_t section) const {
    FetchedResultsController* frc = fetchedResultsController();
    // The bound check also covers section 0 of an empty fetch, which numberOfSections() reports
    // although sections() holds nothing.
    if (!frc || fetchFailed_ || section >= frc->sections().size()) return Value();
    const auto& info = frc->sections()[section];
    return Value{{"name", info.name}, {"numberOfObjects", int64_t(info.numberOfObjects())}};
}

Value NQCoreDataFetchedResultsController::representingKeyForSection(size_t section) const {
    FetchedResultsController* frc = fetchedResultsController();
    if (!frc || fetchFailed_ || section >= frc->sections().size()) return Value();
    return Value(frc->sections()[section].name);
}

size_t NQCoreDataFetchedResultsController::numberOfObjectsInSection(size_t section) const {
    FetchedResultsController* frc = fetchedResultsController();
    if (!frc || fetchFailed_ || section >= frc->sections().size()) return 0;
    return frc->sections()[section].numberOfObjects();
}

NQObject NQCoreDataFetchedResultsController::objectAtIndexPath(IndexPath indexPath) const {
    FetchedResultsController* frc = fetchedResultsController();
    if (!frc || fetchFailed_) return NQObject();
    if (auto object = frc->objectAtIndexPath(indexPath)) return NQObject(MappedObject(object));
    return NQObject();
}

std::optional<IndexPath> NQCoreDataFetchedResultsController::indexPathForObject(const NQObject& object) const {
    FetchedResultsController* frc = fetchedResultsController();
    if (!frc || fetchFailed_ || !object.mapped().managed) return std::nullopt;
    return frc->indexPathForObject(object.mapped().managed);
}

// Two objects that both lack a stored row are not the same item, since a null on either side
// already fails the comparison.
NQItemComparator NQCoreDataFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) {
        const auto& left = a.mapped().managed;
        const auto& right = b.mapped().managed;
        return left && right && left->objectID() == right->objectID();
    };
}

// Objects without a stored row are skipped. The single save after the loop covers the whole batch,
// and its failure is logged, not returned to the caller.
void NQCoreDataFetchedResultsController::deleteObjects(const NQObjectArray& objects) {
    auto context = coredataContext();
    if (!context) return;
    for (const NQObject& object : objects) {
        if (const auto& row = object.mapped().managed) (void)context->deleteObject(row);
    }
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "cannot save the deleted rows: " << saved.error().debugDescription();
    }
}

// With skipDataDiffChange the opening, section and row events are all held back, and the closing
// event becomes the reload request. The flag is read anew at each event, so it must not change
// inside a batch, or the receiver gets an unpaired will-change or did-change.
void NQCoreDataFetchedResultsController::controllerWillChangeContent(FetchedResultsController&) {
    if (!skipDataDiffChange()) realDeleagte().willChangeContent();
}

void NQCoreDataFetchedResultsController::controllerDidChangeSection(FetchedResultsController&,
                                                                    const FetchedResultsSectionInfo&, size_t index,
                                                                    FetchedResultsChangeType type) {
    if (!skipDataDiffChange()) realDeleagte().didChangeSection(nullptr, index, type);
}

void NQCoreDataFetchedResultsController::controllerDidChangeObject(FetchedResultsController&,
                                                                   const std::shared_ptr<ManagedObject>& object,
                                                                   std::optional<IndexPath> indexPath,
                                                                   FetchedResultsChangeType type,
                                                                   std::optional<IndexPath> newIndexPath) {
    if (!skipDataDiffChange()) realDeleagte().didChangeObject(NQObject(MappedObject(object)), indexPath, type, newIndexPath);
}

void NQCoreDataFetchedResultsController::controllerDidChangeContent(FetchedResultsController&) {
    if (skipDataDiffChange()) realDeleagte().requestReload();
    else realDeleagte().didChangeContent();
}

std::shared_ptr<ManagedObjectContext> RHCoreDataFetchedResultsController::coredataContext() const {
    return AppContext::remoteContext();
}

// A client that was set but has since been destroyed counts as not set, because the list holds it
// weakly.
std::shared_ptr<RHClient> RHCoreDataNetworkingFetchedResultsController::client() const {
    if (auto set = client_.lock()) return set;
    return RHClient::sharedClient();
}

size_t RHCoreDataNetworkingFetchedResultsController::storedRowCount() const {
    size_t rows = 0;
    for (size_t s = 0; s < numberOfSections(); ++s) rows += numberOfObjectsInSection(s);
    return rows;
}

namespace coredatalist {

RHOlderPaging::List pagingOf(RHCoreDataNetworkingFetchedResultsController& list,
                             std::function<void(RHRequest&)> configure, std::function<void(bool)> setMore,
                             std::function<size_t()> count) {
    RHOlderPaging::List paging;
    paging.client = list.client();
    paging.configure = std::move(configure);
    paging.setHasMore = std::move(setMore);
    paging.rowCount = std::move(count);
    return paging;
}

}  // namespace coredatalist

void RHCoreDataNetworkingFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    // Counted before the request starts, so the value still describes the list without the rows
    // the answer may add.
    itemsCountBeforeUpdate_ = storedRowCount();
    // The answer may arrive after the list is gone, in which case it is dropped.
    // shared_from_this() needs the list to be owned by a shared_ptr already.
    auto weak = std::weak_ptr<RHCoreDataNetworkingFetchedResultsController>(
        std::static_pointer_cast<RHCoreDataNetworkingFetchedResultsController>(shared_from_this()));
    RHOlderPaging::refresh(
        coredatalist::pagingOf(
            *this, [this](RHRequest& r) { configureRefreshServerRequest(r); },
            [weak](bool more) {
                if (auto self = weak.lock()) self->more_ = more;
            },
            nullptr),
        std::move(completion));
}

void RHCoreDataNetworkingFetchedResultsController::loadMoreWithCompletion(Completion<> completion) {
    itemsCountBeforeUpdate_ = storedRowCount();
    auto weak = std::weak_ptr<RHCoreDataNetworkingFetchedResultsController>(
        std::static_pointer_cast<RHCoreDataNetworkingFetchedResultsController>(shared_from_this()));
    // Paging gets the count from before the call and a callback for the count afterwards. With 40
    // rows before and 40 after, nothing was added and has-more becomes false; with 60 after, the
    // list grew.
    RHOlderPaging::loadMore(
        coredatalist::pagingOf(
            *this, [this](RHRequest& r) { configureLoadMoreServerRequest(r); },
            [weak](bool more) {
                if (auto self = weak.lock()) self->more_ = more;
            },
            [weak]() -> size_t {
                auto self = weak.lock();
                // A list that is gone reports the largest possible count, which cannot be mistaken
                // for an unchanged one.
                return self ? self->storedRowCount() : SIZE_MAX;
            }),
        itemsCountBeforeUpdate_, std::move(completion));
}

std::shared_ptr<ManagedObjectContext> RHMyPrivateKlippetsFetchedResultsController::coredataContext() const {
    return AppContext::localContext();
}

std::optional<FetchRequest> RHMyPrivateKlippetsFetchedResultsController::coredataFetchRequest() const {
    return ownKlippetsFetchRequest();
}

FetchRequest RHMyPrivateKlippetsFetchedResultsController::ownKlippetsFetchRequest() {
    // Stays 0 when nobody is signed in, so only klippets whose author has user id 0 would match.
    // The id is fixed when the request is made, and a list builds its fetch once, so a change of
    // user needs a new list.
    int64_t userId = 0;
    if (auto id = StoreSeams::currentUserId()) userId = Value(*id).int64Value();
    // Both movie tests are needed: the first drops rows with no URL, the second rows whose URL
    // field holds the placeholder text.
    Predicate predicate = Predicate::isNotNil("movieURL") &&
                          Predicate::notEqual("movieURL", Value(kEmptyMoviePlaceholder)) &&
                          Predicate::equal("author.userID", Value(userId));
    return FetchRequest(Klippet::kEntityName, std::move(predicate), {SortDescriptor{"createDate", false}});
}

}  // namespace rh

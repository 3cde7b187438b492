/*
 * Decides what the klippet and comment lists ask the server or the store for, and how their
 * answers change the rows. The in-memory lists fill a request in their configure methods and wrap
 * its success block, so the order of wrapping sets the order of work when the answer comes. The
 * song and hashtag lists also keep the rows of each sort order, so switching back needs no
 * request. The store lists describe a fetch instead, and the comment list prunes the store after a
 * refresh. Blocks that need their list hold it weakly, as an answer can arrive after it is gone.
 */
#include "lists/RHKlippetListsFetchResultsController.h"

#include <algorithm>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestKlippet.h"
#include "lists/NQCoreDataFetchedResultsController.h"
#include "lists/RHListClassRegistry.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "services/RHAnalyticsUtil.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/User.h"

namespace rh {
namespace klippetlists {

// The trimmed text, nullopt when nothing is left.
std::optional<std::string> usableText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    // Text of blanks alone counts as missing: "  ab " gives "ab", while "   " gives nullopt, and
    // callers then leave the request unfilled or match nothing.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool sameKlippet(const NQObject& a, const NQObject& b) {
    const Value id = listRowField(a, "klippetID");
    // Two rows that both lack an id are not the same klippet. Without the null test they would
    // compare equal, and all but the first would be dropped as duplicates.
    return !id.isNull() && id == listRowField(b, "klippetID");
}

bool holdsKlippet(const NQObjectArray& rows, const NQObject& object) {
    return std::any_of(rows.begin(), rows.end(), [&](const NQObject& row) { return sameKlippet(row, object); });
}

std::optional<int64_t> klippetIdOf(const NQObject& row) {
    const Value id = listRowField(row, "klippetID");
    // Nullopt keeps a missing id apart from an id of 0.
    if (id.isNull()) return std::nullopt;
    return id.int64Value();
}

// A delete for every row shown, then no rows (inside a batch the caller opens).
void removeShownRows(RHOnceFetchResultsController& list, RHFetchResultsController& sender) {
    auto d = list.delegate();
    // The rows are copied and the list emptied before the first event, so a delegate that reads
    // the list during the batch finds no rows. The indexes are the positions before the batch:
    // three rows give deletes at 0, 1 and 2, not three at 0.
    const NQObjectArray rows = list.originalData();
    list.originalData().clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (d) d->controllerDidChangeObject(sender, rows[i], IndexPath{list.section(), i}, NQFetchedResultsChangeType::Delete, std::nullopt);
    }
}

// One batch removing every row shown.
void emptyList(RHOnceFetchResultsController& list, RHFetchResultsController& sender) {
    // The batch is sent even when no row is shown, so the delegate hears of the change either way.
    if (auto d = list.delegate()) d->controllerWillChangeContent(sender);
    removeShownRows(list, sender);
    if (auto d = list.delegate()) d->controllerDidChangeContent(sender);
}

template <class List>
std::shared_ptr<List> selfOf(RHFetchResultsController& list) {
    // The cast is not checked, so `List` must be a class the object really has. The list must
    // already be owned by a shared pointer, which rules out a call from a constructor.
    return std::static_pointer_cast<List>(list.shared_from_this());
}

}  // namespace klippetlists

// ---- song and hashtag lists ----

std::string RHSortedKlippetsFetchResultsController::effectiveSort() const {
    // A list whose sort was never chosen behaves as sorted by likes, for requests and for held
    // rows alike.
    return sort_.value_or(RHSongDetailSortByLikedNum);
}

std::optional<NQObjectArray> RHSortedKlippetsFetchResultsController::sortHoldData(const std::string& key) const {
    // Returns a copy, so the caller can change it without the lock. Nullopt means the order was
    // never held; an empty array means it was held with no rows, and `sortBy` shows that without a
    // request.
    std::lock_guard lock(sortHoldDataMutex_);
    if (!sortHoldData_) return std::nullopt;
    auto found = sortHoldData_->find(key);
    if (found == sortHoldData_->end()) return std::nullopt;
    return found->second;
}

void RHSortedKlippetsFetchResultsController::clearSortHoldData() {
    std::lock_guard lock(sortHoldDataMutex_);
    // Once cleared, the next `sortBy` of any order goes back to the server.
    if (sortHoldData_) sortHoldData_->clear();
}

void RHSortedKlippetsFetchResultsController::holdRows(const std::string& key, NQObjectArray rows) {
    // Replaces what was held for the key. Callers that extend held rows take a copy, change it and
    // put the whole array back.
    std::lock_guard lock(sortHoldDataMutex_);
    if (!sortHoldData_) sortHoldData_.emplace();
    (*sortHoldData_)[key] = std::move(rows);
}

// Swaps all rows in one batch. With two rows shown and three held, the delegate gets deletes at 0
// and 1, then inserts at 0, 1 and 2.
void RHSortedKlippetsFetchResultsController::showRows(NQObjectArray rows) {
    RHFetchResultsController& sender = eventSender();
    auto d = delegate();
    if (d) d->controllerWillChangeContent(sender);
    klippetlists::removeShownRows(*this, sender);
    for (NQObject& row : rows) {
        if (d) {
            // The event goes out before the row is moved into the list, as the move leaves `row`
            // empty. The size before the append is the index the row will have.
            d->controllerDidChangeObject(sender, row, std::nullopt, NQFetchedResultsChangeType::Insert,
                                         IndexPath{section(), originalData().size()});
        }
        originalData().push_back(std::move(row));
    }
    // Held rows do not record whether their order had reached its end, so load-more is allowed
    // again. It is set before did-change, so a delegate that asks there gets the new answer.
    setHasMore(true);
    if (d) d->controllerDidChangeContent(sender);
}

void RHSortedKlippetsFetchResultsController::sortBy(const std::string& key) {
    // Set before anything else, because the request configured below and the checks on late
    // answers both read the order through `effectiveSort`.
    sort_ = key;
    {
        // `sortHoldData` takes the same mutex, so this lock must be released before the call
        // below.
        std::lock_guard lock(sortHoldDataMutex_);
        if (!sortHoldData_) sortHoldData_.emplace();
    }
    // An order already held is shown at once, with no request and no wait.
    if (std::optional<NQObjectArray> held = sortHoldData(key)) {
        showRows(std::move(*held));
        return;
    }
    auto weak = std::weak_ptr<RHSortedKlippetsFetchResultsController>(
        klippetlists::selfOf<RHSortedKlippetsFetchResultsController>(*this));
    // `configureRefreshServerRequest` copies this flag into its blocks, so it has to be set while
    // the request is being configured. It is cleared right after the call, so an ordinary refresh
    // made while this answer is still pending is not taken for a switch.
    switching_ = true;
    refreshWithCompletion([weak, key](Result<void> result) {
        if (auto self = weak.lock()) self->switchFinished(key, result);
    });
    switching_ = false;
}

void RHSortedKlippetsFetchResultsController::switchFinished(const std::string& key, const Result<void>& result) {
    // An answer for an order no longer selected changes no row shown.
    if (effectiveSort() != key) return;
    // The rows still shown belong to the order before the switch. Keeping them would present them
    // under the new order, so a failed switch leaves the list empty.
    if (!result.ok()) {
        klippetlists::emptyList(*this, *this);
        return;
    }
    if (batchAroundSwitchStore()) {
        // The rows were held as the answer arrived; the hashtag list tells its delegate around it.
        if (auto d = delegate()) d->controllerWillChangeContent(*this);
        if (auto d = delegate()) d->controllerDidChangeContent(*this);
    }
}

bool RHSortedKlippetsFetchResultsController::fillFor(RHRequest& request, const std::string& order, bool refresh) {
    // A refresh starts at 0, and a load-more continues after the rows shown: with 40 rows the
    // offset is 40.
    const int64_t offset = refresh ? 0 : int64_t(originalData().size());
    if (order == RHSongDetailSortByLikedNum) return fillPopular(request, offset);
    if (order == RHSongDetailSortByRecent) {
        std::optional<int64_t> anchor;
        // The recent order also passes the id of the last row shown. A refresh, or a list with no
        // rows, has no anchor.
        if (!refresh && !originalData().empty()) anchor = klippetlists::klippetIdOf(originalData().back());
        return fillRecent(request, offset, anchor);
    }
    // An order that is neither of the two leaves the request unfilled.
    return false;
}

void RHSortedKlippetsFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    // The order and the flag are copied now because both can change before the answer comes. A
    // refresh sent for likes may be answered after the user has switched to recent.
    const std::string order = effectiveSort();
    const bool switching = switching_;
    auto weak = std::weak_ptr<RHSortedKlippetsFetchResultsController>(
        klippetlists::selfOf<RHSortedKlippetsFetchResultsController>(*this));

    // The paging block, preceded by holding a switch's rows (they are shown by then).
    const RHRequest::SuccessBlock paging = request.successCompletionBlock();
    // The blocks nest, and wrapping order matters. The order check added last runs first, then the
    // block the base class installs, then this one, then `paging`. Wrapping after the base call
    // instead would hold the rows before the new ones were shown.
    request.setSuccessCompletionBlock([weak, paging, order, switching](const MappingResult& result) {
        if (auto self = weak.lock(); self && switching) self->holdRows(order, self->originalData());
        if (paging) paging(result);
    });
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    const RHRequest::SuccessBlock applying = request.successCompletionBlock();
    // `paging` is captured on its own so that a late answer can still finish the paging work
    // without running `applying`, which would put the wrong order's rows on screen.
    request.setSuccessCompletionBlock([weak, applying, paging, order, switching](const MappingResult& result) {
        auto self = weak.lock();
        if (self && self->effectiveSort() != order) {
            // Asked for another order: held for it, nothing shown.
            if (switching) self->holdRows(order, self->newDataWithReturnedObject(result));
            if (paging) paging(result);
            return;
        }
        if (applying) applying(result);
    });
    // For a list that asks for it, a failed refresh still sends a batch with no row events before
    // the earlier failure block runs, so its delegate sees the refresh end.
    if (batchAroundFailedRefresh()) {
        const RHRequest::FailureBlock failed = request.failureCompletionBlock();
        request.setFailureCompletionBlock([weak, failed](const Error& error) {
            if (auto self = weak.lock()) {
                if (auto d = self->delegate()) d->controllerWillChangeContent(*self);
                if (auto d = self->delegate()) d->controllerDidChangeContent(*self);
            }
            if (failed) failed(error);
        });
    }
    fillFor(request, order, true);
}

void RHSortedKlippetsFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    // Own answer handling in place of the in-memory list's.
    const std::string order = effectiveSort();
    auto weak = std::weak_ptr<RHSortedKlippetsFetchResultsController>(
        klippetlists::selfOf<RHSortedKlippetsFetchResultsController>(*this));
    const RHRequest::SuccessBlock paging = request.successCompletionBlock();
    request.setSuccessCompletionBlock([weak, paging, order](const MappingResult& result) {
        auto self = weak.lock();
        // With the list gone there are no rows to add to, but the paging block still gets its
        // answer.
        if (!self) {
            if (paging) paging(result);
            return;
        }
        const NQObjectArray pulled = self->newDataWithReturnedObject(result);
        // A copy that grows alongside the shown rows below. It is nullopt when this order was
        // never held, for example one loaded without `sortBy`, and load-more does not start
        // holding it.
        std::optional<NQObjectArray> held = self->sortHoldData(order);
        if (self->effectiveSort() != order) {
            // A page of an order no longer selected: it extends that order's held rows only, and
            // leaves the shown order's has-more as it was.
            if (held) {
                for (const NQObject& row : pulled) {
                    // Compared with the held rows, not the shown ones, which belong to another
                    // order. With 20 held and a page of 20 that repeats 3 of them, 37 are held
                    // afterwards.
                    if (!klippetlists::holdsKlippet(*held, row)) held->push_back(row);
                }
                self->holdRows(order, std::move(*held));
            }
            // The paging block may change has-more to suit this page, so the value is read before
            // it runs and put back after.
            const bool more = self->hasMore();
            if (paging) paging(result);
            self->setHasMore(more);
            return;
        }
        auto d = self->delegate();
        if (d) d->controllerWillChangeContent(*self);
        for (const NQObject& row : pulled) {
            // Rows are appended as the loop runs, so this also drops a klippet listed twice in the
            // same page. Skipped rows use no index: with 40 shown and a page of three whose second
            // is known, the inserts are at 40 and 41.
            if (self->itemAlreadExsited(row)) continue;
            if (d) {
                d->controllerDidChangeObject(*self, row, std::nullopt, NQFetchedResultsChangeType::Insert,
                                             IndexPath{self->section(), self->originalData().size()});
            }
            self->originalData().push_back(row);
            // Kept in step so that coming back to this order later shows the loaded pages too, not
            // just the first.
            if (held) held->push_back(row);
        }
        if (held) self->holdRows(order, std::move(*held));
        if (d) d->controllerDidChangeContent(*self);
        if (paging) paging(result);
    });
    fillFor(request, order, false);
}

bool RHSortedKlippetsFetchResultsController::itemAlreadExsited(const NQObject& object) {
    // A row counts as present by klippet id, so a newer copy of a shown klippet is skipped and the
    // shown one stays.
    return klippetlists::holdsKlippet(originalData(), object);
}

bool RHSongDetailsFetchResultsController::fillPopular(RHRequest& request, int64_t offset) {
    auto track = klippetlists::usableText(trackID_);
    // Without a usable track the request is left as it was and false is returned.
    if (!track) return false;
    listPopularKlippetsOfTrack(request, track, offset);
    return true;
}

bool RHSongDetailsFetchResultsController::fillRecent(RHRequest& request, int64_t offset, std::optional<int64_t> anchor) {
    auto track = klippetlists::usableText(trackID_);
    if (!track) return false;
    // The anchor is nullopt on a refresh; on load-more it is the id of the last row shown, when
    // that row has one.
    listRecentKlippetsOfTrack(request, track, offset, anchor);
    return true;
}

std::shared_ptr<RHOnceFetchResultsController> RHSongDetailsFetchResultsController::makeEmptyCopy() const {
    // The copy gets what selects its rows, the track and the sort, and not the rows themselves.
    auto made = std::make_shared<RHSongDetailsFetchResultsController>();
    made->trackID_ = trackID_;
    copySortTo(*made);
    return made;
}

bool RHTagDetailsKlippetFetchResultsController::fillPopular(RHRequest& request, int64_t offset) {
    // Tested before the tag, so a featured list needs no tag name for this order.
    if (featured_) {
        listPopularFeaturedKlippets(request, offset);
        return true;
    }
    auto tag = klippetlists::usableText(tagName_);
    if (!tag) return false;
    listPopularKlippetsOfTag(request, *tag, offset);
    return true;
}

bool RHTagDetailsKlippetFetchResultsController::fillRecent(RHRequest& request, int64_t offset,
                                                           std::optional<int64_t> anchor) {
    // `featured_` plays no part in the recent order, which needs a usable tag name in every case.
    auto tag = klippetlists::usableText(tagName_);
    if (!tag) return false;
    listRecentKlippetsOfTag(request, *tag, offset, anchor);
    return true;
}

std::shared_ptr<RHOnceFetchResultsController> RHTagDetailsKlippetFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHTagDetailsKlippetFetchResultsController>();
    made->tagName_ = tagName_;
    // Has to be copied along with the tag, or the copy would ask for the tag's popular klippets
    // instead of the featured ones.
    made->featured_ = featured_;
    copySortTo(*made);
    return made;
}

// ---- other in-memory lists ----

bool RHKlippetRowsFetchResultsController::itemAlreadExsited(const NQObject& object) {
    // Subclasses share this test, so a klippet that moves to a later page between two loads is
    // recognised by its id.
    return klippetlists::holdsKlippet(originalData(), object);
}

std::optional<std::string> RHUserKlippetsFetchResultsController::userBid() const {
    // No user and a user with a blank id end the same way: nullopt, and the callers below add no
    // page to the request.
    if (!user_) return std::nullopt;
    return klippetlists::usableText(user_->bid());
}

void RHUserKlippetsFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    // The base class sets up the request first, and the page is filled in afterwards. Pages count
    // from 1, so a refresh asks for page 1.
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    if (auto bid = userBid()) fillPage(request, *bid, 1);
}

void RHUserKlippetsFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    // Asks for the page after the current one: with `currentPage()` at 2 it requests page 3.
    if (auto bid = userBid()) fillPage(request, *bid, int64_t(currentPage()) + 1);
}

void RHOthersProfileFetchResultsController::fillPage(RHRequest& request, const std::string& userBid, int64_t page) {
    listKlippetsOfUserBID(request, userBid, pageSize(), page, false);
}

std::shared_ptr<RHOnceFetchResultsController> RHOthersProfileFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHOthersProfileFetchResultsController>();
    // The user is shared with the copy, not duplicated, so both lists read the same id.
    made->setUser(user());
    return made;
}

void RHUserLikesKlippetFetchResultsController::fillPage(RHRequest& request, const std::string& userBid, int64_t page) {
    listKlippetsLikedByUser(request, userBid, pageSize(), page);
}

std::shared_ptr<RHOnceFetchResultsController> RHUserLikesKlippetFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHUserLikesKlippetFetchResultsController>();
    made->setUser(user());
    return made;
}

void RHPopularKlippetsFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    // Needs no user or tag, so the page can be filled unconditionally; load-more below moves on
    // from `currentPage()`.
    listPopularKlippetWithPageSize(request, pageSize(), 1);
}

void RHPopularKlippetsFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    listPopularKlippetWithPageSize(request, pageSize(), int64_t(currentPage()) + 1);
}

std::shared_ptr<RHOnceFetchResultsController> RHPopularKlippetsFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHPopularKlippetsFetchResultsController>();
}

// Takes the objects directly under "result" and skips null entries, so each row stands for a real
// object.
NQObjectArray RHRepeatedKlippetListFetchResultsController::newDataWithReturnedObject(const MappingResult& result) {
    NQObjectArray rows;
    for (const MappedObject& object : result.objectsForKeyPath("result")) {
        if (object) rows.emplace_back(object);
    }
    return rows;
}

void RHRecentKlippetFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    listRecentKlippet(request);
}

void RHRecentKlippetFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    // The same call as for a refresh, with no page or offset passed; anything that tells the two
    // requests apart comes from the base class.
    listRecentKlippet(request);
}

std::shared_ptr<RHOnceFetchResultsController> RHRecentKlippetFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHRecentKlippetFetchResultsController>();
}

void RHPhotoStoryFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    listPhotoStories(request);
    // Counted when the request is configured, so a refresh that later fails is counted too.
    RHAnalyticsUtil::event("moment", std::string("pullRefresh"));
}

void RHPhotoStoryFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    listPhotoStories(request);
    RHAnalyticsUtil::event("moment", std::string("loadMore"));
}

std::shared_ptr<RHOnceFetchResultsController> RHPhotoStoryFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHPhotoStoryFetchResultsController>();
}

std::shared_ptr<RHClient> RHOpsKlippetsFetchResultsController::client() const {
    // A client assigned to the list wins over the default one.
    if (auto set = assignedClient()) return set;
    return RHClient::opsClient();
}

void RHFeaturedKlippetFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    // Reset before the request goes out, so a failed refresh, or an answer without a total, leaves
    // 0 and not the total of an earlier load.
    listTotalCount = 0;
    auto weak = std::weak_ptr<RHFeaturedKlippetFetchResultsController>(
        klippetlists::selfOf<RHFeaturedKlippetFetchResultsController>(*this));
    // The total is stored before the wrapped block runs, so code that block calls can already read
    // the new count.
    const RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (auto self = weak.lock()) {
            const MappedObject page = result.objectForKeyPath("result");
            // The page object may be a plain record or a managed object. If both are present, the
            // managed one's value is used.
            Value total;
            if (page.record) total = page.record->valueForKey("totalElements");
            if (page.managed) total = page.managed->valueForKey("totalElements");
            if (!total.isNull()) self->listTotalCount = total.int64Value();
        }
        if (replaced) replaced(result);
    });
}

void RHFeaturedKlippetsFetchResultsController::setSort(std::optional<std::string> sort, Completion<> completion) {
    sort_ = std::move(sort);
    // Shared so that the block can be copied without copying the completion itself.
    auto done = std::make_shared<Completion<>>(std::move(completion));
    auto weak = std::weak_ptr<RHFeaturedKlippetsFetchResultsController>(
        klippetlists::selfOf<RHFeaturedKlippetsFetchResultsController>(*this));
    refreshWithCompletion([weak, done](Result<void> result) {
        auto self = weak.lock();
        // A failed refresh would leave the former sort's rows under the new one, so they are
        // removed. Unlike the song and hashtag lists, this one holds no rows per sort, and each
        // change asks the server again.
        if (self && !result.ok()) klippetlists::emptyList(*self, *self);
        // Set after failure as well as success, and before the completion, which runs even if the
        // list is gone.
        if (self) self->setHasMore(true);
        (*done)(std::move(result));
    });
}

// ---- over a store fetch ----

std::shared_ptr<ManagedObjectContext> RHSingleKlippetFetchResultsController::coredataContext() {
    // The flag picks which store context the klippet is looked up in, so it must be set before the
    // fetch is made.
    return localContext ? AppContext::localContext() : AppContext::remoteContext();
}

std::optional<FetchRequest> RHSingleKlippetFetchResultsController::coredataFetchRequest() {
    const std::optional<std::string> bid = klippetlists::usableText(klippetBID);
    // With no usable id the fetch matches nothing. Leaving the condition out would match every
    // stored klippet.
    Predicate predicate = bid ? Predicate::equal("bid", Value(*bid)) : Predicate::alwaysFalse();
    return FetchRequest(Klippet::kEntityName, std::move(predicate), {SortDescriptor{"bid", false}});
}

std::shared_ptr<ManagedObjectContext> RHMyKlippetFetchResultsController::coredataContext() {
    return AppContext::localContext();
}

std::optional<FetchRequest> RHMyKlippetFetchResultsController::coredataFetchRequest() {
    // Uses the same request as the private klippets list, so a change to what counts as an own
    // klippet there applies here too.
    return RHMyPrivateKlippetsFetchedResultsController::ownKlippetsFetchRequest();
}

std::shared_ptr<RHClient> RHMyProfileFetchResultsController::client() const {
    if (auto set = assignedClient()) return set;
    return RHClient::serverLocalClient();
}

std::shared_ptr<ManagedObjectContext> RHRandomKlippetFetchResultsController::coredataContext() {
    return AppContext::remoteContext();
}

std::optional<FetchRequest> RHRandomKlippetFetchResultsController::coredataFetchRequest() {
    // Klippets without a `randomUniqueTime` are left out, so the field used for sorting is set on
    // every row.
    return FetchRequest(Klippet::kEntityName, Predicate::isNotNil("randomUniqueTime"),
                        {SortDescriptor{"randomUniqueTime", true}});
}

namespace klippetlists {

// The stored comments of one target.
Predicate commentsOfTarget(int64_t klippetID, std::optional<int64_t> targetType) {
    // An unset type is looked up as 0. A set one is cut to 16 bits first, so 65537 would match
    // type 1; the fetch and the pruning share this predicate and so agree on the target.
    return Predicate::equal("targetId", Value(klippetID)) &&
           Predicate::equal("targetType", Value(int64_t(int16_t(targetType.value_or(0)))));
}

// Deletes the stored comments of the target that `page` does not list, and saves.
void dropUnlistedComments(const MappingResult& result, int64_t klippetID, std::optional<int64_t> targetType) {
    // Ids are collected from the answer, and entries that are not stored comments are skipped.
    std::vector<ObjectID> listed;
    for (const MappedObject& object : result.objectsForKeyPath("result.content")) {
        if (auto comment = object.as<Comment>()) listed.push_back(comment->objectID());
    }
    // An answer that lists nothing deletes nothing. Without this return, "not in an empty list"
    // would hold for every comment of the target and all would go.
    if (listed.empty()) return;
    auto context = AppContext::remoteContext();
    if (!context) return;
    // The target condition keeps other klippets' comments out of reach. Anything of this target
    // beyond the page goes too: with 60 stored and a page listing 20 of them, 40 are deleted, and
    // load-more has to fetch them again.
    auto stale = context->fetch<Comment>(
        FetchRequest(Comment::kEntityName, !Predicate::in("SELF", std::move(listed)) && commentsOfTarget(klippetID, targetType)));
    if (!stale.ok()) {
        RH_LOG(Error) << "cannot read the stored comments: " << stale.error().debugDescription();
        return;
    }
    for (const auto& comment : *stale) (void)context->deleteObject(comment);
    // When every stored comment was listed and nothing else is pending, the save is skipped.
    if (!context->hasChanges()) return;
    // A failed save is logged and not passed on, so the refresh itself still counts as done.
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "cannot save the pruned comments: " << saved.error().debugDescription();
    }
}

}  // namespace klippetlists

std::shared_ptr<ManagedObjectContext> RHKlippetCommentsFetchResultsController::coredataContext() {
    return AppContext::remoteContext();
}

std::optional<FetchRequest> RHKlippetCommentsFetchResultsController::coredataFetchRequest() {
    // Removed comments stay hidden while they are in the store. The pruning does not test the
    // status, so a refresh that no longer lists them deletes them. With no klippet set, the fetch
    // matches nothing.
    Predicate predicate = klippetID ? klippetlists::commentsOfTarget(*klippetID, targetType) &&
                                          Predicate::notEqual("status", Value(int64_t(Comment::kStatusRemoved)))
                                    : Predicate::alwaysFalse();
    return FetchRequest(Comment::kEntityName, std::move(predicate), {SortDescriptor{"index", false}});
}

void RHKlippetCommentsFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    if (!klippetID) return;  // unset: the client refuses it
    listCommentsOfKlippet(request, *klippetID, 0, std::nullopt);
    const RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    // Copied because the fields may be set to another klippet before the answer arrives, and the
    // pruning must apply to the one that was asked for. The block does not need the list, so it
    // works after the list is gone.
    const int64_t klippet = *klippetID;
    const std::optional<int64_t> type = targetType;
    request.setSuccessCompletionBlock([replaced, klippet, type](const MappingResult& result) {
        // The earlier block runs first, and the store is pruned only after it has handled the
        // answer.
        if (replaced) replaced(result);
        klippetlists::dropUnlistedComments(result, klippet, type);
    });
}

void RHKlippetCommentsFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    if (!klippetID) return;
    const NQObjectArray rows = fetchedObjects();
    std::optional<int64_t> anchor;
    if (!rows.empty()) {
        // The anchor is the `index` of the last comment shown, and the offset is the number of
        // rows. With 20 rows ending at index 81, the request carries offset 20 and anchor 81.
        if (auto last = rows.back().mapped().as<Comment>()) anchor = last->index();
    }
    listCommentsOfKlippet(request, *klippetID, int64_t(rows.size()), anchor);
}

// Ties each list class to the name it is looked up by, so this must run before a list is made by
// name. The strings are not checked against the classes: renaming a class leaves its old name
// here, and a new list has to be added by hand.
void registerKlippetListClasses() {
    RHListClassRegistry::registerClass<RHSongDetailsFetchResultsController>("RHSongDetailsFetchResultsController");
    RHListClassRegistry::registerClass<RHTagDetailsKlippetFetchResultsController>("RHTagDetailsKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHOthersProfileFetchResultsController>("RHOthersProfileFetchResultsController");
    RHListClassRegistry::registerClass<RHUserLikesKlippetFetchResultsController>("RHUserLikesKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHPopularKlippetsFetchResultsController>("RHPopularKlippetsFetchResultsController");
    RHListClassRegistry::registerClass<RHRecentKlippetFetchResultsController>("RHRecentKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHPhotoStoryFetchResultsController>(RHPhotoStoryFetchResultsController::kClassName);
    RHListClassRegistry::registerClass<RHAllKlippetFetchResultsController>("RHAllKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHFeaturePoolFetchResultController>("RHFeaturePoolFetchResultController");
    RHListClassRegistry::registerClass<RHFeaturedKlippetFetchResultsController>("RHFeaturedKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHFeaturedKlippetsFetchResultsController>("RHFeaturedKlippetsFetchResultsController");
    RHListClassRegistry::registerClass<RHSingleKlippetFetchResultsController>("RHSingleKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHMyKlippetFetchResultsController>("RHMyKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHMyProfileFetchResultsController>("RHMyProfileFetchResultsController");
    RHListClassRegistry::registerClass<RHRandomKlippetFetchResultsController>("RHRandomKlippetFetchResultsController");
    RHListClassRegistry::registerClass<RHKlippetCommentsFetchResultsController>("RHKlippetCommentsFetchResultsController");
}

}  // namespace rh

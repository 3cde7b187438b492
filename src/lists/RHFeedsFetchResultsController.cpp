/*
 * Fills the requests of four paged klippet lists and brings the stored feed rows in line with each
 * answer. A list shows the klippets that have a feed row, so adding or deleting feed rows is what
 * changes it. On refresh the request's earlier success block runs first, then feed rows outside
 * the answer are deleted and the advert steps run; on load-more the advert step comes before that
 * block. Adverts take their place in the list through the time stamp given to their feed row and
 * klippet.
 */
#include "lists/RHFeedsFetchResultsController.h"

#include <algorithm>
#include <unordered_set>

#include "api/RHRequest.h"
#include "api/RHRunLoopDate.h"
#include "platform/base/Log.h"
#include "store/AdvItem.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/FeedsNearby.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"

namespace rh {

namespace feedsources {

// A failed save is logged and not reported to the caller, so the steps after it still run.
void saveWaiting(ManagedObjectContext& context, const char* what) {
    if (!context.hasChanges()) return;
    if (auto saved = context.saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "cannot save " << what << ": " << saved.error().debugDescription();
    }
}

// A failed read gives the same empty result as no match. Callers that delete what they fetched
// then delete nothing.
template <class T>
std::vector<std::shared_ptr<T>> fetchAll(ManagedObjectContext& context, FetchRequest request) {
    auto rows = context.fetch<T>(request);
    if (!rows.ok()) {
        RH_LOG(Error) << "cannot read " << request.entityName << ": " << rows.error().debugDescription();
        return {};
    }
    return *rows;
}

void deleteFeedsOfKlippet(ManagedObjectContext& context, int64_t klippetID) {
    for (const auto& row : fetchAll<Feeds>(context, FetchRequest(Feeds::kEntityName, Predicate::equal("klippetID", Value(klippetID))))) {
        (void)context.deleteObject(row);
    }
}

// A live advert: not withdrawn (status 3) and not past its end.
Predicate liveAdvert(const Date& now) {
    // A missing end time or status counts as live. An advert whose end equals now is still live,
    // which matches the strict less-than used where ended adverts are deleted.
    return (Predicate::isNil("endTime") || Predicate::greaterOrEqual("endTime", Value(now))) &&
           (Predicate::isNil("status") || Predicate::notEqual("status", Value(3)));
}

}  // namespace feedsources

// ---- shared ----

std::shared_ptr<ManagedObjectContext> RHFeedSourceFetchResultsController::coredataContext() {
    return AppContext::remoteContext();
}

// The fetch runs over klippets, not feed rows, and sorts by the klippet's own attribute. That is
// why the advert steps write indexTime to the klippet as well as to the feed row.
std::optional<FetchRequest> RHFeedSourceFetchResultsController::coredataFetchRequest() {
    const FeedKind k = kind();
    return FetchRequest(Klippet::kEntityName, Predicate::isNotNil(k.relationship), {SortDescriptor{k.sortKey, false}});
}

// Ascending order makes the first match the smallest value. A null result, also given when the
// fetch fails, makes load-more go out without a cursor.
std::shared_ptr<ManagedObject> RHFeedSourceFetchResultsController::oldestFeedRow(const char* key) {
    auto context = coredataContext();
    if (!context) return nullptr;
    auto found = context->fetchFirst(FetchRequest(kind().entity, Predicate::isNotNil(key), {SortDescriptor{key, true}}));
    return found.ok() ? *found : nullptr;
}

std::vector<std::shared_ptr<ManagedObject>> RHFeedSourceFetchResultsController::pageRows(
    const MappingResult& result) const {
    std::vector<std::shared_ptr<ManagedObject>> rows;
    const std::string entity = kind().entity;
    for (const MappedObject& object : result.objectsForKeyPath(kind().rowsKeyPath)) {
        if (object.managed && object.managed->entityName() == entity) rows.push_back(object.managed);
    }
    return rows;
}

void RHFeedSourceFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    fillRequest(request, true);
    if (!request.path()) return;  // unset: the client refuses it
    // Read after fillRequest, so that whatever block the request holds by then is kept and still
    // called.
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    // Held weakly, so a pending request does not keep the list alive. If the list is gone when the
    // answer comes, the replaced block still runs and the feed steps are skipped.
    std::weak_ptr<RHFeedSourceFetchResultsController> weak =
        std::static_pointer_cast<RHFeedSourceFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (replaced) replaced(result);
        if (auto self = weak.lock()) self->applyRefreshAnswer(result);
    });
}

void RHFeedSourceFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    fillRequest(request, false);
    if (!request.path()) return;
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    std::weak_ptr<RHFeedSourceFetchResultsController> weak =
        std::static_pointer_cast<RHFeedSourceFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        // Runs before the replaced block so that a recovered advert's row is already stored when
        // that block runs.
        if (auto self = weak.lock()) self->beforeLoadMoreAnswer(result);
        if (replaced) replaced(result);
    });
}

void RHFeedSourceFetchResultsController::applyRefreshAnswer(const MappingResult& result) {
    const auto rows = pageRows(result);
    if (rows.empty()) return;  // an empty page keeps what is stored
    auto context = coredataContext();
    if (!context) return;
    // Rows are compared by address, not by ID. This relies on the fetch below returning the same
    // object instances that the answer was mapped into.
    std::unordered_set<const ManagedObject*> page;
    for (const auto& row : rows) page.insert(row.get());
    for (const auto& stored : feedsources::fetchAll<ManagedObject>(*context, FetchRequest(kind().entity))) {
        if (!page.count(stored.get())) (void)context->deleteObject(stored);
    }
    afterRefreshAnswer(result);
    // Also covers the case where the advert steps return early without saving, such as an answer
    // with no adverts. If they have already saved everything, this does nothing.
    feedsources::saveWaiting(*context, "the feed page");
}

// ---- adverts ----

std::vector<std::shared_ptr<Feeds>> RHAdvertFeedFetchResultsController::feedRows(const MappingResult& result) const {
    std::vector<std::shared_ptr<Feeds>> rows;
    for (const auto& row : pageRows(result)) {
        if (auto feed = std::dynamic_pointer_cast<Feeds>(row)) rows.push_back(feed);
    }
    return rows;
}

// The order matters: ended adverts go first so they are neither recovered nor placed, then one
// stored advert gets its row back, then the answer's adverts are placed. Placing last lets a new
// position replace a row that recovery has just made for the same klippet.
void RHAdvertFeedFetchResultsController::afterRefreshAnswer(const MappingResult& result) {
    auto context = coredataContext();
    if (!context) return;
    const Date now = RHRunLoopDate::now();
    const Predicate ended =
        (Predicate::isNotNil("endTime") && Predicate::less("endTime", Value(now))) || Predicate::equal("status", Value(3));
    for (const auto& advert : feedsources::fetchAll<AdvItem>(*context, FetchRequest(AdvItem::kEntityName, ended))) {
        (void)context->deleteObject(advert);
    }
    std::vector<std::shared_ptr<AdvItem>> adverts;
    for (const MappedObject& object : result.objectsForKeyPath("advItems")) {
        // An advert in the answer may have been deleted by the loop above, so deleted ones are
        // left out.
        if (auto advert = object.as<AdvItem>(); advert && !advert->isDeleted()) adverts.push_back(advert);
    }
    const auto rows = feedRows(result);
    recoverAdvToFeed(rows);
    mergeAdvToFeedAdvArray(rows, adverts);
}

void RHAdvertFeedFetchResultsController::beforeLoadMoreAnswer(const MappingResult& result) {
    recoverAdvToFeed(feedRows(result));
}

std::optional<Date> RHAdvertFeedFetchResultsController::oldestIndexTime() {
    auto row = std::dynamic_pointer_cast<Feeds>(oldestFeedRow("indexTime"));
    return row ? row->indexTime() : std::nullopt;
}

// Gives a feed row back to at most one stored advert whose time falls inside the page. A refresh
// needs this because it deletes feed rows outside the answer, including those made earlier for
// adverts.
void RHAdvertFeedFetchResultsController::recoverAdvToFeed(const std::vector<std::shared_ptr<Feeds>>& rows) {
    auto context = coredataContext();
    if (rows.empty() || !context) return;
    auto anyAdvert = context->countForFetchRequest(FetchRequest(AdvItem::kEntityName));
    if (!anyAdvert.ok() || *anyAdvert == 0) return;
    // Takes the page to be ordered newest first. If either end has no time there is no window to
    // search, and nothing is recovered.
    const std::optional<Date> newest = rows.front()->indexTime();
    const std::optional<Date> oldest = rows.back()->indexTime();
    if (!newest || !oldest) return;
    const Date now = RHRunLoopDate::now();
    // The window leaves out the oldest time and includes the newest. For a page running from 100
    // down to 50, an advert at 50 is not picked while those at 51 and 100 can be; the ascending
    // sort picks the one at 51.
    FetchRequest inside(AdvItem::kEntityName,
                        feedsources::liveAdvert(now) && Predicate::greater("indexTime", Value(*oldest)) &&
                            Predicate::lessOrEqual("indexTime", Value(*newest)),
                        {SortDescriptor{"indexTime", true}});
    auto found = context->fetchFirst(inside);
    if (!found.ok() || !*found) return;
    auto advert = std::dynamic_pointer_cast<AdvItem>(*found);
    auto klippet = advert ? advert->klippet() : nullptr;
    if (!klippet) return;
    const int64_t klippetID = klippet->klippetID().value_or(0);
    // Earlier feed rows of this klippet are removed before the new one is inserted, so that it
    // does not end up with two.
    feedsources::deleteFeedsOfKlippet(*context, klippetID);
    auto made = context->insertNew<Feeds>(Feeds::kEntityName);
    if (!made.ok()) return;
    auto row = *made;
    row->setIndexTime(advert->indexTime());
    row->setAdvItemId(advert->itemId());
    row->setKlippetID(klippetID);
    row->setKlippet(klippet);
    klippet->setIndexTime(advert->indexTime());
    klippet->setFeeds(row);
    feedsources::saveWaiting(*context, "the recovered advert");
}

void RHAdvertFeedFetchResultsController::mergeAdvToFeedAdvArray(const std::vector<std::shared_ptr<Feeds>>& rows,
                                                                 const std::vector<std::shared_ptr<AdvItem>>& adverts) {
    auto context = coredataContext();
    if (rows.empty() || adverts.empty() || !context) return;
    const Date now = RHRunLoopDate::now();
    for (const auto& advert : adverts) {
        auto klippet = advert->klippet();
        // Runs before the checks below, so a withdrawn or ended advert loses its feed rows too,
        // and a placed one does not keep its old position.
        if (klippet) feedsources::deleteFeedsOfKlippet(*context, klippet->klippetID().value_or(0));
        // A missing status does not equal 3, so such an advert is not treated as withdrawn.
        const bool withdrawn = advert->status() == std::optional<int32_t>(3);
        const bool ended = advert->endTime() && *advert->endTime() < now;
        if (!klippet || withdrawn || ended) {
            (void)context->deleteObject(advert);
            continue;
        }
        // A negative position counts from the page's top.
        const int64_t position = std::max<int64_t>(0, advert->position().value_or(0));
        // Positions index the page as it was answered. Adverts placed earlier in this loop do not
        // shift them.
        const auto& against = size_t(position) < rows.size() ? rows[size_t(position)] : rows.back();
        // The page row itself may have been deleted by deleteFeedsOfKlippet, when an advert's
        // klippet is also on the page. Its time is then not used.
        const std::optional<Date> rowTime = against->isDeleted() ? std::nullopt : against->indexTime();
        if (!rowTime) {
            RH_LOG(Warning) << "advert " << advert->itemId().value_or(0) << " not placed: its page row has no time";
            continue;
        }
        // The list runs newest first, so one second more puts the advert just above its page row.
        // With rows at 100, 90 and 80, position 1 gives 91 and shows between 100 and 90; position
        // 7 falls back to the last row and gives 81.
        const Date place = rowTime->addingSeconds(1);
        advert->setReaded(false);
        auto made = context->insertNew<Feeds>(Feeds::kEntityName);
        if (!made.ok()) continue;
        auto row = *made;
        row->setIndexTime(place);
        row->setAdvItemId(advert->itemId());
        // The advert keeps its place as its own indexTime, which is what recoverAdvToFeed searches
        // by later.
        advert->setIndexTime(place);
        row->setKlippetID(klippet->klippetID());
        klippet->setFeeds(row);
        klippet->setIndexTime(place);
        row->setKlippet(klippet);
    }
    feedsources::saveWaiting(*context, "the placed adverts");
}

// ---- the four sources ----

void RHFeedsFetchResultsController::fillRequest(RHRequest& request, bool refresh) {
    // A refresh sends no cursor and offset 0. A load-more with 40 rows held sends the oldest
    // stored stamp and offset 40.
    if (refresh) listFeedsAtPage(request, std::nullopt, false, 0);
    else listFeedsAtPage(request, oldestIndexTime(), false, rowsShown());
}

void RHFeedsPopularFetchResultsController::fillRequest(RHRequest& request, bool refresh) {
    if (refresh) listFeedsPopularAtPage(request, std::nullopt, false, 0);
    else listFeedsPopularAtPage(request, oldestIndexTime(), false, rowsShown());
}

void RHFeedsForMeFetchResultsController::fillRequest(RHRequest& request, bool refresh) {
    if (refresh) {
        listFeedsForMeAtPage(request, std::nullopt, false, 0);
        return;
    }
    // The cursor is the smallest stored activityId, the last row in this list's descending order.
    // Without such a row the request goes out with no cursor.
    auto row = std::dynamic_pointer_cast<FeedsForMe>(oldestFeedRow("activityId"));
    listFeedsForMeAtPage(request, row ? row->activityId() : std::nullopt, false, rowsShown());
}

void RHFeedsNeabyFetchResultsController::fillRequest(RHRequest& request, bool refresh) {
    // Leaving the path unset also makes the configure hooks return before they wrap the success
    // block.
    if (!location_) return;  // no place: the request stays unset
    if (refresh) {
        listFeedsNearbyAtPage(request, std::nullopt, location_, 0);
        return;
    }
    auto row = std::dynamic_pointer_cast<FeedsNearby>(oldestFeedRow("klippetID"));
    listFeedsNearbyAtPage(request, row ? row->klippetID() : std::nullopt, location_, rowsShown());
}

}  // namespace rh

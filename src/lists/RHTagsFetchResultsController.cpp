/*
 * The promoted list is a stored query kept in step with the server, while the search list holds
 * its rows in memory. For promotions, the refresh hook wraps the request's success block so that
 * stored tags absent from the answer lose their promotion before the earlier block sees the
 * result. For searches, setTagNameAnd stores the trimmed text first and then refreshes, because
 * the request hooks read tagName_ when they fill in the request. Both lists ask for page 1 on
 * refresh and for the page after currentPage() on load-more.
 */
#include "lists/RHTagsFetchResultsController.h"

#include <algorithm>

#include "api/RHRequest.h"
#include "api/RHRequestComment.h"
#include "platform/base/Log.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"

namespace rh {

namespace tagslists {

// Gives nullopt both for a row that maps to no KlippetTag and for a tag without a name, so callers
// can't tell the two apart.
std::optional<std::string> tagNameOf(const NQObject& row) {
    auto tag = row.mapped().as<KlippetTag>();
    return tag ? tag->tagName() : std::nullopt;
}

// Text made only of blanks gives an empty string. For "  cat \n", first is 2 and last is 4, so
// substr(2, 3) returns "cat"; blanks between words stay.
std::string trimmedSearchText(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace tagslists

// ---- topics ----

std::shared_ptr<ManagedObjectContext> RHTopicsFetchResultsController::coredataContext() {
    return AppContext::remoteContext();
}

// The false in the sort descriptor puts the newest promoteTime first. A limit_ of 0 means no
// limit, so fetchLimit is then left at its default.
std::optional<FetchRequest> RHTopicsFetchResultsController::coredataFetchRequest() {
    FetchRequest request(KlippetTag::kEntityName, Predicate::greater("promoteType", Value(0)),
                         {SortDescriptor{"promoteTime", false}});
    if (limit_ > 0) request.fetchLimit = limit_;
    return request;
}

void RHTopicsFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    listPromoted(request, pageSize(), 1);
    // The block already on the request has to be read before the new one is set, or it would be
    // lost and its work never run.
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    // A weak pointer keeps a pending request from holding the list alive. If the list is gone when
    // the answer comes, the withdrawal is skipped but the earlier block still runs.
    std::weak_ptr<RHTopicsFetchResultsController> weak =
        std::static_pointer_cast<RHTopicsFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (auto self = weak.lock()) {
            std::vector<std::shared_ptr<KlippetTag>> tags;
            for (const MappedObject& object : result.objectsForKeyPath("result.content")) {
                if (auto tag = object.as<KlippetTag>()) tags.push_back(tag);
            }
            self->batchUpdateTagsToNotPromoted(tags);
        }
        if (replaced) replaced(result);
    });
}

void RHTopicsFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    // The page is widened to 64 bits before 1 is added, so the sum can't wrap in a narrower type.
    listPromoted(request, pageSize(), int64_t(currentPage()) + 1);
}

// Tags without a name are skipped, so a non-empty vector whose tags all lack names also withdraws
// every stored promotion.
void RHTopicsFetchResultsController::batchUpdateTagsToNotPromoted(const std::vector<std::shared_ptr<KlippetTag>>& tags) {
    std::vector<Value> names;
    for (const auto& tag : tags) {
        if (auto name = tag->tagName()) names.emplace_back(*name);
    }
    Predicate promoted = Predicate::greater("promoteType", Value(0));
    if (names.empty()) {
        batchUpdateTagsToNotPromotedOther(promoted);
    } else {
        batchUpdateTagsToNotPromotedOther(Predicate::notIn("tagName", std::move(names)) && promoted);
    }
}

// Rows are fetched, changed and saved through the same context. A failed fetch changes nothing; a
// failed save is only logged, so callers aren't told of either.
void RHTopicsFetchResultsController::batchUpdateTagsToNotPromotedOther(const Predicate& predicate) {
    auto context = coredataContext();
    if (!context) return;
    auto rows = context->fetch<KlippetTag>(FetchRequest(KlippetTag::kEntityName, predicate));
    if (!rows.ok()) {
        RH_LOG(Error) << "cannot read the promoted hashtags: " << rows.error().debugDescription();
        return;
    }
    for (const auto& tag : *rows) tag->setPromoteType(0);
    if (!context->hasChanges()) return;
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "cannot save the withdrawn promotions: " << saved.error().debugDescription();
    }
}

// ---- search ----

void RHTagSearchFetchResultsController::setTagNameAnd(const std::string& text, Completion<> completion) {
    // Blank text is stored as an empty string, not as nullopt, so a later load-more still counts
    // the name as set.
    tagName_ = tagslists::trimmedSearchText(text);
    auto done = std::make_shared<Completion<>>(std::move(completion));
    std::weak_ptr<RHTagSearchFetchResultsController> weak =
        std::static_pointer_cast<RHTagSearchFetchResultsController>(shared_from_this());
    refreshWithCompletion([weak, done](Result<void> result) {
        auto self = weak.lock();
        if (self && !result.ok()) {
            auto d = self->delegate();
            if (d) d->controllerWillChangeContent(*self);
            // The rows are copied before the list is emptied, since each delete event still needs
            // its object. Paths are positions from before the batch: three rows are reported as
            // rows 0, 1 and 2 of section 0.
            const NQObjectArray rows = self->originalData();
            self->originalData().clear();
            for (size_t i = 0; i < rows.size(); ++i) {
                if (d) {
                    d->controllerDidChangeObject(*self, rows[i], IndexPath{0, i}, NQFetchedResultsChangeType::Delete,
                                                 std::nullopt);
                }
            }
            if (d) d->controllerDidChangeContent(*self);
        }
        (*done)(std::move(result));
        // Set after the completion has run, so this value stands whatever the completion did to
        // it.
        if (self) self->setHasMore(true);
    });
}

void RHTagSearchFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    searchTagWithTagname(request, tagName_.value_or(""), 1, pageSize());
}

void RHTagSearchFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    if (!tagName_) return;  // unset: the client refuses it
    searchTagWithTagname(request, *tagName_, int64_t(currentPage()) + 1, pageSize());
}

// Scans every held row, so the cost of a check grows with the list. Names are compared exactly,
// including case.
bool RHTagSearchFetchResultsController::itemAlreadExsited(const NQObject& object) {
    const auto name = tagslists::tagNameOf(object);
    return std::any_of(originalData().begin(), originalData().end(),
                       [&](const NQObject& row) { return tagslists::tagNameOf(row) == name; });
}

// Only the search name is carried over; rows already loaded stay with this list.
std::shared_ptr<RHOnceFetchResultsController> RHTagSearchFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHTagSearchFetchResultsController>();
    made->tagName_ = tagName_;
    return made;
}

}  // namespace rh

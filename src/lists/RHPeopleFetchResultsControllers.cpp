/*
 * Builds the requests for lists of people and adjusts their answers, on top of the in-memory list.
 * The paged lists share one flow: a configure hook installs the base class's answer wrapper and
 * fills in the query for page 1 or for the page after the current one. Success wrappers nest and
 * the one installed last runs first, so the order of calls in a hook decides whether totals and
 * network marks are set before or after the rows change. The multi-section lists hold such lists
 * as children and rebuild them when the account is set.
 */
#include "lists/RHPeopleFetchResultsControllers.h"

#include <algorithm>
#include <set>

#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "lists/RHFetchFakeSocialFriendsResultsController.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "store/RHCoreDataManager.h"
#include "store/RHPageMappingResult.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"

namespace rh {

namespace peoplelists {

std::optional<int64_t> userIdOf(const NQObject& row) {
    auto user = row.mapped().as<User>();
    return user ? user->userID() : std::nullopt;
}

// The page record's "totalElements", when the answer carries a page record.
std::optional<int64_t> totalElementsOf(const MappingResult& result) {
    auto page = result.objectForKeyPath("result").as<RHPageMappingResult>();
    if (!page) return std::nullopt;
    return page->totalElements();
}

}  // namespace peoplelists

// ---- paged user lists ----

void RHPagedUsersFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    fillPage(request, 1, pageSize());
}

void RHPagedUsersFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    // Pages count from 1, so with page 1 loaded this asks for page 2. The number is read when the
    // request is built, not when it is answered.
    fillPage(request, int64_t(currentPage()) + 1, pageSize());
}

bool RHPagedUsersFetchResultsController::itemAlreadExsited(const NQObject& object) {
    const auto id = peoplelists::userIdOf(object);
    // Rows without a user id cannot be compared and count as new, so a load-more appends them even
    // when they repeat. With ids 7 and 9 held, an answer of 9 and 12 adds only 12.
    if (!id) return false;
    return std::any_of(originalData().begin(), originalData().end(),
                       [&](const NQObject& row) { return peoplelists::userIdOf(row) == id; });
}

void RHPagedUsersFetchResultsController::refreshEmptyingOnFailure(std::function<void()> after) {
    std::weak_ptr<RHPagedUsersFetchResultsController> weak =
        std::static_pointer_cast<RHPagedUsersFetchResultsController>(shared_from_this());
    // On success the rows have already been replaced when this block runs. On failure the old ones
    // are removed here, so rows of an earlier search do not stay under the new text.
    refreshWithCompletion([weak, after = std::move(after)](Result<void> result) {
        auto self = weak.lock();
        if (self && !result.ok()) {
            auto d = self->delegate();
            if (d) d->controllerWillChangeContent(self->eventSender());
            self->clearOldData();
            if (d) d->controllerDidChangeContent(self->eventSender());
        }
        // Called after the rows are settled, and also when the list is gone. The flag is set
        // afterwards, so it ends as YES whatever the callback did to it.
        if (after) after();
        if (self) self->setHasMore(true);
    });
}

// ---- searches ----

void RHSearchUserResultsController::setNicknameAnd(const std::string& text, std::function<void()> block) {
    // Stored before the refresh, because fillPage reads it when the request is built. Blank text
    // becomes an empty but set string, so it is still searched for.
    nickname_ = trim(text);
    refreshEmptyingOnFailure(std::move(block));
}

void RHSearchUserResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    if (!nickname_) return;  // nothing searched yet: unset, the client refuses it
    searchUserWithNickname(request, *nickname_, page, pageSize);
}

std::shared_ptr<RHOnceFetchResultsController> RHSearchUserResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHSearchUserResultsController>();
    made->nickname_ = nickname_;
    return made;
}

void RHUniqueHandlerSearchUserResultsController::setUniqueHandlerAnd(const std::string& text,
                                                                      std::function<void(size_t)> block) {
    uniqueHandler_ = trim(text);
    std::weak_ptr<RHUniqueHandlerSearchUserResultsController> weak =
        std::static_pointer_cast<RHUniqueHandlerSearchUserResultsController>(shared_from_this());
    refreshEmptyingOnFailure([weak, block = std::move(block)] {
        auto self = weak.lock();
        // The count is 0 after a failure, since the rows were cleared before this runs, and also
        // when the list is gone.
        if (block) block(self ? self->numberOfFetchedObjects() : 0);
    });
}

void RHUniqueHandlerSearchUserResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    if (!uniqueHandler_) return;
    searchUserWithHandler(request, *uniqueHandler_, page, pageSize);
}

std::shared_ptr<RHOnceFetchResultsController> RHUniqueHandlerSearchUserResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
    made->uniqueHandler_ = uniqueHandler_;
    return made;
}

// ---- fans and followings ----

void RHUserRelationshipFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    std::weak_ptr<RHUserRelationshipFetchResultsController> weak =
        std::static_pointer_cast<RHUserRelationshipFetchResultsController>(shared_from_this());
    // Installed before the base hook's wrapper and so run after it: the rows change first, then
    // the total, then the replaced block. During the row events the total is still the previous
    // one. An answer without a page record clears it to nullopt.
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (auto self = weak.lock()) self->listTotalCount_ = peoplelists::totalElementsOf(result);
        if (replaced) replaced(result);
    });
    RHPagedUsersFetchResultsController::configureRefreshServerRequest(request);
}

void RHUserRelationshipFetchResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    // Without a user there is no list to ask for: unset, the client refuses it (the builder would
    // send the request without any parameter).
    if (!userBID_ || userBID_->empty()) return;
    listUserRelationByBID(request, userBID_, isFollowList_, page, pageSize);
}

std::shared_ptr<RHOnceFetchResultsController> RHUserRelationshipFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHUserRelationshipFetchResultsController>();
    made->isFollowList_ = isFollowList_;
    // The total is not copied; the copy learns it from its own next refresh.
    made->userBID_ = userBID_;
    return made;
}

// ---- the signed-in user's lists and featured users ----

void RHUserFeatureFetchResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    listFeaturedUserWithPageNo(request, page, pageSize);
}
std::shared_ptr<RHOnceFetchResultsController> RHUserFeatureFetchResultsController::makeEmptyCopy() const {
    // This list has no parameters of its own, so a new object is a full empty copy; the three
    // lists below do the same.
    return std::make_shared<RHUserFeatureFetchResultsController>();
}

void RHBlockedUserFetchResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    listUserBlockedPageNo(request, page, pageSize);
}
std::shared_ptr<RHOnceFetchResultsController> RHBlockedUserFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHBlockedUserFetchResultsController>();
}

void RHBFFFetchResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    listUserBFFPageNo(request, page, pageSize);
}
std::shared_ptr<RHOnceFetchResultsController> RHBFFFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHBFFFetchResultsController>();
}

void RHUserPostNotifyFetchResultsController::fillPage(RHRequest& request, int64_t page, int64_t pageSize) {
    listUserPostNotifyPageNo(request, page, pageSize);
}
std::shared_ptr<RHOnceFetchResultsController> RHUserPostNotifyFetchResultsController::makeEmptyCopy() const {
    return std::make_shared<RHUserPostNotifyFetchResultsController>();
}

// ---- friends through a linked network ----

void RHUserSocialMediaFetchResultsController::markAnsweredRows(RHRequest& request) {
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    std::weak_ptr<RHUserSocialMediaFetchResultsController> weak =
        std::static_pointer_cast<RHUserSocialMediaFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        auto self = weak.lock();
        if (self && self->socialMedia_) {
            const int64_t network = self->socialMedia_->mediaType();
            // A set, so that a page of 100 users sharing one context is saved once and not 100
            // times.
            std::set<std::shared_ptr<ManagedObjectContext>> contexts;
            for (const MappedObject& object : result.objectsForKeyPath("result.content")) {
                auto row = object.as<RHSocialRelationship>();
                if (!row) continue;
                if (auto friendOnNetwork = row->socialMediaUser()) friendOnNetwork->setFrom(network);
                if (auto user = row->userBasic()) {
                    user->setSocialMediaType(int32_t(network));
                    if (auto context = user->managedObjectContext()) contexts.insert(context);
                }
            }
            for (const auto& context : contexts) {
                if (!context->hasChanges()) continue;
                // A failed save is only logged; the answer still goes on to the list.
                if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
                    RH_LOG(Error) << "cannot save the friends' network: " << saved.error().debugDescription();
                }
            }
        }
        // Outside the test above, so the wrapped row update and completion run even without an
        // account.
        if (replaced) replaced(result);
    });
}

void RHUserSocialMediaFetchResultsController::fillFriendsPage(RHRequest& request, int64_t page, int64_t pageSize) {
    // The token travels in the query: no log line may carry it, whatever logs the request.
    Log::addSecret(socialMedia_->socialToken());
    listUserSocialMediaFriends(request, *socialMedia_, page, pageSize, queryType_);
}

void RHUserSocialMediaFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    if (!socialMedia_) return;  // unset: the client refuses it, the rows stay
    // Installed last so it runs first: the rows carry their network when they are shown.
    markAnsweredRows(request);
    // 0 means not set. The 100 is written back to the field, so copies made later carry it too,
    // while a size set beforehand, such as 10, is kept.
    if (firstPageSize_ == 0) firstPageSize_ = 100;
    fillFriendsPage(request, 1, firstPageSize_);
}

void RHUserSocialMediaFetchResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
    if (!socialMedia_) return;
    // Also installed after the base hook here, so the marks are in place before the duplicate test
    // and the insert events.
    markAnsweredRows(request);
    fillFriendsPage(request, int64_t(currentPage()) + 1, pageSize());
}

std::shared_ptr<RHOnceFetchResultsController> RHUserSocialMediaFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHUserSocialMediaFetchResultsController>();
    made->socialMedia_ = socialMedia_;
    made->firstPageSize_ = firstPageSize_;
    made->queryType_ = queryType_;
    return made;
}

// ---- all users ----

void RHAllUsersFetchResultsController::configureRefreshServerRequest(RHRequest& request) {
    RHOnceFetchResultsController::configureRefreshServerRequest(request);
    // Reset as soon as the request is built, so a refresh that fails leaves 0;
    // RHUserRelationshipFetchResultsController keeps its old total until an answer succeeds.
    listTotalCount_ = 0;
    RHRequest::SuccessBlock replaced = request.successCompletionBlock();
    std::weak_ptr<RHAllUsersFetchResultsController> weak =
        std::static_pointer_cast<RHAllUsersFetchResultsController>(shared_from_this());
    request.setSuccessCompletionBlock([weak, replaced](const MappingResult& result) {
        if (auto self = weak.lock()) self->listTotalCount_ = peoplelists::totalElementsOf(result);
        if (replaced) replaced(result);
    });
    // No builder: the request stays unset.
}

std::shared_ptr<RHOnceFetchResultsController> RHAllUsersFetchResultsController::makeEmptyCopy() const {
    auto made = std::make_shared<RHAllUsersFetchResultsController>();
    made->sortBy_ = sortBy_;
    return made;
}

// ---- people you may know ----

std::shared_ptr<ManagedObjectContext> RHPeopleUMayKnowFetchResultsController::coredataContext() {
    return AppContext::remoteContext();
}

std::optional<FetchRequest> RHPeopleUMayKnowFetchResultsController::coredataFetchRequest() {
    // Only users with a socialMediaType other than 0 are fetched, sorted by nickName. Both
    // attributes are named by strings, so a rename in the store's model has to be repeated here.
    return FetchRequest(User::kEntityName, Predicate::notEqual("socialMediaType", Value(0)),
                        {SortDescriptor{"nickName", true}});
}

// ---- the multi-section lists ----

void RHPeopleMultiSectionFetchResultsController::setSocialMedia(std::shared_ptr<RHUserSocialMedia> account) {
    // A null account is accepted: friends sections built with it leave their requests unset.
    socialMedia_ = account;
    // A copy, which keeps the old sections alive until the batch has closed, after the member has
    // been replaced.
    const auto old = fetchResultsControllerArray();
    auto d = delegate();
    const bool shown = std::any_of(old.begin(), old.end(),
                                   [](const auto& child) { return child->numberOfFetchedObjects() > 0; });
    // The new sections start without rows: a table showing the old ones must hear them go.
    const bool tell = d && shown;
    if (tell) {
        d->controllerWillChangeContent(*this);
        // Positions are those from before the batch and are not shifted by earlier deletes:
        // sections of 2 and 1 rows give (0,0), (0,1), (1,0).
        for (size_t section = 0; section < old.size(); ++section) {
            const NQObjectArray rows = old[section]->fetchedObjects();
            for (size_t row = 0; row < rows.size(); ++row) {
                d->controllerDidChangeObject(*this, rows[row], IndexPath{section, row},
                                             NQFetchedResultsChangeType::Delete, std::nullopt);
            }
        }
    }
    // An answer a replaced section still waits for must not reach the screen.
    for (const auto& child : old) {
        // Clearing both links cuts a child off: it has no delegate to send events to and no parent
        // to name as their sender.
        child->setDelegate({});
        child->setFatherFRC({});
    }
    // The sections are swapped inside the batch, so a delegate that asks for rows when it closes
    // finds the new, empty ones.
    setFetchResultsControllerArray(makeSections(account));
    if (tell) d->controllerDidChangeContent(*this);
}

std::vector<std::shared_ptr<RHFetchResultsController>> RHSocialMediaFriendsFetchResultsController::makeSections(
    const std::shared_ptr<RHUserSocialMedia>& account) {
    auto first = std::make_shared<RHUserSocialMediaFetchResultsController>();
    first->setSocialMedia(account);
    // A size other than 0 takes the place of the default 100 in configureRefreshServerRequest, so
    // this section asks for 10 rows first.
    first->setFirstPageSize(10);
    first->setQueryType(1);
    auto second = std::make_shared<RHUserSocialMediaFetchResultsController>();
    second->setSocialMedia(account);
    second->setQueryType(2);  // first page 100
    return {first, second};
}

std::vector<std::shared_ptr<RHFetchResultsController>> RHFindFriendsDefaultFetchResultsController::makeSections(
    const std::shared_ptr<RHUserSocialMedia>& account) {
    std::shared_ptr<RHFetchResultsController> first;
    // From a profile the account goes unused, and RHFetchFakeSocialFriendsResultsController fills
    // section 0. Section 1 is the same in both cases and needs no account.
    if (isFromProfile_) {
        first = std::make_shared<RHFetchFakeSocialFriendsResultsController>();
    } else {
        auto friends = std::make_shared<RHUserSocialMediaFetchResultsController>();
        friends->setSocialMedia(account);
        friends->setQueryType(0);  // first page 100
        first = friends;
    }
    return {first, std::make_shared<RHUserFeatureFetchResultsController>()};
}

}  // namespace rh

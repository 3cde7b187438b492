// The people lists of the older family: user searches, fans and followings, the signed-in user's
// blocked users, best fans and post-notification users, featured users, friends found through a
// linked outside network, and the two multi-section lists built from them.
//
// The paged in-memory members (base RHPagedUsersFetchResultsController) ask page 1 of 20 on
// refresh and currentPage() + 1 of 20 on load-more; their rows are the User rows that
// "result.content" maps into the server-data store, and a load-more adds a row only when no held
// row has its user id. A member without what its request needs (a search text, a user id, a linked
// account) leaves the request unset: the client fails it with app error 7 and sends nothing.
//
//   RHSearchUserResultsController              "rest/v2/users/find" ("nick")
//   RHUniqueHandlerSearchUserResultsController "rest/v2/users/findHandles" ("handle")
//   RHUserRelationshipFetchResultsController   "rest/v2/users/followlist" or ".../fanslist"
//                                              ("userId"); listTotalCount from the page record
//   RHUserFeatureFetchResultsController        "rest/v2/users/featured"
//   RHBlockedUserFetchResultsController        "rest/v2/users/blocklist"
//   RHBFFFetchResultsController                "rest/v2/users/bfflist"
//   RHUserPostNotifyFetchResultsController     "rest/v2/users/postnotifylist"
//   RHUserSocialMediaFetchResultsController    "rest/v2/users/socialFollowing": RHSocialRelationship
//                                              rows, first page of firstPageSize (0: 100), then 20;
//                                              every answered row appended (repeats too)
//   RHAllUsersFetchResultsController           no request (app error 7); the operations client
//   RHPeopleUMayKnowFetchResultsController     stored User rows with a network, by nickname; no
//                                              request
//   RHSocialMediaFriendsFetchResultsController two friends sections (10 rows, query 1; 100, query 2)
//   RHFindFriendsDefaultFetchResultsController friends (or, from a profile, an empty section), then
//                                              featured users
//
// Texts are trimmed of blanks and line breaks. The linked account's token travels in the query of a
// GET (the service reads it there); it is registered as a log secret before the request is built,
// so no log line, log file or crash-report log ever holds it.
//
// Main thread only; owned by a shared_ptr (std::make_shared).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/RHMutiFetchResultsController.h"
#include "lists/RHOnceFetchResultsController.h"

namespace rh {

class RHUserSocialMedia;

// The shared part of the paged user lists.
class RHPagedUsersFetchResultsController : public RHOnceFetchResultsController {
public:
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    // Held when a held row has the same user id (rows without one are never held).
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    // Fills the request for `page` of `pageSize` rows; leaving it unset fails it with app error 7.
    virtual void fillPage(RHRequest& request, int64_t page, int64_t pageSize) = 0;
    // The searches' refresh: on failure every row goes in one batch (will-change, a delete per row,
    // did-change); then `after` runs and has-more becomes YES.
    void refreshEmptyingOnFailure(std::function<void()> after);
};

class RHSearchUserResultsController : public RHPagedUsersFetchResultsController {
public:
    const std::optional<std::string>& nickname() const { return nickname_; }
    void setNickname(std::optional<std::string> nickname) { nickname_ = std::move(nickname); }
    // Stores the trimmed text and refreshes (see refreshEmptyingOnFailure); then `block` runs.
    void setNicknameAnd(const std::string& text, std::function<void()> block);

protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<std::string> nickname_;
};

class RHUniqueHandlerSearchUserResultsController : public RHPagedUsersFetchResultsController {
public:
    const std::optional<std::string>& uniqueHandler() const { return uniqueHandler_; }
    void setUniqueHandler(std::optional<std::string> handle) { uniqueHandler_ = std::move(handle); }
    // As setNicknameAnd; the block gets the number of rows held after the refresh (0 after a failure).
    void setUniqueHandlerAnd(const std::string& text, std::function<void(size_t)> block);

protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<std::string> uniqueHandler_;
};

// A user's followings (isFollowList YES) or fans.
class RHUserRelationshipFetchResultsController : public RHPagedUsersFetchResultsController {
public:
    bool isFollowList() const { return isFollowList_; }
    void setIsFollowList(bool follow) { isFollowList_ = follow; }
    const std::optional<std::string>& userBID() const { return userBID_; }
    void setUserBID(std::optional<std::string> bid) { userBID_ = std::move(bid); }
    // The "totalElements" of the last successful refresh's page record; unset before.
    std::optional<int64_t> listTotalCount() const { return listTotalCount_; }

    void configureRefreshServerRequest(RHRequest& request) override;

protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    bool isFollowList_ = false;
    std::optional<std::string> userBID_;
    std::optional<int64_t> listTotalCount_;
};

class RHUserFeatureFetchResultsController : public RHPagedUsersFetchResultsController {
protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHBlockedUserFetchResultsController : public RHPagedUsersFetchResultsController {
protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHBFFFetchResultsController : public RHPagedUsersFetchResultsController {
protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHUserPostNotifyFetchResultsController : public RHPagedUsersFetchResultsController {
protected:
    void fillPage(RHRequest& request, int64_t page, int64_t pageSize) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

// The friends of a linked account: RHSocialRelationship rows. Each answered row is marked with the
// account's network (the friend's `from`, the app user's `socialMediaType`) and the server-data
// store saved before the rows are shown. Without an account no request is filled (app error 7)
// and the rows stay as they were.
class RHUserSocialMediaFetchResultsController : public RHOnceFetchResultsController {
public:
    const std::shared_ptr<RHUserSocialMedia>& socialMedia() const { return socialMedia_; }
    void setSocialMedia(std::shared_ptr<RHUserSocialMedia> account) { socialMedia_ = std::move(account); }
    // Rows of the first page; 0 stands for 100 (and becomes 100 at the first refresh).
    int32_t firstPageSize() const { return firstPageSize_; }
    void setFirstPageSize(int32_t size) { firstPageSize_ = size; }
    // Handed to the request builder (which does not send it).
    int32_t queryType() const { return queryType_; }
    void setQueryType(int32_t type) { queryType_ = type; }

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    // No duplicate test: every answered row is appended.
    bool itemAlreadExsited(const NQObject&) override { return false; }

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    // Registers the token as a log secret, then fills the request.
    void fillFriendsPage(RHRequest& request, int64_t page, int64_t pageSize);
    // Wraps the success block: marks the answered rows with the network and saves, then the block.
    void markAnsweredRows(RHRequest& request);

    std::shared_ptr<RHUserSocialMedia> socialMedia_;
    int32_t firstPageSize_ = 0;
    int32_t queryType_ = 0;
};

// All users (operations screens, on RHClient::opsClient(), which the screen sets): no request is
// filled; a refresh sets listTotalCount to 0 (and to the page record's "totalElements" if an
// answer ever came). `sortBy` is kept, not sent.
class RHAllUsersFetchResultsController : public RHOnceFetchResultsController {
public:
    std::optional<int64_t> listTotalCount() const { return listTotalCount_; }
    const std::optional<std::string>& sortBy() const { return sortBy_; }
    void setSortBy(std::optional<std::string> sortBy) { sortBy_ = std::move(sortBy); }

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest&) override {}

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<int64_t> listTotalCount_;
    std::optional<std::string> sortBy_;
};

// Stored User rows of the server-data store linked to a network ("socialMediaType" not 0), by
// nickname ascending. No request (app error 7).
class RHPeopleUMayKnowFetchResultsController : public RHFetchResultsController {
public:
    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
};

// The two multi-section people lists. setSocialMedia stores the account and rebuilds both sections
// as new lists without rows. A delegate showing rows first gets one batch: will-change, a delete
// per row shown (its section and row) and did-change. The replaced sections are detached from the
// delegate, so an answer they still wait for shows nothing.
class RHPeopleMultiSectionFetchResultsController : public RHMutiFetchResultsController {
public:
    const std::shared_ptr<RHUserSocialMedia>& socialMedia() const { return socialMedia_; }
    void setSocialMedia(std::shared_ptr<RHUserSocialMedia> account);

protected:
    // The new sections for the account (null: none linked).
    virtual std::vector<std::shared_ptr<RHFetchResultsController>> makeSections(
        const std::shared_ptr<RHUserSocialMedia>& account) = 0;

private:
    std::shared_ptr<RHUserSocialMedia> socialMedia_;
};

// A network's friends: section 0 first page 10, query type 1; section 1 first page 100, query type
// 2. A load-more pages section 1.
class RHSocialMediaFriendsFetchResultsController : public RHPeopleMultiSectionFetchResultsController {
protected:
    std::vector<std::shared_ptr<RHFetchResultsController>> makeSections(
        const std::shared_ptr<RHUserSocialMedia>& account) override;
};

// The find-friends default list: section 0 the account's friends (first page 100, query type 0) or,
// with isFromProfile (set it before the account), an empty section; section 1 featured users.
class RHFindFriendsDefaultFetchResultsController : public RHPeopleMultiSectionFetchResultsController {
public:
    bool isFromProfile() const { return isFromProfile_; }
    void setIsFromProfile(bool fromProfile) { isFromProfile_ = fromProfile; }

protected:
    std::vector<std::shared_ptr<RHFetchResultsController>> makeSections(
        const std::shared_ptr<RHUserSocialMedia>& account) override;

private:
    bool isFromProfile_ = false;
};

}  // namespace rh

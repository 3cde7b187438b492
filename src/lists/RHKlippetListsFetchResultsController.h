// The klippet lists of the older family and the comment list of a klippet. Each member only says
// which builder fills its refresh and load-more request, where the answer's rows are, how a repeat
// is recognised and which store fetch feeds it; the older family does the rest (20 rows a page, the
// shared client unless said otherwise). A member that fills no request leaves it unset: the client
// fails it with app error 7 before sending and no row changes.
//
// In memory (RHOnceFetchResultsController), klippets of the server-data store:
//   RHSongDetailsFetchResultsController     a song's klippets, most liked or newest first, rows kept
//   RHTagDetailsKlippetFetchResultsController  per order (sortBy); the hashtag twin
//   RHOthersProfileFetchResultsController   klippets of `user` ("rest/v2/klippets/owned", pages)
//   RHUserLikesKlippetFetchResultsController   klippets `user` liked ("rest/v2/klippets/liked")
//   RHPopularKlippetsFetchResultsController the top klippets ("rest/v2/klippets/top")
//   RHRecentKlippetFetchResultsController   the recent list at "result", asked again on load-more
//   RHPhotoStoryFetchResultsController      photo moments at "result", with "moment" analytics
//   RHAllKlippetFetchResultsController,     the operations lists (`RHClient::opsClient()`); no
//   RHFeaturePoolFetchResultController,     request of their own
//   RHFeaturedKlippetFetchResultsController
//   RHFeaturedKlippetsFetchResultsController  setting `sort` refreshes; a failed refresh empties
// Over a store fetch (RHFetchResultsController):
//   RHSingleKlippetFetchResultsController   the klippet of `klippetBID`, own-data or server store
//   RHMyKlippetFetchResultsController,      the signed-in user's klippets with a movie, newest
//   RHMyProfileFetchResultsController       first (own-data store)
//   RHRandomKlippetFetchResultsController   the random queue's klippets, oldest queue time first
//   RHKlippetCommentsFetchResultsController the comments of a klippet; a refresh drops the stored
//                                           comments of that klippet its first page does not list
//
// Texts (track id, hashtag, klippet and user ids) are trimmed of blanks and line breaks; a missing
// or empty one leaves the request unset.
//
// Main thread only; owned by a shared_ptr (std::make_shared).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lists/RHOnceFetchResultsController.h"

namespace rh {

class User;

// The two orders of the song and hashtag lists.
inline constexpr const char* RHSongDetailSortByLikedNum = "likedNum";
inline constexpr const char* RHSongDetailSortByRecent = "time";

// The song and hashtag lists: one list over two orders of the same klippets. Switching the order
// (sortBy) shows the rows already loaded for that order at once, without a request; the first
// switch to an order that holds nothing refreshes and keeps the answer's rows for that order. The
// list's own load-more appends the new rows (repeats by klippetID left out) to the rows shown and to
// the rows held for the order. A plain refresh replaces the rows shown and keeps the held rows.
//
// Every answer belongs to the order its request asked: a switch's rows are held under that order,
// and an answer for an order no longer selected changes no row shown.
//
// sortHoldData is read and written only under its mutex.
class RHSortedKlippetsFetchResultsController : public RHOnceFetchResultsController {
public:
    // nullopt counts as RHSongDetailSortByLikedNum.
    const std::optional<std::string>& sort() const { return sort_; }
    void setSort(std::optional<std::string> sort) { sort_ = std::move(sort); }

    // Switches to the order `key` (see above). A failed first switch empties the list.
    void sortBy(const std::string& key);
    // Forgets the held rows of both orders.
    void clearSortHoldData();
    // The rows held for `key` (nullopt: none), read under the mutex.
    std::optional<NQObjectArray> sortHoldData(const std::string& key) const;

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    // Held when a row with its klippetID is shown.
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    // The builders of the subject (track or hashtag); false when the request stays unset.
    virtual bool fillPopular(RHRequest& request, int64_t offset) = 0;
    virtual bool fillRecent(RHRequest& request, int64_t offset, std::optional<int64_t> anchor) = 0;
    // The hashtag list's differences: an empty batch before a failed refresh's error, and a batch
    // around the storing of a switch's rows.
    virtual bool batchAroundFailedRefresh() const { return false; }
    virtual bool batchAroundSwitchStore() const { return false; }
    void copySortTo(RHSortedKlippetsFetchResultsController& copy) const { copy.sort_ = sort_; }

private:
    // The order in effect: sort or likedNum.
    std::string effectiveSort() const;
    // Fills the request for `order`; false when the order is unknown or the subject missing.
    bool fillFor(RHRequest& request, const std::string& order, bool refresh);
    void holdRows(const std::string& key, NQObjectArray rows);
    void switchFinished(const std::string& key, const Result<void>& result);
    void showRows(NQObjectArray rows);

    std::optional<std::string> sort_;
    mutable std::mutex sortHoldDataMutex_;
    std::optional<std::map<std::string, NQObjectArray>> sortHoldData_;
    bool switching_ = false;
};

class RHSongDetailsFetchResultsController final : public RHSortedKlippetsFetchResultsController {
public:
    const std::optional<std::string>& trackID() const { return trackID_; }
    void setTrackID(std::optional<std::string> trackID) { trackID_ = std::move(trackID); }

protected:
    bool fillPopular(RHRequest& request, int64_t offset) override;
    bool fillRecent(RHRequest& request, int64_t offset, std::optional<int64_t> anchor) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<std::string> trackID_;
};

class RHTagDetailsKlippetFetchResultsController final : public RHSortedKlippetsFetchResultsController {
public:
    // The hashtag without "#".
    const std::optional<std::string>& tagName() const { return tagName_; }
    void setTagName(std::optional<std::string> tagName) { tagName_ = std::move(tagName); }
    // The featured list: its popular pages go out without a hashtag (recent pages still need one).
    bool featured() const { return featured_; }
    void setFeatured(bool featured) { featured_ = featured; }

protected:
    bool fillPopular(RHRequest& request, int64_t offset) override;
    bool fillRecent(RHRequest& request, int64_t offset, std::optional<int64_t> anchor) override;
    bool batchAroundFailedRefresh() const override { return true; }
    bool batchAroundSwitchStore() const override { return true; }
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<std::string> tagName_;
    bool featured_ = false;
};

// In-memory klippet lists whose repeats are recognised by klippetID.
class RHKlippetRowsFetchResultsController : public RHOnceFetchResultsController {
public:
    bool itemAlreadExsited(const NQObject& object) override;
};

// Pages of one user's klippets: page 1 on refresh, currentPage + 1 on load-more.
class RHUserKlippetsFetchResultsController : public RHKlippetRowsFetchResultsController {
public:
    const std::shared_ptr<User>& user() const { return user_; }
    void setUser(std::shared_ptr<User> user) { user_ = std::move(user); }

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

protected:
    virtual void fillPage(RHRequest& request, const std::string& userBid, int64_t page) = 0;
    // The trimmed public id of `user`, nullopt when there is none.
    std::optional<std::string> userBid() const;

private:
    std::shared_ptr<User> user_;
};

class RHOthersProfileFetchResultsController final : public RHUserKlippetsFetchResultsController {
protected:
    void fillPage(RHRequest& request, const std::string& userBid, int64_t page) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHUserLikesKlippetFetchResultsController final : public RHUserKlippetsFetchResultsController {
protected:
    void fillPage(RHRequest& request, const std::string& userBid, int64_t page) override;
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class RHPopularKlippetsFetchResultsController final : public RHKlippetRowsFetchResultsController {
public:
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

// One unpaged list at "result", asked again on every request: a refresh replaces the rows, a
// load-more appends every row it brings (repeats too); has-more is always YES.
class RHRepeatedKlippetListFetchResultsController : public RHOnceFetchResultsController {
public:
    NQObjectArray newDataWithReturnedObject(const MappingResult& result) override;
    bool itemAlreadExsited(const NQObject&) override { return false; }
    bool hasMore() override { return true; }
};

class RHRecentKlippetFetchResultsController final : public RHRepeatedKlippetListFetchResultsController {
public:
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

// Photo moments; each refresh and load-more reports the analytics event "moment" ("pullRefresh",
// "loadMore").
class RHPhotoStoryFetchResultsController final : public RHRepeatedKlippetListFetchResultsController {
public:
    static constexpr const char* kClassName = "RHPhotoStoryFetchResultsController";
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

// The operations lists: `RHClient::opsClient()` unless a client is set; no request of their own.
class RHOpsKlippetsFetchResultsController : public RHKlippetRowsFetchResultsController {
public:
    std::shared_ptr<RHClient> client() const override;
};

class RHAllKlippetFetchResultsController : public RHOpsKlippetsFetchResultsController {
public:
    std::optional<int64_t> listTotalCount;
    // Kept for the screen; not sent.
    std::optional<std::string> sortBy;
};

class RHFeaturePoolFetchResultController final : public RHOpsKlippetsFetchResultsController {};

class RHFeaturedKlippetFetchResultsController final : public RHOpsKlippetsFetchResultsController {
public:
    std::optional<int64_t> listTotalCount;
    // Sets listTotalCount to 0, then to the answer's "result"."totalElements" on success.
    void configureRefreshServerRequest(RHRequest& request) override;
};

class RHFeaturedKlippetsFetchResultsController final : public RHOnceFetchResultsController {
public:
    const std::optional<std::string>& sort() const { return sort_; }
    // Sets the order and refreshes: a failed refresh removes every row; has-more is YES after it.
    void setSort(std::optional<std::string> sort, Completion<> completion = {});

private:
    std::optional<std::string> sort_;
};

// ---- over a store fetch ----

class RHSingleKlippetFetchResultsController final : public RHFetchResultsController {
public:
    // YES: the own-data store; NO: the server-data store.
    bool localContext = false;
    std::optional<std::string> klippetBID;

    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
};

class RHMyKlippetFetchResultsController : public RHFetchResultsController {
public:
    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
};

// The signed-in user's profile: the own klippets, through `RHClient::serverLocalClient()` unless a
// client is set.
class RHMyProfileFetchResultsController final : public RHMyKlippetFetchResultsController {
public:
    std::shared_ptr<RHClient> client() const override;
};

class RHRandomKlippetFetchResultsController final : public RHFetchResultsController {
public:
    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
};

// Comments of `klippetID` with `targetType` (the comment sheet: 11), not removed (status 3),
// highest "index" first. Refresh: offset 0; load-more: offset = rows held, "anchor" = the last
// row's index. After a refresh answer with at least one comment, the stored comments of the same
// target that the answer does not list are deleted (after the refresh completed).
class RHKlippetCommentsFetchResultsController final : public RHFetchResultsController {
public:
    std::optional<int64_t> targetType;
    std::optional<int64_t> klippetID;

    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
};

// Registers every list above with RHListClassRegistry under its class name.
void registerKlippetListClasses();

}  // namespace rh

// The home feeds' list sources: older paged lists over the server-data store whose rows are the
// klippets that have a feed row of the source's kind.
//
//   RHFeedsFetchResultsController        "feeds"    Feeds rows       by indexTime   rows "result.content"
//   RHFeedsPopularFetchResultsController "popular"  Feeds rows       by indexTime   rows "result"
//   RHFeedsForMeFetchResultsController   "follow"   FeedsForMe rows  by activityId  rows "result"
//   RHFeedsNeabyFetchResultsController   "nearby"   FeedsNearby rows by klippetID   rows "result"
// (newest first). Load-more sends the oldest stored feed row's value as the cursor (a date as the
// server time stamp, whole seconds + "000") and the rows shown as "offset". Nearby without a place
// leaves its requests unset: the client fails them with app error 7 before sending.
//
// After the replaced success block (completion, has-more YES) a refresh answer with feed rows
// deletes every stored feed row of the source's entity not in the answer (so the list holds the
// first page) and saves, waiting; "feeds" and "popular" then delete withdrawn (status 3) and
// expired adverts, give one live advert inside the page its row back (recoverAdvToFeed) and place
// the answer's adverts (mergeAdvToFeed). A load-more of "feeds" and "popular" runs recoverAdvToFeed
// over the page before the replaced block. A failed request or an empty page deletes nothing.
//
// Advert placement: an advert with `position` p is placed against page row p (the last row when p
// is past the page, row 0 when p is negative) at that row's indexTime + 1 s, so it shows as row p;
// a page row without indexTime places no advert (the advert stays stored; a warning). Adverts
// without a klippet, withdrawn or past their end are deleted. "Now" is RHRunLoopDate::now().
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/RHRequestKlippet.h"
#include "lists/RHFetchResultsController.h"

namespace rh {

class AdvItem;
class Feeds;
class ManagedObject;

// What the four sources share.
class RHFeedSourceFetchResultsController : public RHFetchResultsController {
public:
    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

protected:
    struct FeedKind {
        const char* entity;        // the feed row entity
        const char* relationship;  // the klippet's to-one relationship to it
        const char* sortKey;       // the klippet attribute of the order (descending)
        const char* rowsKeyPath;   // the answer's feed rows
        bool placesAdverts;
    };
    virtual FeedKind kind() const = 0;
    // Fills the request through the kind's builder; load-more with the cursor and the rows shown.
    virtual void fillRequest(RHRequest& request, bool refresh) = 0;
    // The advert steps, given the answer; nothing for the kinds without adverts.
    virtual void afterRefreshAnswer(const MappingResult& result) {}
    virtual void beforeLoadMoreAnswer(const MappingResult& result) {}
    // The answer's feed rows at the kind's key path.
    std::vector<std::shared_ptr<ManagedObject>> pageRows(const MappingResult& result) const;
    // The stored feed row of the kind with the smallest value of `key` (nil values left out).
    std::shared_ptr<ManagedObject> oldestFeedRow(const char* key);
    int64_t rowsShown() { return int64_t(numberOfFetchedObjects()); }

private:
    void applyRefreshAnswer(const MappingResult& result);
};

// "feeds" and "popular": Feeds rows and adverts.
class RHAdvertFeedFetchResultsController : public RHFeedSourceFetchResultsController {
public:
    void recoverAdvToFeed(const std::vector<std::shared_ptr<Feeds>>& rows);
    void mergeAdvToFeedAdvArray(const std::vector<std::shared_ptr<Feeds>>& rows,
                                const std::vector<std::shared_ptr<AdvItem>>& adverts);
    // The stamp a load-more sends: the oldest stored Feeds row's indexTime.
    std::optional<Date> oldestIndexTime();

protected:
    void afterRefreshAnswer(const MappingResult& result) override;
    void beforeLoadMoreAnswer(const MappingResult& result) override;

private:
    std::vector<std::shared_ptr<Feeds>> feedRows(const MappingResult& result) const;
};

class RHFeedsFetchResultsController final : public RHAdvertFeedFetchResultsController {
protected:
    FeedKind kind() const override { return {"Feeds", "feeds", "indexTime", "result.content", true}; }
    void fillRequest(RHRequest& request, bool refresh) override;
};

class RHFeedsPopularFetchResultsController final : public RHAdvertFeedFetchResultsController {
protected:
    FeedKind kind() const override { return {"Feeds", "feeds", "indexTime", "result", true}; }
    void fillRequest(RHRequest& request, bool refresh) override;
};

class RHFeedsForMeFetchResultsController final : public RHFeedSourceFetchResultsController {
protected:
    FeedKind kind() const override { return {"FeedsForMe", "feedsForMe", "activityId", "result", false}; }
    void fillRequest(RHRequest& request, bool refresh) override;
};

class RHFeedsNeabyFetchResultsController final : public RHFeedSourceFetchResultsController {
public:
    const std::optional<RHLocation>& location() const { return location_; }
    void setLocation(std::optional<RHLocation> location) { location_ = location; }

protected:
    FeedKind kind() const override { return {"FeedsNearby", "feedsNearby", "klippetID", "result", false}; }
    void fillRequest(RHRequest& request, bool refresh) override;

private:
    std::optional<RHLocation> location_;
};

}  // namespace rh

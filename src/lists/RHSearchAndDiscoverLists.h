// The paged request lists of the search screens and the discover area, all on the older pipeline
// (rows are the mapped objects of the answer, 20 a page):
//
//   RHSearchSoundFetchedResultsController     songs matching `keyword`      same item: trackID
//   RHSearchPeopleFetchedResultsController    users matching `keyword`      same item: userID
//   RHSearchTagFetchedResultsController       hashtags matching `keyword`   same item: tagName
//   RHTrendingTagsFetchedResultsController    promoted hashtags, the latest promotion first; one
//                                             page only (hasMore is always NO)
//   RHHappeningNowKlippetsFetchedResultsController / RHLiveMomentFetchedResultsController
//                                             klippets at "result"; every request asks the same
//                                             list, a load-more appends what comes (repeats too)
//                                             and hasMore is always YES; same item: klippetID
//
// Keyword rule of the searches (refresh and load-more): the keyword is sent as given; one character
// leaves the request unfilled, so the client fails it with app error 7 and sends nothing (a refresh
// then empties the list); no characters search for the empty string, and a load-more of the empty
// keyword stays unfilled for people and hashtags (the sounds ask the next page). Page 1 on refresh,
// currentPage() + 1 on load-more.
//
// Main thread only; owned by a shared_ptr (std::make_shared).
#pragma once

#include <string>

#include "lists/RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController.h"

namespace rh {

// A field of a row: of a mapped row (entity row or record) by its attribute name, of a Value row
// by its key; null for any other row.
Value listRowField(const NQObject& row, std::string_view key);

// The shared part of the three keyword searches.
class RHKeywordSearchFetchedResultsController
    : public RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController {
public:
    const std::string& keyword() const { return keyword_; }
    void setKeyword(std::string keyword) { keyword_ = std::move(keyword); }
    // The keyword to send, or nullopt when the request must stay unfilled.
    std::optional<std::string> keywordToSend() const;

    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureLoadMoreServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureRefreshServerRequest;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

protected:
    // Fills the search request for `keyword` and `page`.
    virtual void fillSearch(RHRequest& request, const std::string& keyword, int64_t page) = 0;
    // Whether a load-more asks the next page for the empty keyword (the sounds do).
    virtual bool loadsMoreForEmptyKeyword() const { return false; }

private:
    std::string keyword_;
};

class RHSearchSoundFetchedResultsController final : public RHKeywordSearchFetchedResultsController {
public:
    NQItemComparator itemHasSameIdentifierComparator() const override;

protected:
    void fillSearch(RHRequest& request, const std::string& keyword, int64_t page) override;
    bool loadsMoreForEmptyKeyword() const override { return true; }
};

class RHSearchPeopleFetchedResultsController final : public RHKeywordSearchFetchedResultsController {
public:
    NQItemComparator itemHasSameIdentifierComparator() const override;

protected:
    void fillSearch(RHRequest& request, const std::string& keyword, int64_t page) override;
};

class RHSearchTagFetchedResultsController final : public RHKeywordSearchFetchedResultsController {
public:
    NQItemComparator itemHasSameIdentifierComparator() const override;

protected:
    void fillSearch(RHRequest& request, const std::string& keyword, int64_t page) override;
};

class RHTrendingTagsFetchedResultsController final
    : public RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController {
public:
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureLoadMoreServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureRefreshServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedRefreshObject;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    // The hashtags at "result.content", the latest `promoteTime` first (unpromoted ones last).
    NQObjectArray dataFromReturnedRefreshObject(const MappingResult& result) override;
    bool hasMore() const override { return false; }
    NQItemComparator itemHasSameIdentifierComparator() const override;
};

// Happening now and live moments: one unpaged list asked again on every request.
class RHRepeatingKlippetsFetchedResultsController
    : public RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController {
public:
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureLoadMoreServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureRefreshServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedLoadMoreObject;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedRefreshObject;
    void configureRefreshServerRequest(RHRequest& request) override { fillList(request); }
    void configureLoadMoreServerRequest(RHRequest& request) override { fillList(request); }
    // The klippets at "result".
    NQObjectArray dataFromReturnedRefreshObject(const MappingResult& result) override;
    NQObjectArray dataFromReturnedLoadMoreObject(const MappingResult& result) override;
    bool hasMore() const override { return true; }
    NQItemComparator itemHasSameIdentifierComparator() const override;

protected:
    bool removeDuplicateWhenMergeFetchedData() const override { return false; }
    virtual void fillList(RHRequest& request) = 0;
};

class RHHappeningNowKlippetsFetchedResultsController final : public RHRepeatingKlippetsFetchedResultsController {
protected:
    void fillList(RHRequest& request) override;
};

class RHLiveMomentFetchedResultsController final : public RHRepeatingKlippetsFetchedResultsController {
protected:
    void fillList(RHRequest& request) override;
};

}  // namespace rh

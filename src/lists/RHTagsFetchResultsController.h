// Hashtag lists of the older family.
//
// RHTopicsFetchResultsController: the hashtags the service promotes, latest promotion first: the
// server-data KlippetTag rows with promoteType > 0 by promoteTime (at most `limit` rows when set
// above 0). Requests ("rest/v2/tags/promoted", page 1 on refresh, currentPage + 1 on load-more) only
// keep the store current; before a refresh's replaced block runs, every stored promotion the first
// page does not list is withdrawn (promoteType 0, saved), so after a refresh the list holds exactly
// that page (an empty page withdraws them all). Load-more withdraws nothing.
//
// RHTagSearchFetchResultsController: in-memory hashtags whose name matches `tagName`
// ("rest/v2/tags/findTag"), in answer order without duplicates (same tagName). setTagNameAnd trims
// the text (white space and line breaks) and refreshes; a failed search empties the list in one
// batch; the completion then gets the error or none and has-more is YES. A load-more without a
// tagName stays unset (the client fails it with app error 7).
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lists/RHOnceFetchResultsController.h"

namespace rh {

class KlippetTag;

class RHTopicsFetchResultsController : public RHFetchResultsController {
public:
    uint32_t limit() const { return limit_; }
    void setLimit(uint32_t limit) { limit_ = limit; }

    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;

    // Withdraws every stored promotion not among `tags` (all of them when `tags` is empty).
    void batchUpdateTagsToNotPromoted(const std::vector<std::shared_ptr<KlippetTag>>& tags);
    // Withdraws the promotion of the stored hashtags matching `predicate` and saves, waiting.
    void batchUpdateTagsToNotPromotedOther(const Predicate& predicate);

private:
    uint32_t limit_ = 0;
};

class RHTagSearchFetchResultsController : public RHOnceFetchResultsController {
public:
    const std::optional<std::string>& tagName() const { return tagName_; }
    void setTagName(std::optional<std::string> name) { tagName_ = std::move(name); }
    // Starts a search for the trimmed text.
    void setTagNameAnd(const std::string& text, Completion<> completion);

    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<std::string> tagName_;
};

}  // namespace rh

/*
 * Fills the requests of the search and discover lists and turns some of their answers into rows.
 * The keyword searches share one gate that decides whether a request is filled at all; each
 * subclass then supplies its request call and the field that identifies a row. That field is read
 * through a single accessor, so the comparators work the same on entity rows, records and plain
 * values. The trending tags reorder their answer, while the repeating klippet lists take theirs as
 * it comes.
 */
#include "lists/RHSearchAndDiscoverLists.h"

#include <algorithm>

#include "api/RHRequestComment.h"
#include "api/RHRequestKlippet.h"
#include "api/RHRequestSong.h"
#include "api/RHRequestUser.h"
#include "platform/base/Strings.h"

namespace rh {
namespace searchdiscoverlists {

// Shared by the searches and the trending tags, so a change here also resizes the single trending
// page.
constexpr int64_t kSearchPageSize = 20;

// Same item when both rows carry the field and it is equal.
NQItemComparator sameField(std::string key) {
    // The key is moved into the closure because the comparator outlives this call. A null left
    // field never matches, so two rows without an id stay distinct.
    return [key = std::move(key)](const NQObject& a, const NQObject& b) {
        const Value left = listRowField(a, key);
        return !left.isNull() && left == listRowField(b, key);
    };
}

// Characters (code points) of UTF-8 text.
size_t characterCount(std::string_view text) {
    // Counts the bytes that aren't UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts 1,
    // "ab" counts 2, empty text 0. A symbol built from several code points counts more than 1.
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

NQObjectArray rowsAt(const MappingResult& result, std::string_view keyPath) {
    NQObjectArray rows;
    for (const MappedObject& object : result.objectsForKeyPath(keyPath)) {
        // Null entries are dropped here, so the rows keep the answer's order but may be fewer than
        // its objects.
        if (!object.isNull()) rows.emplace_back(object);
    }
    return rows;
}

}  // namespace searchdiscoverlists

Value listRowField(const NQObject& row, std::string_view key) {
    if (row.kind() == NQObject::Kind::Value) return row.value()[key];
    if (row.kind() != NQObject::Kind::Mapped) return Value();
    // The entity row is tried before the record; a mapped row holding neither falls through to
    // null.
    if (const auto& managed = row.mapped().managed) return managed->valueForKey(key);
    if (const auto& record = row.mapped().record) return record->valueForKey(key);
    return Value();
}

std::optional<std::string> RHKeywordSearchFetchedResultsController::keywordToSend() const {
    // Tests for exactly one, not fewer than two, so the empty keyword passes. Callers must test
    // whether the optional is set, not whether its text is empty.
    if (searchdiscoverlists::characterCount(keyword_) == 1) return std::nullopt;
    return keyword_;
}

void RHKeywordSearchFetchedResultsController::configureRefreshServerRequest(RHRequest& request) {
    if (auto keyword = keywordToSend()) fillSearch(request, *keyword, 1);
}

void RHKeywordSearchFetchedResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    // An empty keyword's list is one page, except where the list says otherwise.
    if (keyword_.empty() && !loadsMoreForEmptyKeyword()) return;
    // The page is widened to 64 bits before the addition; with page 3 held, this asks for page 4.
    if (auto keyword = keywordToSend()) fillSearch(request, *keyword, int64_t(currentPage()) + 1);
}

NQItemComparator RHSearchSoundFetchedResultsController::itemHasSameIdentifierComparator() const {
    return searchdiscoverlists::sameField("trackID");
}

void RHSearchSoundFetchedResultsController::fillSearch(RHRequest& request, const std::string& keyword, int64_t page) {
    searchSongWithsongName(request, keyword, page, searchdiscoverlists::kSearchPageSize);
}

NQItemComparator RHSearchPeopleFetchedResultsController::itemHasSameIdentifierComparator() const {
    return searchdiscoverlists::sameField("userID");
}

void RHSearchPeopleFetchedResultsController::fillSearch(RHRequest& request, const std::string& keyword, int64_t page) {
    searchUserWithNickname(request, keyword, page, searchdiscoverlists::kSearchPageSize);
}

NQItemComparator RHSearchTagFetchedResultsController::itemHasSameIdentifierComparator() const {
    return searchdiscoverlists::sameField("tagName");
}

void RHSearchTagFetchedResultsController::fillSearch(RHRequest& request, const std::string& keyword, int64_t page) {
    searchTagWithTagname(request, keyword, page, searchdiscoverlists::kSearchPageSize);
}

void RHTrendingTagsFetchedResultsController::configureRefreshServerRequest(RHRequest& request) {
    // The size comes before the page here, the reverse of the search calls. Both are integers, so
    // swapped arguments would still compile.
    listPromoted(request, searchdiscoverlists::kSearchPageSize, 1);
}

void RHTrendingTagsFetchedResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    listPromoted(request, searchdiscoverlists::kSearchPageSize, 1);
}

NQObjectArray RHTrendingTagsFetchedResultsController::dataFromReturnedRefreshObject(const MappingResult& result) {
    NQObjectArray rows = rowsOfMappingResult(result);
    auto promoted = [](const NQObject& row) -> std::optional<Date> {
        const Value time = listRowField(row, "promoteTime");
        if (const Date* date = time.ifDate()) return *date;
        return std::nullopt;
    };
    // The stable sort keeps the server's order among equal dates and among unpromoted tags: none,
    // 1 May, none, 3 May becomes 3 May, 1 May, none, none. The comparison must stay strict, as
    // std::stable_sort requires; >= would break it.
    std::stable_sort(rows.begin(), rows.end(), [&](const NQObject& a, const NQObject& b) {
        return promoted(a) > promoted(b);  // nullopt sorts below every date
    });
    return rows;
}

NQItemComparator RHTrendingTagsFetchedResultsController::itemHasSameIdentifierComparator() const {
    return searchdiscoverlists::sameField("tagName");
}

NQObjectArray RHRepeatingKlippetsFetchedResultsController::dataFromReturnedRefreshObject(const MappingResult& result) {
    return searchdiscoverlists::rowsAt(result, "result");
}

NQObjectArray RHRepeatingKlippetsFetchedResultsController::dataFromReturnedLoadMoreObject(const MappingResult& result) {
    return searchdiscoverlists::rowsAt(result, "result");
}

NQItemComparator RHRepeatingKlippetsFetchedResultsController::itemHasSameIdentifierComparator() const {
    return searchdiscoverlists::sameField("klippetID");
}

// No page is passed on, which is why a refresh and a load-more ask for the same thing.
void RHHappeningNowKlippetsFetchedResultsController::fillList(RHRequest& request) { listRecentKlippet(request); }

void RHLiveMomentFetchedResultsController::fillList(RHRequest& request) { listLiveMoment(request); }

}  // namespace rh

// The home feeds' list sources against the loopback double: requests and cursors, pruning to the
// first page, advert placement and recovery, and what survives reopening the store.
#include <gtest/gtest.h>

#include "OlderListsTestSupport.h"
#include "api/RHRunLoopDate.h"
#include "lists/RHFeedsFetchResultsController.h"
#include "store/AdvItem.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"

namespace rh::test {
namespace {

constexpr const char* kFeedsPath = "rest/v2/klippets";
constexpr const char* kPopularPath = "rest/v2/klippets/popular";
constexpr const char* kFollowPath = "rest/v2/klippets/feeds";
constexpr const char* kNearbyPath = "rest/v2/klippets/nearby";
// Whole seconds since 1970. Rows carry offsets from this base, so an expected time can be read as
// base plus offset; the JSON multiplies the sum by 1000 because the service speaks milliseconds.
constexpr int64_t kBaseSeconds = 1600000000;

// A feed row of klippet `id` with its index time in seconds after kBaseSeconds (none when < 0).
Value feedRow(int64_t id, int64_t seconds, std::optional<int64_t> activity = std::nullopt) {
    // A negative `seconds` leaves indexTime out altogether instead of sending zero or null, which
    // is how the tests make a row without a time. The bid is derived from the id, so it is unique
    // per klippet.
    Value row{{"klippetId", id}, {"bid", "k" + std::to_string(id)}};
    if (seconds >= 0) row.set("indexTime", (kBaseSeconds + seconds) * 1000);
    if (activity) row.set("activityId", *activity);
    return row;
}

// One advert as the page answer lists it. `position` is a zero-based row index into the page it
// arrives with and may be negative or past the end. `endSeconds` counts from 1970, unlike the
// offsets given to feedRow, so the two must not be mixed.
struct AdvertSpec {
    int64_t itemId;
    int64_t klippetId;
    int position;
    int status = 1;
    std::optional<int64_t> endSeconds;  // absolute, since 1970
};

AdvertSpec advert(int64_t itemId, int64_t klippetId, int position, int status = 1,
                  std::optional<int64_t> endSeconds = std::nullopt) {
    AdvertSpec a;
    a.itemId = itemId;
    a.klippetId = klippetId;
    a.position = position;
    a.status = status;
    a.endSeconds = endSeconds;
    return a;
}

// The klippet is nested inside the advert, and its id is what the tests later look up as a stored
// feed row. Without an end the endTime key is missing, not null.
Value advertJson(const AdvertSpec& a) {
    Value adv{{"itemId", a.itemId}, {"status", a.status}, {"position", a.position},
              {"klippet", Value{{"klippetId", a.klippetId}, {"bid", "ad" + std::to_string(a.klippetId)}}}};
    if (a.endSeconds) adv.set("endTime", *a.endSeconds * 1000);
    return adv;
}

// A page answer: rows under "result.content" (inContent) or "result", the time stamp of the first
// row, the adverts.
ServiceDouble::Answer feedPage(const std::vector<Value>& rows, bool inContent, const std::vector<AdvertSpec>& adverts = {}) {
    Value list = Value::array();
    for (const auto& r : rows) list.push_back(r);
    Value body = ServiceDouble::envelope(true, inContent ? Value{{"content", list}} : list);
    // An empty page gets no timestamp, as there is no first row to read it from; the guard also
    // keeps front() from being called on an empty vector. The advItems array below is sent even
    // when it is empty.
    if (!rows.empty()) body.set("timestamp", rows.front()["indexTime"]);
    Value ads = Value::array();
    for (const auto& a : adverts) ads.push_back(advertJson(a));
    body.set("advItems", ads);
    return answerOf(body);
}

// Consecutive ids, newest first, 10 seconds apart: feedRows(100, 20) gives id 100 at +1000, 101 at
// +990, and so on down to 119 at +810.
std::vector<Value> feedRows(int64_t firstId, int count) {
    std::vector<Value> rows;
    for (int i = 0; i < count; ++i) rows.push_back(feedRow(firstId + i, 1000 - 10 * i));
    return rows;
}

// A row that is no Klippet, or has no id, yields -1. It therefore shows up as a wrong entry in a
// compared id list instead of silently shortening it.
int64_t klippetIdOf(const NQObject& row) {
    auto k = row.mapped().as<Klippet>();
    return k ? k->klippetID().value_or(-1) : -1;
}

std::vector<int64_t> shownIds(RHFetchResultsController& list) {
    std::vector<int64_t> ids;
    for (const NQObject& row : list.fetchedObjects()) ids.push_back(klippetIdOf(row));
    return ids;
}

class RHFeedsFetchResultsControllerTest : public OlderListServerTest {
protected:
    // The base set-up has to run first. The date transformer is needed because the scripted rows
    // carry indexTime in milliseconds while the tests compare stored dates built from seconds.
    void SetUp() override {
        OlderListServerTest::SetUp();
        installMillisecondDateTransformer();
        for (const char* path : {kFeedsPath, kPopularPath, kFollowPath, kNearbyPath}) servePath(path);
    }
    // Asks for the remote context on each call and keeps no pointer to it, so it also works after
    // the store has been reset. Null stands for no match, a failed fetch, or a match of another
    // type.
    std::shared_ptr<Feeds> storedFeedOf(int64_t klippetId) {
        auto found = AppContext::remoteContext()->fetchFirst(
            FetchRequest(Feeds::kEntityName, Predicate::equal("klippetID", Value(klippetId))));
        return found.ok() ? std::dynamic_pointer_cast<Feeds>(*found) : nullptr;
    }
    size_t count(const char* entity) { return *AppContext::remoteContext()->countForFetchRequest(FetchRequest(entity)); }
};

TEST_F(RHFeedsFetchResultsControllerTest, LoadMoreSendsTheOldestStoredRowAsCursorAndTheRowsShown) {
    auto popular = std::make_shared<RHFeedsPopularFetchResultsController>();
    scriptAnswer(feedPage({feedRow(1, 1000), feedRow(2, 900), feedRow(3, 800)}, false), kPopularPath);
    EXPECT_FALSE(refresh(*popular).error);
    EXPECT_EQ(shownIds(*popular), (std::vector<int64_t>{1, 2, 3}));
    const RecordedRequest first = double_->service().requestsTo(kPopularPath).back();
    EXPECT_FALSE(first.param("_").empty()) << "no cache answers";
    EXPECT_TRUE(first.param("anchor").empty()) << "a refresh sends no cursor";

    scriptAnswer(feedPage({feedRow(4, 700)}, false), kPopularPath);
    EXPECT_FALSE(loadMore(*popular).error);
    const RecordedRequest more = double_->service().requestsTo(kPopularPath).back();
    // The oldest of the three stored rows is at +800, so the cursor is 1600000800000: the seconds
    // as text with three zeros for milliseconds. The offset is the number of rows shown before the
    // call.
    EXPECT_EQ(more.param("anchor"), std::to_string(kBaseSeconds + 800) + "000");
    EXPECT_EQ(more.param("offset"), "3");
    EXPECT_EQ(shownIds(*popular), (std::vector<int64_t>{1, 2, 3, 4}));

    // The follow feed pages by the smallest activity id.
    auto follow = std::make_shared<RHFeedsForMeFetchResultsController>();
    // The rows have no time, and their activity ids arrive out of order. The smallest, 50, sits in
    // the middle of the page, so a cursor taken from the last row received would be 60 and fail
    // the check below.
    scriptAnswer(feedPage({feedRow(11, -1, 70), feedRow(12, -1, 50), feedRow(13, -1, 60)}, false), kFollowPath);
    refresh(*follow);
    EXPECT_EQ(shownIds(*follow), (std::vector<int64_t>{11, 13, 12})) << "by activity id, newest first";
    loadMore(*follow);
    const RecordedRequest followMore = double_->service().requestsTo(kFollowPath).back();
    EXPECT_EQ(followMore.param("anchor"), "50");
    EXPECT_EQ(followMore.param("offset"), "3");
}

TEST_F(RHFeedsFetchResultsControllerTest, NearbyWithoutAPlaceFailsWithAppErrorSevenAndSendsNothing) {
    auto nearby = std::make_shared<RHFeedsNeabyFetchResultsController>();
    // Both directions must fail before anything is sent; the request count after the loop covers
    // the two calls together.
    for (bool more : {false, true}) {
        CallOutcome out = more ? loadMore(*nearby) : refresh(*nearby);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->code(), 7);
    }
    EXPECT_EQ(requestsTo(kNearbyPath), 0u);

    // Both coordinates are exact binary fractions, so their text in the request can be compared
    // without rounding concerns.
    nearby->setLocation(RHLocation{48.5, 2.25});
    // These rows have neither time nor activity id. The higher klippet id is shown first, and the
    // lower one, 21, becomes the cursor of the next page.
    scriptAnswer(feedPage({feedRow(21, -1), feedRow(22, -1)}, false), kNearbyPath);
    EXPECT_FALSE(refresh(*nearby).error);
    const RecordedRequest sent = double_->service().requestsTo(kNearbyPath).back();
    EXPECT_EQ(sent.param("latitude"), "48.5");
    EXPECT_EQ(sent.param("longitude"), "2.25");
    EXPECT_TRUE(sent.param("anchor").empty());
    EXPECT_EQ(shownIds(*nearby), (std::vector<int64_t>{22, 21}));
    loadMore(*nearby);
    EXPECT_EQ(double_->service().requestsTo(kNearbyPath).back().param("anchor"), "21");
}

TEST_F(RHFeedsFetchResultsControllerTest, ARefreshKeepsOnlyTheFirstPageAndAFailureOrEmptyPageDeletesNothing) {
    auto feeds = std::make_shared<RHFeedsFetchResultsController>();
    feeds->setDelegate(delegate_);
    scriptAnswer(feedPage({feedRow(1, 1000), feedRow(2, 900), feedRow(8, 800), feedRow(9, 700)}, true), kFeedsPath);
    refresh(*feeds);
    EXPECT_EQ(shownIds(*feeds), (std::vector<int64_t>{1, 2, 8, 9}));
    // Drops the insert events of the first page, so the deletes collected below can come only from
    // the second refresh.
    delegate_->clear();

    // Compared with the stored rows, 1 and 2 stay, 3 is new, and 8 and 9 are missing, so those two
    // must be pruned.
    scriptAnswer(feedPage({feedRow(1, 1000), feedRow(2, 900), feedRow(3, 850)}, true), kFeedsPath);
    refresh(*feeds);
    EXPECT_EQ(shownIds(*feeds), (std::vector<int64_t>{1, 2, 3}));
    std::vector<int64_t> deleted;
    for (const auto& e : delegate_->events()) {
        if (e.kind == OlderEvent::Kind::Object && e.type == NQFetchedResultsChangeType::Delete) deleted.push_back(klippetIdOf(e.object));
    }
    // Sorted because the order in which the delete events arrive is not part of what is checked.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int64_t>{8, 9})) << "X and Y leave with delete events";
    // Counts in the store, not in the list: the pruned rows are really deleted, not just hidden
    // from view.
    EXPECT_EQ(count("Feeds"), 3u);

    // An answer without rows must not be taken for a first page that lacks every stored row, or
    // pruning would wipe the list.
    for (const ServiceDouble::Answer& answer : {ServiceDouble::failure("50000", "busy"), feedPage({}, true)}) {
        scriptAnswer(answer, kFeedsPath);
        refresh(*feeds);
        EXPECT_EQ(shownIds(*feeds), (std::vector<int64_t>{1, 2, 3}));
    }
}

TEST_F(RHFeedsFetchResultsControllerTest, AdvertsArePlacedAgainstTheirPageRowAndSurviveReopeningTheStore) {
    auto feeds = std::make_shared<RHFeedsFetchResultsController>();
    feeds->setDelegate(delegate_);
    const int64_t past = kBaseSeconds;  // long gone
    // Falls in the year 2096 and does not fit a signed 32-bit integer, hence the int64_t.
    const int64_t future = 4000000000;
    std::vector<Value> rows = feedRows(100, 20);
    // Row 5 is the one that advert 6 points at, so that advert finds a row but no time to be
    // placed by.
    rows[5] = feedRow(105, -1);  // a row without a time places nothing
    scriptAnswer(feedPage(rows, true,
                          {advert(1, 501, 2), advert(2, 502, 25, 1, future), advert(3, 503, -4),
                           advert(4, 504, 1, 1, past), advert(5, 505, 1, 3), advert(6, 506, 5)}),
                 kFeedsPath);
    EXPECT_FALSE(refresh(*feeds).error);

    // Run once before and once after the store is reopened, and fetches everything afresh each
    // time. A failed ASSERT inside leaves only this lambda; the test body carries on after the
    // call.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        auto placed = [&](int64_t klippetId) { return storedFeedOf(klippetId); };
        ASSERT_TRUE(placed(501));
        // Row 2 is at +980, so the advert lands at +981, between row 1 at +990 and row 2. The
        // extra second is what puts it just ahead of its row in a newest-first list.
        EXPECT_EQ(placed(501)->indexTime(), std::optional<Date>(Date::fromSeconds(kBaseSeconds + 1000 - 20 + 1)))
            << "row 2's time + 1 s";
        EXPECT_EQ(placed(501)->advItemId(), std::optional<int64_t>(1));
        ASSERT_TRUE(placed(502));
        // Position 25 is beyond the 20 rows, so row 19 at +810 is used and the advert gets +811.
        EXPECT_EQ(placed(502)->indexTime(), std::optional<Date>(Date::fromSeconds(kBaseSeconds + 1000 - 190 + 1)))
            << "past the page: against the last row";
        ASSERT_TRUE(placed(503));
        EXPECT_EQ(placed(503)->indexTime(), std::optional<Date>(Date::fromSeconds(kBaseSeconds + 1000 + 1)))
            << "a negative position: against row 0";
        EXPECT_FALSE(placed(504)) << "past its end";
        EXPECT_FALSE(placed(505)) << "withdrawn";
        EXPECT_FALSE(placed(506)) << "its row has no time";
        auto adverts = AppContext::remoteContext()->fetch<AdvItem>(FetchRequest(AdvItem::kEntityName));
        std::vector<int64_t> ids;
        for (const auto& a : *adverts) ids.push_back(a->itemId().value_or(0));
        std::sort(ids.begin(), ids.end());
        // Adverts 4 (ended) and 5 (status 3) are not stored at all, whereas 6 is stored without a
        // feed row.
        EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 6})) << "the unplaceable advert stays stored";
    };
    check("after the refresh");
    const auto shown = shownIds(*feeds);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], 503);
    // Advert 503 at +1001 leads the list and pushes the rest down by one: 503, 100, 101, 501. Page
    // row 2 is therefore index 3 here.
    EXPECT_EQ(shown[3], 501) << "an advert with position 2 shows as row 2 of its page";

    // `shown` was copied before this point, because the rows have to be read again from the
    // reopened store for the comparison.
    RHCoreDataManager::resetForTesting();
    check("after reopening the store");
    auto reopened = std::make_shared<RHFeedsFetchResultsController>();
    // The new list is never refreshed, so its rows, adverts included, can come only from what was
    // stored.
    EXPECT_EQ(shownIds(*reopened), shown);
}

TEST_F(RHFeedsFetchResultsControllerTest, AWithdrawnAdvertIsDeletedAtTheNextRefreshAndALiveOneGetsItsRowBack) {
    auto popular = std::make_shared<RHFeedsPopularFetchResultsController>();
    // Position 1 points at klippet 2 at +900, so the advert gets +901 and shows between klippets 1
    // and 2.
    scriptAnswer(feedPage({feedRow(1, 1000), feedRow(2, 900), feedRow(3, 800)}, false, {advert(7, 700, 1)}),
                 kPopularPath);
    refresh(*popular);
    ASSERT_TRUE(storedFeedOf(700));
    EXPECT_EQ(shownIds(*popular), (std::vector<int64_t>{1, 700, 2, 3}));

    // The next page lists the advert no more: the recovery gives it back its row inside the page.
    scriptAnswer(feedPage({feedRow(1, 1000), feedRow(2, 900), feedRow(3, 800)}, false), kPopularPath);
    refresh(*popular);
    EXPECT_EQ(shownIds(*popular), (std::vector<int64_t>{1, 700, 2, 3}));

    // Withdrawn in the store: deleted at the next refresh that brings rows.
    auto advert = AppContext::remoteContext()->fetchFirst(FetchRequest(AdvItem::kEntityName));
    ASSERT_TRUE(advert.ok() && *advert);
    std::dynamic_pointer_cast<AdvItem>(*advert)->setStatus(3);
    // The changed status has to be saved before the refresh, which decides by the stored advert;
    // the page that follows does not mention it.
    ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
    // The page must bring rows again, since an empty or failed refresh deletes nothing.
    scriptAnswer(feedPage({feedRow(1, 1000), feedRow(2, 900), feedRow(3, 800)}, false), kPopularPath);
    refresh(*popular);
    // Both halves go: the advert record here, and its feed row 700 in the list below.
    EXPECT_EQ(count("AdvItem"), 0u);
    EXPECT_EQ(shownIds(*popular), (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace rh::test

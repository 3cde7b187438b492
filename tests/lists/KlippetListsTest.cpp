// The klippet lists of the older family against the loopback double: the request each member sends,
// the song and hashtag lists' two orders with their held rows, the comment list's pruning, the
// photo moments' analytics, the store-backed members and the photo-moment scene.
#include <gtest/gtest.h>

#include <functional>

#include "ListsServerSupport.h"
#include "OlderListsTestSupport.h"
#include "api/RHClient.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHListClassRegistry.h"
#include "lists/screens/RHPhotoStoryScene.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/ui/Storyboard.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh::test {
namespace klippetlists_test {

constexpr const char* kTrackPopular = "rest/v2/klippets/listByTrack4Popular";
constexpr const char* kTrackRecent = "rest/v2/klippets/listByTrack4Recent";
constexpr const char* kTagPopular = "rest/v2/klippets/listByTag4Popular";
constexpr const char* kTagRecent = "rest/v2/klippets/listByTag4Recent";
constexpr const char* kOwned = "rest/v2/klippets/owned";
constexpr const char* kLiked = "rest/v2/klippets/liked";
constexpr const char* kTop = "rest/v2/klippets/top";
constexpr const char* kRecent = "rest/v2/klippets/recent";
constexpr const char* kPhotoStory = "rest/v2/klippets/photoStory";
constexpr const char* kComments = "rest/v2/comments/listByKlippetId";

// Server rows with consecutive ids; klippetRows(4, 4) gives 4, 5, 6 and 7. The bids follow the
// same "k" plus id pattern as storedKlippets(), so both helpers name the same klippet for the same
// id.
Value klippetRows(int64_t first, int64_t count) {
    Value rows = Value::array();
    for (int64_t i = first; i < first + count; ++i) rows.push_back(Value{{"klippetId", i}, {"bid", "k" + std::to_string(i)}});
    return rows;
}

// Puts the rows under "content" of the envelope, the shape used for the song and hashtag lists.
// The photo moments' tests pass the bare array instead.
ServiceDouble::Answer klippetPage(int64_t first, int64_t count) {
    return answerOf(ServiceDouble::envelope(true, Value{{"content", klippetRows(first, count)}}));
}

ServiceDouble::Answer failedAnswer() { return ServiceDouble::failure("500", "broken"); }

// A row that is no klippet, or has no id, shows up as -1 rather than being skipped, so the result
// keeps one entry for each row and a wrong row fails the comparison.
std::vector<int64_t> klippetIdsOf(const NQObjectArray& rows) {
    std::vector<int64_t> ids;
    for (const NQObject& row : rows) {
        auto k = row.mapped().as<Klippet>();
        ids.push_back(k ? k->klippetID().value_or(-1) : -1);
    }
    return ids;
}

// The ids expected from klippetPage() when called with the same two arguments.
std::vector<int64_t> idRange(int64_t first, int64_t count) {
    std::vector<int64_t> ids;
    for (int64_t i = first; i < first + count; ++i) ids.push_back(i);
    return ids;
}

// A session signed in as "42". The store-backed test creates a user with the same id in the
// own-data store, and the own lists are expected to show that user's klippets.
class KlippetListSession final : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override { return "42"; }
};

// True for app error 7, with which a list reports that it has no request to send. A success or any
// other error gives false.
bool isNotConfigured(const CallOutcome& outcome) {
    return outcome.error && outcome.error->is(RHMyAppErrorDomain, AppErrorCode::RequestNotConfigured);
}

// Joins the loopback server with both stores. Tests script single answers per path, or replace a
// path's handler with HeldAnswers when the order of arrival matters.
class KlippetListsTest : public OlderListServerTest {
protected:
    // All ten paths are served up front, so a test that scripts nothing, such as the request
    // table, still gets a successful answer.
    void SetUp() override {
        OlderListServerTest::SetUp();
        for (const char* path : {kTrackPopular, kTrackRecent, kTagPopular, kTagRecent, kOwned, kLiked, kTop, kRecent,
                                 kPhotoStory, kComments}) {
            servePath(path);
        }
    }
    // Answers still held are let go before the base class tears down, so that no request is left
    // waiting on them, even after a test that stopped at a failed ASSERT.
    void TearDown() override {
        popularHeld_.releaseAll();
        recentHeld_.releaseAll();
        OlderListServerTest::TearDown();
    }

    // Klippets of the server-data store (or the own-data store), as rows.
    NQObjectArray storedKlippets(const std::vector<int64_t>& ids, bool local = false) {
        auto context = local ? AppContext::localContext() : AppContext::remoteContext();
        NQObjectArray rows;
        for (int64_t id : ids) {
            auto k = *Klippet::insertInManagedObjectContext(*context);
            k->setKlippetID(id);
            k->setBid("k" + std::to_string(id));
            rows.emplace_back(MappedObject(std::shared_ptr<ManagedObject>(k)));
        }
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return rows;
    }
    // `klippet` becomes the comment's target id, and together with `targetType` it ties the
    // comment to a list. `index` decides its place there, and a `status` of
    // Comment::kStatusRemoved keeps it out of the rows shown.
    void storeComment(const std::string& bid, int64_t klippet, int32_t targetType, int64_t index, int32_t status = 1) {
        auto context = AppContext::remoteContext();
        auto c = *context->insertNew<Comment>(Comment::kEntityName);
        c->setBid(bid);
        c->setTargetId(klippet);
        c->setTargetType(targetType);
        c->setIndex(index);
        c->setStatus(status);
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    }
    // Reads the store without a filter on status or target type, so comments marked as removed are
    // returned as well. Sorting by bid makes the result independent of the order of insertion.
    std::vector<std::string> storedCommentBids(int64_t klippet) {
        auto rows = AppContext::remoteContext()->fetch<Comment>(FetchRequest(
            Comment::kEntityName, Predicate::equal("targetId", Value(klippet)), {SortDescriptor{"bid", true}}));
        std::vector<std::string> bids;
        if (rows.ok()) {
            for (const auto& c : *rows) bids.push_back(c->bid().value_or("?"));
        }
        return bids;
    }
    // Requests of the lists (the time service aside).
    size_t listRequests() const {
        size_t n = 0;
        for (const auto& r : double_->service().requests()) n += r.path.find("/time") == std::string::npos;
        return n;
    }
    // Needs at least one earlier request to `path`, since it takes the last element without
    // checking. Callers use it after a refresh, load-more or switch that has sent one.
    RecordedRequest last(const char* path) const { return double_->service().requestsTo(path).back(); }

    // The song list with a delegate that replays every batch.
    std::shared_ptr<RHSongDetailsFetchResultsController> songList() {
        auto list = std::make_shared<RHSongDetailsFetchResultsController>();
        list->setTrackID("t1");
        list->setDelegate(delegate_);
        return list;
    }
    // sortBy, which must send a request, and wait until its answer was handled (`done`; by default
    // until rows are held for the order).
    void switchTo(RHSortedKlippetsFetchResultsController& list, const char* key, const char* path,
                  std::function<bool()> done = nullptr) {
        const size_t before = requestsTo(path);
        list.sortBy(key);
        if (!done) done = [&] { return list.sortHoldData(key).has_value(); };
        ASSERT_TRUE(waitFor([&] { return requestsTo(path) > before && done(); }));
        drain(0.05);
    }

    HeldAnswers popularHeld_;
    HeldAnswers recentHeld_;
};

// ---- requests by member ----

struct MemberRequestCase {
    const char* name;
    // A factory and not a finished list, because the table is built before any fixture has set up
    // its stores, and the lists need them.
    std::function<std::shared_ptr<RHFetchResultsController>(KlippetListsTest&)> make;
    // True for a refresh, false for a load-more.
    bool refresh;
    size_t rowsHeld;            // klippets 1..n put into an in-memory list first
    const char* path;           // nullptr: app error 7, nothing sent
    // The parameters that must match; others in the request are not looked at.
    std::map<std::string, std::string> params;
    // Parameters that must not be sent at all, not even with an empty value.
    std::vector<std::string> absent;
};

// Both values are optional so that the table can tell "never set" from blank text: a missing track
// and one of white space alone are separate rows, and both must end without a request.
std::shared_ptr<RHFetchResultsController> songWith(std::optional<std::string> track, std::optional<std::string> sort) {
    auto list = std::make_shared<RHSongDetailsFetchResultsController>();
    list->setTrackID(std::move(track));
    list->setSort(std::move(sort));
    return list;
}

// The hashtag counterpart of songWith(); name and order go in unchanged, so that trimming is left
// to the list.
std::shared_ptr<RHFetchResultsController> tagWith(std::optional<std::string> tag, std::optional<std::string> sort) {
    auto list = std::make_shared<RHTagDetailsKlippetFetchResultsController>();
    list->setTagName(std::move(tag));
    list->setSort(std::move(sort));
    return list;
}

// Shared by the profile and likes lists, which both take a user. Without a bid no user is set,
// which is the case that must send nothing.
template <class List>
std::shared_ptr<RHFetchResultsController> userList(std::optional<std::string> bid) {
    auto list = std::make_shared<List>();
    if (bid) {
        auto user = *User::insertInManagedObjectContext(*AppContext::remoteContext());
        user->setBid(*bid);
        list->setUser(user);
    }
    return list;
}

// Target type 11 matches the comments that the comment test stores. A missing id leaves the list
// without a klippet to ask for.
std::shared_ptr<RHFetchResultsController> commentsOf(std::optional<int64_t> klippet) {
    auto list = std::make_shared<RHKlippetCommentsFetchResultsController>();
    list->klippetID = klippet;
    list->targetType = 11;
    return list;
}

// Song and hashtag load-more sends the number of rows held as offset: three rows give "3". The
// recent order adds the last row's id as anchor; the popular order and a refresh leave it out. A
// refresh starts at offset 0 even with three rows held. Paged lists ask for page 1 on refresh and
// otherwise for the page after those begun, at 20 rows each: 5 or 20 rows give page 2, and 21 rows
// give page 3. A missing order counts as popular, an unknown one sends nothing, and white space
// around a track or name is trimmed.
const MemberRequestCase kMemberRequests[] = {
    {"song popular refresh", [](auto&) { return songWith("t1", std::nullopt); }, true, 3, kTrackPopular,
     {{"trackId", "t1"}, {"offset", "0"}}, {"anchor"}},
    {"song popular load-more", [](auto&) { return songWith("t1", "likedNum"); }, false, 3, kTrackPopular,
     {{"trackId", "t1"}, {"offset", "3"}}, {"anchor"}},
    {"song recent refresh", [](auto&) { return songWith(" t1\n", "time"); }, true, 3, kTrackRecent,
     {{"trackId", "t1"}, {"offset", "0"}}, {"anchor"}},
    {"song recent load-more", [](auto&) { return songWith("t1", "time"); }, false, 3, kTrackRecent,
     {{"trackId", "t1"}, {"offset", "3"}, {"anchor", "3"}}, {}},
    {"song of an unknown order", [](auto&) { return songWith("t1", "other"); }, true, 0, nullptr, {}, {}},
    {"song without a track", [](auto&) { return songWith(std::nullopt, std::nullopt); }, true, 0, nullptr, {}, {}},
    {"song with a blank track", [](auto&) { return songWith(" \n", "time"); }, false, 2, nullptr, {}, {}},
    {"hashtag popular refresh", [](auto&) { return tagWith("pop", std::nullopt); }, true, 0, kTagPopular,
     {{"tag", "pop"}, {"offset", "0"}}, {"anchor"}},
    {"hashtag recent load-more", [](auto&) { return tagWith("pop\t", "time"); }, false, 2, kTagRecent,
     {{"tag", "pop"}, {"offset", "2"}, {"anchor", "2"}}, {}},
    {"hashtag without a name", [](auto&) { return tagWith("", std::nullopt); }, true, 0, nullptr, {}, {}},
    {"other profile refresh", [](auto&) { return userList<RHOthersProfileFetchResultsController>("u9"); }, true, 0,
     kOwned, {{"userId", "u9"}, {"pageNo", "1"}, {"pageSize", "20"}}, {}},
    {"other profile load-more", [](auto&) { return userList<RHOthersProfileFetchResultsController>("u9"); }, false,
     20, kOwned, {{"userId", "u9"}, {"pageNo", "2"}, {"pageSize", "20"}}, {}},
    {"other profile without a user",
     [](auto&) { return userList<RHOthersProfileFetchResultsController>(std::nullopt); }, true, 0, nullptr, {}, {}},
    {"likes refresh", [](auto&) { return userList<RHUserLikesKlippetFetchResultsController>("u9"); }, true, 0, kLiked,
     {{"userId", "u9"}, {"pageNo", "1"}, {"pageSize", "20"}}, {}},
    {"likes load-more", [](auto&) { return userList<RHUserLikesKlippetFetchResultsController>("u9"); }, false, 21,
     kLiked, {{"pageNo", "3"}}, {}},
    {"popular refresh", [](auto&) { return std::make_shared<RHPopularKlippetsFetchResultsController>(); }, true, 0,
     kTop, {{"pageNo", "1"}, {"pageSize", "20"}}, {}},
    {"popular load-more", [](auto&) { return std::make_shared<RHPopularKlippetsFetchResultsController>(); }, false, 5,
     kTop, {{"pageNo", "2"}, {"pageSize", "20"}}, {}},
    {"recent load-more", [](auto&) { return std::make_shared<RHRecentKlippetFetchResultsController>(); }, false, 5,
     kRecent, {}, {"offset", "pageNo"}},
    {"photo moments refresh", [](auto&) { return std::make_shared<RHPhotoStoryFetchResultsController>(); }, true, 0,
     kPhotoStory, {}, {"offset", "pageNo"}},
    {"comments refresh", [](auto&) { return commentsOf(5); }, true, 0, kComments,
     {{"klippetId", "5"}, {"offset", "0"}}, {"anchor"}},
    {"comments without a klippet", [](auto&) { return commentsOf(std::nullopt); }, true, 0, nullptr, {}, {}},
    {"all klippets (operations)", [](auto&) { return std::make_shared<RHAllKlippetFetchResultsController>(); }, true,
     0, nullptr, {}, {}},
    {"feature pool (operations)", [](auto&) { return std::make_shared<RHFeaturePoolFetchResultController>(); }, false,
     2, nullptr, {}, {}},
    {"featured klippet (operations)", [](auto&) { return std::make_shared<RHFeaturedKlippetFetchResultsController>(); },
     true, 0, nullptr, {}, {}},
    {"single klippet", [](auto&) { return std::make_shared<RHSingleKlippetFetchResultsController>(); }, true, 0,
     nullptr, {}, {}},
    {"own klippets", [](auto&) { return std::make_shared<RHMyKlippetFetchResultsController>(); }, true, 0, nullptr, {},
     {}},
    {"own profile", [](auto&) { return std::make_shared<RHMyProfileFetchResultsController>(); }, false, 0, nullptr, {},
     {}},
    {"random klippets", [](auto&) { return std::make_shared<RHRandomKlippetFetchResultsController>(); }, true, 0,
     nullptr, {}, {}},
};

// Builds a fresh list for each table row, makes its call and compares request counts from before
// and after. Rows without a path must fail with app error 7 and keep the rows they had.
TEST_F(KlippetListsTest, EachMemberSendsItsRequestOrNoneWithAppError7) {
    for (const MemberRequestCase& c : kMemberRequests) {
        SCOPED_TRACE(c.name);
        auto list = c.make(*this);
        if (c.rowsHeld > 0) {
            // Rows can be put only into lists of the in-memory family, so a case with rowsHeld
            // above 0 has to build one of those.
            auto once = std::dynamic_pointer_cast<RHOnceFetchResultsController>(list);
            ASSERT_TRUE(once);
            once->setOriginalData(storedKlippets(idRange(1, int64_t(c.rowsHeld))));
        }
        // Counted after the list was made and filled, so a request sent by the setup itself would
        // not be blamed on the call under test.
        const size_t before = listRequests();
        const size_t toPath = c.path ? requestsTo(c.path) : 0;
        CallOutcome outcome = c.refresh ? refresh(*list) : loadMore(*list);
        if (!c.path) {
            EXPECT_TRUE(isNotConfigured(outcome)) << (outcome.error ? outcome.error->debugDescription() : "no error");
            EXPECT_EQ(listRequests(), before) << "nothing sent";
            EXPECT_EQ(list->numberOfFetchedObjects(), c.rowsHeld) << "no row changes";
            continue;
        }
        EXPECT_FALSE(outcome.error) << outcome.error->debugDescription();
        // Exactly one more request: a list that asked twice for a single call would fail here as
        // well.
        ASSERT_EQ(requestsTo(c.path), toPath + 1);
        const RecordedRequest sent = last(c.path);
        EXPECT_EQ(sent.method, "GET");
        for (const auto& [key, value] : c.params) EXPECT_EQ(sent.param(key), value) << key;
        for (const std::string& key : c.absent) EXPECT_EQ(sent.params.count(key), 0u) << key;
    }
}

// The client is what separates these lists here: operations, own data, or the shared one as the
// default. A client set on the list replaces the one its class would choose.
TEST_F(KlippetListsTest, OperationsListsUseTheOperationsClientAndOwnProfileTheOwnDataClient) {
    auto all = std::make_shared<RHAllKlippetFetchResultsController>();
    EXPECT_EQ(all->client(), RHClient::opsClient());
    EXPECT_EQ(std::make_shared<RHFeaturePoolFetchResultController>()->client(), RHClient::opsClient());
    EXPECT_EQ(std::make_shared<RHMyProfileFetchResultsController>()->client(), RHClient::serverLocalClient());
    EXPECT_EQ(std::make_shared<RHPopularKlippetsFetchResultsController>()->client(), RHClient::sharedClient());
    auto other = RHClient::serverLocalClient();
    all->setClient(other);
    EXPECT_EQ(all->client(), other) << "a set client wins";

    auto featured = std::make_shared<RHFeaturedKlippetFetchResultsController>();
    // Any value but 0 would do; it must be gone after a refresh that ends without a request, which
    // shows that the reset does not depend on an answer.
    featured->listTotalCount = 9;
    refresh(*featured);
    EXPECT_EQ(featured->listTotalCount, std::optional<int64_t>(0)) << "reset as the refresh is made";
}

// ---- song and hashtag lists ----

TEST_F(KlippetListsTest, ASongPageServesAnOrderItHoldsAtOnceWithoutARequest) {
    // The test visits both orders and comes back. The first popular rows come from a plain refresh
    // and are not held, so the later switch to popular has to ask the server again; the recent
    // rows come from a switch and are held.
    auto list = songList();
    scriptAnswer(klippetPage(100, 20), kTrackPopular);
    refresh(*list);  // the page opens: popular, plain refresh
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(100, 20));
    EXPECT_FALSE(list->sortHoldData(RHSongDetailSortByLikedNum)) << "a plain refresh holds nothing";

    scriptAnswer(klippetPage(1, 20), kTrackRecent);
    switchTo(*list, RHSongDetailSortByRecent, kTrackRecent);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(1, 20));
    ASSERT_TRUE(list->sortHoldData(RHSongDetailSortByRecent));

    // The second page starts behind the 20 rows shown. Offset and anchor are both "20" because the
    // ids run from 1, so the last row's id equals the number of rows.
    scriptAnswer(klippetPage(21, 20), kTrackRecent);
    loadMore(*list);
    EXPECT_EQ(last(kTrackRecent).param("offset"), "20");
    EXPECT_EQ(last(kTrackRecent).param("anchor"), "20");
    EXPECT_EQ(klippetIdsOf(*list->sortHoldData(RHSongDetailSortByRecent)), idRange(1, 40)) << "the page is held too";

    scriptAnswer(klippetPage(200, 20), kTrackPopular);
    switchTo(*list, RHSongDetailSortByLikedNum, kTrackPopular);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(200, 20));

    // Set to false so that the check for true below proves that switching to held rows sets
    // has-more anew, rather than finding it unchanged.
    list->setHasMore(false);
    // Both the request count and the delegate's record start here, so that what follows belongs to
    // the switch back alone.
    const size_t sent = listRequests();
    delegate_->clear();
    list->sortBy(RHSongDetailSortByRecent);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(1, 40)) << "at once";
    EXPECT_TRUE(list->hasMore());
    drain(0.1);
    EXPECT_EQ(listRequests(), sent) << "no request";
    const auto briefs = delegate_->briefs();
    // One "will", 20 deletes for the popular rows, 40 inserts for the two held recent pages and
    // one "did" make 62. The deletes fill places 1 to 20, hence the first insert at 21.
    ASSERT_EQ(briefs.size(), 62u);
    EXPECT_EQ(briefs.front(), "will");
    EXPECT_EQ(briefs[1], "delete(0,0)");
    EXPECT_EQ(briefs[21], "insert(0,0)");
    EXPECT_EQ(briefs.back(), "did");

    // A copy for the viewer carries the track and the order, not the held rows; its load-more
    // continues the recent order after the last row with its anchor.
    auto copy = std::dynamic_pointer_cast<RHSongDetailsFetchResultsController>(
        RHOnceFetchResultsController::imageFetchResultsController(list));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->trackID(), std::optional<std::string>("t1"));
    EXPECT_EQ(copy->sort(), std::optional<std::string>(RHSongDetailSortByRecent));
    EXPECT_FALSE(copy->sortHoldData(RHSongDetailSortByRecent));
    // The copy begins with the 40 recent rows shown, so its load-more asks from offset 40 and ends
    // with 45.
    scriptAnswer(klippetPage(41, 5), kTrackRecent);
    loadMore(*copy);
    EXPECT_EQ(last(kTrackRecent).param("offset"), "40");
    EXPECT_EQ(last(kTrackRecent).param("anchor"), "40");
    EXPECT_EQ(copy->numberOfFetchedObjects(), 45u);
    EXPECT_EQ(list->numberOfFetchedObjects(), 40u) << "pages of the copy's own load-more stay with the copy";
}

// Rows held for an order come from switching to it and grow by load-more; a pull replaces the rows
// shown and leaves the held ones alone.
TEST_F(KlippetListsTest, APullKeepsTheHeldRowsAndARepeatedRowIsInsertedOnce) {
    auto list = songList();
    scriptAnswer(klippetPage(1, 5), kTrackRecent);
    switchTo(*list, RHSongDetailSortByRecent, kTrackRecent);
    scriptAnswer(klippetPage(50, 5), kTrackRecent);
    // The rows shown are now 50 to 54, while 1 to 5 stay held for the recent order.
    refresh(*list);  // a pull on the recent order
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(50, 5));

    scriptAnswer(klippetPage(200, 3), kTrackPopular);
    switchTo(*list, RHSongDetailSortByLikedNum, kTrackPopular);
    // Served from the held rows, so it is complete when the call returns and needs no wait.
    list->sortBy(RHSongDetailSortByRecent);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(1, 5)) << "the rows held before the pull";

    // A load-more page repeating rows shown inserts only the new ones, shown and held.
    Value rows = klippetRows(4, 4);  // 4, 5 repeat; 6, 7 are new
    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value{{"content", rows}})), kTrackRecent);
    delegate_->clear();
    loadMore(*list);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(1, 7));
    EXPECT_EQ(klippetIdsOf(*list->sortHoldData(RHSongDetailSortByRecent)), idRange(1, 7));
    // Rows 1 to 5 fill the places 0 to 4. Of the page 4, 5, 6, 7 two rows are dropped as repeats,
    // so 6 and 7 arrive at the places 5 and 6.
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "insert(5,0)", "insert(6,0)", "did"}));

    // Clears the rows of both orders. The next switch to popular, which had held rows until now,
    // must therefore send a request, and switchTo() asserts that it does.
    list->clearSortHoldData();
    EXPECT_FALSE(list->sortHoldData(RHSongDetailSortByRecent));
    scriptAnswer(klippetPage(300, 2), kTrackPopular);
    switchTo(*list, RHSongDetailSortByLikedNum, kTrackPopular);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(300, 2)) << "cleared rows are asked again";
}

// Runs the same steps for the song and the hashtag list. They end with the same rows but report
// different batches, because the hashtag list adds an empty pair around its refresh.
TEST_F(KlippetListsTest, AFailedSwitchEmptiesTheGridAndHoldsNothing) {
    for (bool hashtag : {false, true}) {
        SCOPED_TRACE(hashtag ? "hashtag" : "song");
        // A new delegate for each round, so neither the records nor the replayed rows of the first
        // list reach the second.
        delegate_ = std::make_shared<OlderRecordingDelegate>();
        std::shared_ptr<RHSortedKlippetsFetchResultsController> list;
        if (hashtag) {
            auto tag = std::make_shared<RHTagDetailsKlippetFetchResultsController>();
            tag->setTagName("pop");
            list = tag;
        } else {
            list = songList();
        }
        list->setDelegate(delegate_);
        const char* popular = hashtag ? kTagPopular : kTrackPopular;
        const char* recent = hashtag ? kTagRecent : kTrackRecent;
        scriptAnswer(klippetPage(1, 3), popular);
        refresh(*list);
        ASSERT_EQ(list->numberOfFetchedObjects(), 3u);

        scriptAnswer(failedAnswer(), recent);
        delegate_->clear();
        // A failed switch never holds rows, so the default condition would wait in vain; the
        // emptied grid is the sign that the failure was handled.
        switchTo(*list, RHSongDetailSortByRecent, recent, [&] { return list->numberOfFetchedObjects() == 0; });
        EXPECT_EQ(list->numberOfFetchedObjects(), 0u);
        EXPECT_FALSE(list->sortHoldData(RHSongDetailSortByRecent));
        // The three rows leave in one batch, with their indices counted in the list as it was
        // before the batch: 0, 1, 2 and not 0 three times.
        std::vector<std::string> expected = {"will", "delete(0,0)", "delete(1,0)", "delete(2,0)", "did"};
        // The hashtag list's failed refresh first sends an empty batch.
        if (hashtag) expected.insert(expected.begin(), {"will", "did"});
        EXPECT_EQ(delegate_->briefs(), expected);

        // A successful switch: the hashtag list brackets the storing of the rows too.
        scriptAnswer(klippetPage(7, 2), popular);
        delegate_->clear();
        switchTo(*list, RHSongDetailSortByLikedNum, popular);
        // The failure left the grid empty, so this switch has nothing to delete and reports two
        // inserts.
        expected = {"will", "insert(0,0)", "insert(1,0)", "did"};
        if (hashtag) expected.insert(expected.end(), {"will", "did"});
        EXPECT_EQ(delegate_->briefs(), expected);
        EXPECT_EQ(klippetIdsOf(*list->sortHoldData(RHSongDetailSortByLikedNum)), idRange(7, 2));
    }
}

// Holds the answers back in the server so that the test decides their order. An answer belongs to
// the order it was asked for, whichever order is on screen when it arrives.
TEST_F(KlippetListsTest, AnswersOfTwoSwitchesArrivingInReverseOrderAreHeldUnderTheirOwnOrder) {
    double_->endpoint("GET", kTrackPopular, popularHeld_.handler());
    double_->endpoint("GET", kTrackRecent, recentHeld_.handler());
    auto list = songList();

    list->sortBy(RHSongDetailSortByRecent);
    // Waiting for each request to arrive before the next switch fixes the numbering, so that index
    // 0 in each holder is known to be the request of this step.
    ASSERT_TRUE(waitFor([&] { return recentHeld_.arrived() == 1; }));
    list->sortBy(RHSongDetailSortByLikedNum);
    ASSERT_TRUE(waitFor([&] { return popularHeld_.arrived() == 1; }));

    // The order asked for last is answered first and shown: ids 1 to 3.
    popularHeld_.release(0, klippetPage(1, 3));
    ASSERT_TRUE(waitFor([&] { return list->numberOfFetchedObjects() == 3; }));
    delegate_->clear();
    // The answer to the first switch comes when its order is no longer shown. Its rows 10 to 13
    // are put aside for later, and the delegate must hear nothing.
    recentHeld_.release(0, klippetPage(10, 4));
    ASSERT_TRUE(waitFor([&] { return list->sortHoldData(RHSongDetailSortByRecent).has_value(); }));
    drain(0.1);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(1, 3)) << "the late answer shows nothing";
    EXPECT_TRUE(delegate_->briefs().empty());
    EXPECT_EQ(klippetIdsOf(*list->sortHoldData(RHSongDetailSortByLikedNum)), idRange(1, 3));
    EXPECT_EQ(klippetIdsOf(*list->sortHoldData(RHSongDetailSortByRecent)), idRange(10, 4));

    list->sortBy(RHSongDetailSortByRecent);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(10, 4));
    // Still one request: the second switch to the recent order found the rows kept from the late
    // answer.
    EXPECT_EQ(recentHeld_.arrived(), 1u) << "served from the held rows";

    // A late failure of an order no longer shown empties nothing either.
    list->clearSortHoldData();
    // Without held rows both switches have to ask again, which makes the second request, index 1,
    // in each holder.
    list->sortBy(RHSongDetailSortByLikedNum);
    ASSERT_TRUE(waitFor([&] { return popularHeld_.arrived() == 2; }));
    list->sortBy(RHSongDetailSortByRecent);
    ASSERT_TRUE(waitFor([&] { return recentHeld_.arrived() == 2; }));
    recentHeld_.release(1, klippetPage(20, 2));
    ASSERT_TRUE(waitFor([&] { return list->numberOfFetchedObjects() == 2; }));
    // The popular request fails while the recent rows 20 and 21 are on screen. Emptying the list
    // is meant for a failure of the order shown, so these two must stay.
    popularHeld_.release(1, failedAnswer());
    // Nothing observable is expected to happen, so there is no condition to wait for; the test
    // gives the failure time to be handled.
    drain(0.3);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(20, 2));
}

// The load-more counterpart of the late switch: the page goes to the order that asked for it, not
// to the one on screen.
TEST_F(KlippetListsTest, ALoadMoreAnsweredAfterASwitchExtendsOnlyItsOwnOrder) {
    auto list = songList();
    scriptAnswer(klippetPage(1, 3), kTrackRecent);
    switchTo(*list, RHSongDetailSortByRecent, kTrackRecent);
    scriptAnswer(klippetPage(100, 2), kTrackPopular);
    switchTo(*list, RHSongDetailSortByLikedNum, kTrackPopular);
    // Both orders are held by now, so this switch and the one after the load-more request are
    // immediate, and the single held request is the load-more itself.
    list->sortBy(RHSongDetailSortByRecent);

    // Replaces the handler only now, since the first recent page had to be answered normally
    // through its script.
    double_->endpoint("GET", kTrackRecent, recentHeld_.handler());
    CallOutcome more;
    list->loadMoreWithCompletion(more.completion());
    ASSERT_TRUE(waitFor([&] { return recentHeld_.arrived() == 1; }));
    list->sortBy(RHSongDetailSortByLikedNum);
    delegate_->clear();
    recentHeld_.release(0, klippetPage(3, 3));  // 3 repeats, 4 and 5 are new
    ASSERT_TRUE(waitFor([&] { return more.done(); }));
    drain(0.05);
    EXPECT_FALSE(more.error);
    EXPECT_TRUE(delegate_->briefs().empty()) << "the popular rows shown stay";
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(100, 2));
    EXPECT_TRUE(list->hasMore()) << "the shown order's has-more is its own";
    // The held rows 1 to 3 gain 4 and 5 while 3 is dropped as a repeat, and all of this happens
    // without showing any of them.
    EXPECT_EQ(klippetIdsOf(*list->sortHoldData(RHSongDetailSortByRecent)), idRange(1, 5));
    list->sortBy(RHSongDetailSortByRecent);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), idRange(1, 5));
}

// ---- comments ----

TEST_F(KlippetListsTest, CommentsRefreshFromOffset0AndKeepOnlyTheNewPageOfTheirKlippet) {
    storeComment("c1", 5, 11, 1);
    storeComment("c2", 5, 11, 2);
    storeComment("c3", 5, 11, 3);
    // Highest index of the five, so it would lead the list if its status were ignored.
    storeComment("gone", 5, 11, 4, Comment::kStatusRemoved);
    storeComment("other-klippet", 6, 11, 1);
    auto list = std::dynamic_pointer_cast<RHKlippetCommentsFetchResultsController>(commentsOf(5));
    list->setDelegate(delegate_);
    std::vector<std::string> shown;
    for (const NQObject& row : list->fetchedObjects()) shown.push_back(row.mapped().as<Comment>()->bid().value_or("?"));
    EXPECT_EQ(shown, (std::vector<std::string>{"c3", "c2", "c1"})) << "highest index first, removed ones left out";
    // The list had its rows from the store before the delegate saw a batch, so the delegate's copy
    // has to start from them.
    delegate_->syncMirror(*list);

    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array()}})), kComments);
    refresh(*list);
    EXPECT_EQ(storedCommentBids(5), (std::vector<std::string>{"c1", "c2", "c3", "gone"})) << "an empty page deletes nothing";

    // Load-more: offset = rows held, anchor = the last row's index.
    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array()}})), kComments);
    loadMore(*list);
    // Three rows are shown although four comments are stored for the klippet: the removed one does
    // not count. The last row shown is c1, and its index 1 is the anchor.
    EXPECT_EQ(last(kComments).param("offset"), "3");
    EXPECT_EQ(last(kComments).param("anchor"), "1");

    // c3 is already stored and c9 is new. After the refresh c1, c2 and the removed comment are
    // gone from the store, because the page does not name them.
    Value page = Value::array();
    page.push_back(Value{{"bid", "c3"}, {"targetId", 5}, {"targetType", 11}, {"index", 3}, {"status", 1}});
    page.push_back(Value{{"bid", "c9"}, {"targetId", 5}, {"targetType", 11}, {"index", 9}, {"status", 1}});
    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value{{"content", page}})), kComments);
    EXPECT_FALSE(refresh(*list).error);
    EXPECT_EQ(last(kComments).param("offset"), "0") << "whatever is stored";
    EXPECT_EQ(last(kComments).params.count("anchor"), 0u);
    EXPECT_EQ(storedCommentBids(5), (std::vector<std::string>{"c3", "c9"}));
    EXPECT_EQ(storedCommentBids(6), (std::vector<std::string>{"other-klippet"})) << "another klippet's stay";
    EXPECT_EQ(list->numberOfFetchedObjects(), 2u);
}

// ---- photo moments and the recent list ----

TEST_F(KlippetListsTest, PhotoMomentsReportMomentEventsAndAppendRepeats) {
    // The kit's records are shared by the process, so events of earlier tests have to go before
    // labels are compared as a full list.
    AnalyticsKit::resetForTesting();
    auto list = std::make_shared<RHPhotoStoryFetchResultsController>();
    list->setDelegate(delegate_);
    scriptAnswer(answerOf(ServiceDouble::envelope(true, klippetRows(1, 3))), kPhotoStory);
    refresh(*list);
    scriptAnswer(answerOf(ServiceDouble::envelope(true, klippetRows(1, 3))), kPhotoStory);
    loadMore(*list);
    EXPECT_EQ(klippetIdsOf(list->fetchedObjects()), (std::vector<int64_t>{1, 2, 3, 1, 2, 3})) << "repeats kept";
    EXPECT_TRUE(list->hasMore());

    std::vector<std::string> labels;
    // Other events may be recorded along the way; the name "moment" picks out the two made by the
    // list, in the order of the calls.
    for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event)) {
        if (r.name == "moment") labels.push_back(r.label.value_or("?"));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"pullRefresh", "loadMore"}));

    // An answer without an array of rows yields none.
    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value("none"))), kPhotoStory);
    EXPECT_FALSE(refresh(*list).error);
    EXPECT_EQ(list->numberOfFetchedObjects(), 0u);
    scriptAnswer(answerOf(ServiceDouble::envelope(true, Value("none"))), kPhotoStory);
    loadMore(*list);
    EXPECT_TRUE(list->hasMore()) << "always";
}

// This is the list with the plural name, RHFeaturedKlippetsFetchResultsController, and not the
// operations list of the request table. Setting an order starts a refresh, which ends with app
// error 7, and the failure clears the rows.
TEST_F(KlippetListsTest, FeaturedKlippetsRefreshOnEveryOrderAndAFailureRemovesEveryRow) {
    auto list = std::make_shared<RHFeaturedKlippetsFetchResultsController>();
    list->setDelegate(delegate_);
    list->setOriginalData(storedKlippets({1, 2}));
    // The two rows were set directly, without a batch, so the delegate's copy is brought level
    // before the deletes are replayed.
    delegate_->syncMirror(*list);
    // Starts as false so that the later true must come from setting the order.
    list->setHasMore(false);
    CallOutcome outcome;
    list->setSort("likedNum", outcome.completion());
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    EXPECT_TRUE(isNotConfigured(outcome)) << "no request of its own";
    EXPECT_EQ(list->sort(), std::optional<std::string>("likedNum"));
    EXPECT_EQ(list->numberOfFetchedObjects(), 0u);
    EXPECT_TRUE(list->hasMore());
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "delete(0,0)", "delete(1,0)", "did"}));
}

// ---- store-backed members ----

TEST_F(KlippetListsTest, StoreMembersShowTheirFetchAndARefreshChangesNothing) {
    // The own lists depend on who is signed in, so the session is installed before any of them is
    // made.
    StoreSeams::setSessionSource(std::make_shared<KlippetListSession>());
    auto local = AppContext::localContext();
    auto me = *User::insertInManagedObjectContext(*local);
    me->setUserID(int64_t(42));
    auto other = *User::insertInManagedObjectContext(*local);
    other->setUserID(int64_t(7));
    auto own = [&](int64_t id, std::optional<std::string> movie, double created, const std::shared_ptr<User>& author) {
        auto k = *Klippet::insertInManagedObjectContext(*local);
        k->setKlippetID(id);
        k->setBid("own" + std::to_string(id));
        k->setMovieURL(std::move(movie));
        k->setCreateDate(Date::fromSeconds(created));
        k->setAuthor(author);
    };
    // Of these five the own lists show 2 and then 1, newest first by creation date. Klippet 3
    // carries the text that stands for a missing movie, 4 has no movie at all, and 5 has another
    // author.
    own(1, "a.mp4", 100, me);
    own(2, "b.mp4", 300, me);
    own(3, std::string("have empty movie"), 400, me);
    own(4, std::nullopt, 500, me);
    own(5, "c.mp4", 600, other);
    ASSERT_TRUE(local->saveToPersistentStoreAndWait().ok());

    auto remote = AppContext::remoteContext();
    // The second number is the queue time, and -1 leaves it unset. The queue shows the earliest
    // first, 11 at 10 seconds and then 10 at 30; klippet 12 has no queue time and stays out.
    for (auto [id, queued] : std::vector<std::pair<int64_t, double>>{{10, 30}, {11, 10}, {12, -1}}) {
        auto k = *Klippet::insertInManagedObjectContext(*remote);
        k->setKlippetID(id);
        k->setBid("srv" + std::to_string(id));
        if (queued >= 0) k->setRandomUniqueTime(Date::fromSeconds(queued));
    }
    ASSERT_TRUE(remote->saveToPersistentStoreAndWait().ok());

    // The bid is looked up in one store, chosen by `localContext`. White space around it is
    // ignored, so " srv12 " finds klippet 12, while "own5" in the server store finds nothing.
    auto single = [](bool localStore, std::string bid) {
        auto list = std::make_shared<RHSingleKlippetFetchResultsController>();
        list->localContext = localStore;
        list->klippetBID = std::move(bid);
        return list;
    };
    struct StoreCase {
        const char* name;
        std::shared_ptr<RHFetchResultsController> list;
        std::vector<int64_t> ids;
    };
    const StoreCase cases[] = {
        {"own klippets", std::make_shared<RHMyKlippetFetchResultsController>(), {2, 1}},
        {"own profile", std::make_shared<RHMyProfileFetchResultsController>(), {2, 1}},
        {"random queue", std::make_shared<RHRandomKlippetFetchResultsController>(), {11, 10}},
        {"single, server store", single(false, " srv12 "), {12}},
        {"single, own-data store", single(true, "own5"), {5}},
        {"single, wrong store", single(false, "own5"), {}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(klippetIdsOf(c.list->fetchedObjects()), c.ids);
        // Counted after the first fetch, so the comparison covers the refresh alone.
        const size_t before = listRequests();
        CallOutcome outcome = refresh(*c.list);
        EXPECT_TRUE(isNotConfigured(outcome));
        EXPECT_EQ(listRequests(), before);
        EXPECT_EQ(klippetIdsOf(c.list->fetchedObjects()), c.ids);
    }
}

// ---- the photo-moment scene ----

TEST_F(KlippetListsTest, ThePhotoMomentSceneMakesItsListByClassName) {
    // Has to come before the instantiation, which looks the scene up by its storyboard and
    // identifier.
    RHPhotoStoryScene::registerScene();
    auto screen = std::dynamic_pointer_cast<RHFetchResultsCollectionViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(RHPhotoStoryScene::kStoryboard, RHPhotoStoryScene::kScene));
    ASSERT_TRUE(screen);
    // The screen is asked for its list through the general base class, so the cast proves that the
    // class named by the scene was made.
    EXPECT_TRUE(std::dynamic_pointer_cast<RHPhotoStoryFetchResultsController>(screen->fetchedResultsController()));
    EXPECT_TRUE(screen->shouldInitWithInfiniteScroll) << "built from its scene";
    EXPECT_FALSE(screen->shouldInitWithPullToRefresh);

    // A few more names from different parts of the family must be registered too, while an unknown
    // name gives no list instead of failing.
    for (const char* name : {"RHSongDetailsFetchResultsController", "RHKlippetCommentsFetchResultsController",
                             "RHFeaturePoolFetchResultController"}) {
        EXPECT_TRUE(RHListClassRegistry::makeList(name)) << name;
    }
    EXPECT_FALSE(RHListClassRegistry::makeList("RHNoSuchFetchResultsController"));
    // The registration is process-wide, so it is taken back to keep later tests from finding this
    // storyboard.
    Storyboard::unregisterStoryboard(RHPhotoStoryScene::kStoryboard);
}

}  // namespace klippetlists_test
}  // namespace rh::test

// The search and discover lists against the loopback double: the requests each member sends (the
// keyword rule included), trending order, repeat-keeping appends, and the inbox's follow-request
// summary over the stored follow requests.
#include "ListsServerSupport.h"
#include "lists/RHInboxFriendRequestsSummaryFetchedResultsController.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "lists/RHOMultiInboxFetchResultsController.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "platform/foundation/Keychain.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace searchdiscoverlists_test {

using ListCall = ::rh::test::CallOutcome;

constexpr const char* kSongSearchPath = "rest/v2/tracks/findSong";
constexpr const char* kPeopleSearchPath = "rest/v2/users/find";
constexpr const char* kTagSearchPath = "rest/v2/tags/findTag";
constexpr const char* kPromotedPath = "rest/v2/tags/promoted";
constexpr const char* kRecentPath = "rest/v2/klippets/recent";
constexpr const char* kLiveMomentPath = "rest/v2/klippets/liveMoment";

Value contentEnvelope(Value rows) { return ServiceDouble::envelope(true, Value{{"content", std::move(rows)}}); }

// Builds ids first to first + count - 1, so two calls can overlap on purpose: (1, 20) and (15, 10)
// share 15 to 20. A zero count gives an empty array.
Value songRows(int64_t first, int64_t count) {
    Value rows = Value::array();
    for (int64_t i = first; i < first + count; ++i) {
        rows.push_back(Value{{"trackId", i}, {"foreignId", "f" + std::to_string(i)}, {"song", Value{{"songId", i}, {"title", "s"}}}});
    }
    return rows;
}

Value userRows(int64_t first, int64_t count) {
    Value rows = Value::array();
    for (int64_t i = first; i < first + count; ++i) rows.push_back(Value{{"userId", i}, {"nickName", "u"}});
    return rows;
}

Value tagRows(int64_t first, int64_t count) {
    Value rows = Value::array();
    for (int64_t i = first; i < first + count; ++i) rows.push_back(Value{{"tag", "tag" + std::to_string(i)}});
    return rows;
}

Value klippetRows(int64_t first, int64_t count) {
    Value rows = Value::array();
    for (int64_t i = first; i < first + count; ++i) rows.push_back(Value{{"klippetId", i}, {"bid", "k" + std::to_string(i)}});
    return rows;
}

class SearchAndDiscoverListsTest : public ListServerTest {
protected:
    // Starts one refresh or load-more and waits for its completion; the short drain lets work
    // queued behind it run before the caller checks the list. A timeout is only an EXPECT, because
    // gtest's ASSERT macros need a void function.
    ListCall run(NQBaseFetchedResultsController& list, bool refresh) {
        ListCall outcome;
        if (refresh) {
            list.refreshWithCompletion(outcome.completion());
        } else {
            list.loadMoreWithCompletion(outcome.completion());
        }
        EXPECT_TRUE(waitFor([&] { return outcome.done(); })) << "the call never completed";
        drain(0.05);
        return outcome;
    }
    static bool isNotConfigured(const ListCall& outcome) {
        return outcome.error && outcome.error->is(RHMyAppErrorDomain, AppErrorCode::RequestNotConfigured);
    }
};

enum class Search { Song, People, Tag };

struct SearchCase {
    Search search;
    const char* path;
    const char* keywordParam;
};

const SearchCase kSearches[] = {
    {Search::Song, kSongSearchPath, "song"},
    {Search::People, kPeopleSearchPath, "nick"},
    {Search::Tag, kTagSearchPath, "tag"},
};

// Tag leaves the switch and is made by the last return, so every path returns a list. A search
// added to the enum without a case here would be tested as a tag search; rowsFor has the same
// shape and must be extended with it.
std::shared_ptr<RHKeywordSearchFetchedResultsController> makeSearch(Search search) {
    switch (search) {
        case Search::Song: return std::make_shared<RHSearchSoundFetchedResultsController>();
        case Search::People: return std::make_shared<RHSearchPeopleFetchedResultsController>();
        case Search::Tag: break;
    }
    return std::make_shared<RHSearchTagFetchedResultsController>();
}

Value rowsFor(Search search, int64_t first, int64_t count) {
    switch (search) {
        case Search::Song: return songRows(first, count);
        case Search::People: return userRows(first, count);
        case Search::Tag: break;
    }
    return tagRows(first, count);
}

// Runs each search with each keyword on a fresh list, so no rows or keyword carry over. The rule
// in the table: a keyword of exactly one character is refused, while empty and longer ones go out
// unchanged, white space included.
TEST_F(SearchAndDiscoverListsTest, TheKeywordRuleOfEverySearchOnRefreshAndLoadMore) {
    struct KeywordCase {
        const char* keyword;
        std::optional<std::string> sent;  // nullopt: nothing sent, app error 7
    };
    // "é" is refused although it takes two bytes in UTF-8, so characters are counted, not bytes. "
    // é \n" has four characters and " \n" has two, and both pass, so nothing is trimmed before the
    // count or before sending.
    const KeywordCase keywords[] = {
        {"a", std::nullopt}, {"é", std::nullopt}, {" é \n", " é \n"}, {"", ""}, {" \n", " \n"}, {"  word\n", "  word\n"},
        {"word", "word"}};
    for (const SearchCase& s : kSearches) {
        // The answer holds 25 rows although the lists ask for 20, so that the seeded list ends
        // partway through a second page and the load-more must round up: 25 rows make 2 pages, and
        // page 3 comes next.
        double_->answer("GET", s.path, answerOf(contentEnvelope(rowsFor(s.search, 1, 25))));
        for (const KeywordCase& k : keywords) {
            for (bool refresh : {true, false}) {
                SCOPED_TRACE(std::string(s.path) + " keyword '" + k.keyword + "' " + (refresh ? "refresh" : "load-more"));
                auto list = makeSearch(s.search);
                auto delegate = std::make_shared<RecordingDelegate>();
                list->setDelegate(delegate);
                if (!refresh) {
                    // 25 rows shown: the next page is 3.
                    list->setKeyword("seed");
                    ASSERT_FALSE(run(*list, true).error);
                    ASSERT_EQ(list->numberOfObjectsInSection(0), 25u);
                }
                list->setKeyword(k.keyword);
                // The double keeps its requests from earlier rounds and from the seeding refresh,
                // so only the growth past this count belongs to the call under test.
                const size_t before = double_->service().requestsTo(s.path).size();
                const ListCall outcome = run(*list, refresh);
                const auto asked = double_->service().requestsTo(s.path);
                // The empty keyword's list is one page, except for the sounds.
                const bool unfilled = !k.sent || (!refresh && k.sent->empty() && s.search != Search::Song);
                if (unfilled) {
                    EXPECT_TRUE(isNotConfigured(outcome));
                    EXPECT_EQ(asked.size(), before) << "nothing is sent";
                    if (refresh) {
                        EXPECT_EQ(list->numberOfObjectsInSection(0), 0u) << "a failed refresh empties";
                    }
                } else {
                    EXPECT_FALSE(outcome.error);
                    ASSERT_EQ(asked.size(), before + 1);
                    EXPECT_EQ(asked.back().param(s.keywordParam), *k.sent);
                    EXPECT_EQ(asked.back().param("pageNo"), refresh ? "1" : "3");
                    EXPECT_EQ(asked.back().param("pageSize"), "20");
                }
                EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
            }
        }
    }
}

TEST_F(SearchAndDiscoverListsTest, SearchRowsAreTheSameItemByTheirOwnIdentifier) {
    for (const SearchCase& s : kSearches) {
        SCOPED_TRACE(s.path);
        auto list = makeSearch(s.search);
        list->setKeyword("word");
        double_->answer("GET", s.path, answerOf(contentEnvelope(rowsFor(s.search, 1, 20))));
        ASSERT_FALSE(run(*list, true).error);
        // The next page repeats rows 15..20 and brings 21..24: the repeats update, the rest append.
        double_->answer("GET", s.path, answerOf(contentEnvelope(rowsFor(s.search, 15, 10))));
        ASSERT_FALSE(run(*list, false).error);
        EXPECT_EQ(list->numberOfObjectsInSection(0), 24u);
        // An answer without an array of rows yields none.
        double_->answer("GET", s.path, answerOf(ServiceDouble::envelope(true, Value{{"content", "none"}})));
        // The answer counts as a success, so the refresh replaces the 24 rows with none and
        // reports no error.
        ASSERT_FALSE(run(*list, true).error);
        EXPECT_EQ(list->numberOfObjectsInSection(0), 0u);
    }
}

// Reads names from the managed objects behind the rows. A row without one becomes "?", so it shows
// up as a mismatch in the compared list instead of a null dereference.
std::vector<std::string> tagNamesOf(NQBaseFetchedResultsController& list) {
    std::vector<std::string> names;
    for (const NQObject& row : list.arrayOfObjectsInFirstSection()) {
        names.push_back(row.mapped().managed ? row.mapped().managed->valueForKey("tagName").stringValue() : "?");
    }
    return names;
}

TEST_F(SearchAndDiscoverListsTest, TrendingHashtagsAreTheLatestPromotionFirstAndNeverLoadMore) {
    auto list = std::make_shared<RHTrendingTagsFetchedResultsController>();
    EXPECT_FALSE(list->hasMore()) << "NO from the start";
    // The service's order is neither rising nor falling in promoteTime, so the expected order can
    // only come from the list's own sort: 9000, 7000, 5000, and then the tag with no time at all.
    Value rows = Value::array({Value{{"tag", "five"}, {"promoteTime", int64_t(5000)}},
                               Value{{"tag", "never"}},
                               Value{{"tag", "nine"}, {"promoteTime", int64_t(9000)}},
                               Value{{"tag", "seven"}, {"promoteTime", int64_t(7000)}}});
    double_->answer("GET", kPromotedPath, answerOf(contentEnvelope(rows)));
    ASSERT_FALSE(run(*list, true).error);
    EXPECT_EQ(tagNamesOf(*list), (std::vector<std::string>{"nine", "seven", "five", "never"}));
    EXPECT_FALSE(list->hasMore());
    // hasMore being false does not make a direct load-more fail: it completes and sends a second
    // request, again for page 1, which is why two requests are counted below.
    ASSERT_FALSE(run(*list, false).error);
    const auto asked = double_->service().requestsTo(kPromotedPath);
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& r : asked) {
        EXPECT_EQ(r.param("pageNo"), "1");
        EXPECT_EQ(r.param("pageSize"), "20");
    }
}

// These lists have no pages, so a load-more fetches the same list and appends rows whose ids are
// already shown. In the searches above a repeated id updates its row instead.
TEST_F(SearchAndDiscoverListsTest, HappeningNowAndLiveMomentsAppendTheSameListAgain) {
    struct RepeatCase {
        const char* path;
        std::function<std::shared_ptr<NQBaseFetchedResultsController>()> make;
    };
    const RepeatCase cases[] = {
        {kRecentPath, [] { return std::make_shared<RHHappeningNowKlippetsFetchedResultsController>(); }},
        {kLiveMomentPath, [] { return std::make_shared<RHLiveMomentFetchedResultsController>(); }},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto list = c.make();
        auto delegate = std::make_shared<RecordingDelegate>();
        list->setDelegate(delegate);
        double_->answer("GET", c.path, answerOf(ServiceDouble::envelope(true, klippetRows(1, 10))));
        ASSERT_FALSE(run(*list, true).error);
        EXPECT_EQ(list->numberOfObjectsInSection(0), 10u);
        ASSERT_FALSE(run(*list, false).error);
        EXPECT_EQ(list->numberOfObjectsInSection(0), 20u) << "the same ten shown twice";
        EXPECT_TRUE(list->hasMore());
        const NQObject first = list->objectAtIndexPath({0, 0});
        // After the load-more two rows carry this klippet's id, at 0 and 10; the lookup must give
        // the first.
        EXPECT_EQ(list->indexPathForObjectWithSameIdentifierWithObject(first), (IndexPath{0, 0}));
        const auto asked = double_->service().requestsTo(c.path);
        ASSERT_EQ(asked.size(), 2u);
        for (const auto& r : asked) EXPECT_EQ(r.param("pageNo"), "") << "every request asks the same, unpaged list";
        EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
    }
}

// The summary over the stored follow requests of a signed-in user.
class FriendRequestsSummaryTest : public SearchAndDiscoverListsTest {
protected:
    // Clears state that lives outside the fixture, signs in user 42 and then opens the store for
    // the same id. If an ASSERT fails here gtest skips the test body, so the tests can use
    // manager_ without checking it.
    void SetUp() override {
        SearchAndDiscoverListsTest::SetUp();
        RHOKVStoreManager::resetForTesting();
        RHOMultiInboxFetchResultsController::resetForTesting();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        auto me = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 42}, {"bid", "me"}, {"name", "Me"}});
        ASSERT_TRUE(me.ok());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*me);
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    // The fixture lets go of its pointer to the user's store before the store manager is reset, so
    // the reset does not happen while the test still holds it.
    void TearDown() override {
        RHOMultiInboxFetchResultsController::resetForTesting();
        manager_.reset();
        SearchAndDiscoverListsTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    // Stores (or with `remove` removes) a follow request with this id.
    void store(int64_t id, int64_t time, bool remove = false) {
        // Storing and removing must build the same key, the id as a string in the notification
        // collection. The drain that follows gives lists watching the store time to hear of the
        // change before the caller checks them.
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            if (remove) {
                t.removeObject(std::to_string(id), RHONotification::collectionName());
                return;
            }
            auto n = JSONAdapter::modelOfClass<RHONotification>(
                Value{{"notifyId", id}, {"notifyType", 15}, {"checked", 0}, {"notifyTime", time}});
            t.setObject(std::shared_ptr<const Archivable>(n.value()), std::to_string(id),
                        RHONotification::collectionName());
        }).ok());
        drain(0.2);
    }

    std::shared_ptr<RHOKVStoreManager> manager_;
};

// One list is taken through none, one, a newer one and none again, so each step depends on what
// the step before left behind. The summary shows a single row for two stored requests, which is
// why the newer one is an update and not an insert.
TEST_F(FriendRequestsSummaryTest, TheSummaryFollowsTheNewestStoredRequest) {
    auto summary = RHInboxFriendRequestsSummaryFetchedResultsController::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    summary->setDelegate(delegate);
    drain(0.2);  // the stored list's view gets ready
    delegate->clear();
    // None before, none after: a reload request, and no request sent.
    const size_t sentBefore = double_->service().requests().size();
    ASSERT_FALSE(run(*summary, true).error);
    EXPECT_EQ(delegate->briefs(), std::vector<std::string>{"reload"});
    EXPECT_EQ(double_->service().requests().size(), sentBefore);
    // None -> one: an insert at row 0, reached through the stored list's own events.
    delegate->clear();
    store(1, 1000);
    EXPECT_EQ(delegate->briefs(), (std::vector<std::string>{"will", "insert(0,0)", "did"}));
    ASSERT_EQ(summary->numberOfObjectsInSection(0), 1u);
    EXPECT_EQ(RHOInboxListSupport::notifyIdOf(summary->objectAtIndexPath({0, 0})), "1");
    // One -> one: an update at row 0, now the newer request.
    delegate->clear();
    store(2, 2000);
    EXPECT_EQ(delegate->briefs(), (std::vector<std::string>{"will", "update(0,0)", "did"}));
    EXPECT_EQ(RHOInboxListSupport::notifyIdOf(summary->objectAtIndexPath({0, 0})), "2");
    // One -> none: a delete at row 0.
    store(1, 0, true);
    // Request 1 is the older, so removing it leaves the summary on 2; only this removal empties
    // it. The time passed is not used when removing.
    store(2, 0, true);
    EXPECT_EQ(summary->numberOfObjectsInSection(0), 0u);
    // The events were not cleared since the update, so earlier ones are still in the list; hence a
    // check of the last event and a search for the delete rather than an exact comparison.
    EXPECT_EQ(delegate->briefs().back(), "did");
    EXPECT_NE(std::find(delegate->briefs().begin(), delegate->briefs().end(), "delete(0,0)"), delegate->briefs().end());
    EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
}

// The request is stored before the summary exists, so the row has to come from what the store
// already holds and not from a change event.
TEST_F(FriendRequestsSummaryTest, TheInboxHeadsWithTheSummaryOnceInstalled) {
    store(7, 1000);
    RHInboxFriendRequestsSummaryFetchedResultsController::installAsInboxSummary();
    auto made = RHOMultiInboxFetchResultsController::makeSummaryList();
    auto summary = std::dynamic_pointer_cast<RHInboxFriendRequestsSummaryFetchedResultsController>(made);
    ASSERT_TRUE(summary);
    drain(0.2);
    ASSERT_FALSE(run(*summary, true).error);
    ASSERT_EQ(summary->numberOfObjectsInSection(0), 1u);
    EXPECT_EQ(RHOInboxListSupport::notifyIdOf(summary->objectAtIndexPath({0, 0})), "7");
}

}  // namespace searchdiscoverlists_test
}  // namespace rh::test

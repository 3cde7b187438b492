// The own-klippets list: the same-item rule, the movie-keyed refresh diff (rows sharing a movie or
// without one included), the page count over service rows only, and the merge of local klippets.
#include "ListsServerSupport.h"
#include "api/RHSessionToken.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "lists/RHMyProfileKlippetsFetchedResultsController.h"
#include "store/Klippet.h"
#include "platform/mapping/ValueTransformer.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "store/User.h"
#include "support/TestHome.h"

namespace rh::test {
namespace myprofileklippets_test {

using ListCallResult = ::rh::test::CallOutcome;

// Without a movie the row gets no movieURL field at all, which makes it a keyless row for the
// movie-keyed refresh diff.
NQObject serverKlippet(int64_t id, const char* movie = nullptr) {
    Value row{{"klippetID", id}, {"klippetSource", "RHServer"}};
    if (movie) row.set("movieURL", movie);
    return NQObject(row);
}

// The row carries no klippetID, since locals are matched by their movie. Two rows of one movie in
// different versions are the same item without being equal.
NQObject localKlippet(const char* movie, int version = 0) {
    Value row{{"klippetSource", RHMyProfileKlippetsFetchedResultsController::kLocalSource}, {"v", version}};
    if (movie) row.set("movieURL", movie);
    return NQObject(row);
}

class MyProfileKlippetsListTest : public ::testing::Test {
protected:
    TestHome home_;
    // Members are built in declaration order and destroyed in reverse, so the home exists before
    // the list is created and outlives it.
    std::shared_ptr<RHMyProfileKlippetsFetchedResultsController> list_ = RHMyProfileKlippetsFetchedResultsController::create();

    // Applies a refresh from `before` to `after` the way the list does, under `delegate`.
    void refresh(const std::shared_ptr<RecordingDelegate>& events, const NQObjectArray& before,
                 const NQObjectArray& after) {
        RecordingDelegate& delegate = *events;
        list_->setDelegate(events);
        list_->setCurrentObjecs(before);
        // The mirror has to start from the old rows, because the replay applies deletes and
        // updates at old paths. The clear that follows drops whatever was recorded while the
        // delegate and the rows were being set.
        delegate.syncMirror(*list_);
        delegate.clear();
        // The diff sends the object events but neither the will-change nor the did-change, so the
        // helper calls both on the delegate by hand to frame the batch.
        delegate.controllerWillChangeContent(*list_);
        // The merged rows must be in the list before the did-change below, since that is when the
        // delegate compares its replayed mirror with the list.
        list_->setCurrentObjecs(list_->applyDiffsWithOriginalDataRefreshedData(before, after));
        delegate.controllerDidChangeContent(*list_);
    }
};

TEST_F(MyProfileKlippetsListTest, SameItemIsTheMovieForLocalsAndTheIdForServiceKlippets) {
    const auto same = list_->itemHasSameIdentifierComparator();
    EXPECT_TRUE(same(localKlippet("a.mp4", 1), localKlippet("a.mp4", 2)));
    EXPECT_FALSE(same(localKlippet("a.mp4"), localKlippet("b.mp4")));
    EXPECT_FALSE(same(localKlippet(nullptr), localKlippet(nullptr))) << "no movie, no identity";
    EXPECT_TRUE(same(serverKlippet(5, "x.mp4"), serverKlippet(5, "y.mp4")));
    EXPECT_FALSE(same(serverKlippet(5), serverKlippet(6)));
    // This local shares both the id 5 and the movie a.mp4 with the service klippet it is compared
    // with, so neither key can tell them apart and the answer has to come from the source.
    Value localWithId = localKlippet("a.mp4").value();
    localWithId.set("klippetID", 5);
    EXPECT_FALSE(same(NQObject(localWithId), serverKlippet(5, "a.mp4"))) << "a local and a service klippet never";
}

// Paths read as row, then section. Rows of one movie pair in order of appearance: in the second
// case old row 0 goes with new row 0 and old row 1 with new row 1, giving two updates in place and
// no move. A row without a movie is deleted and inserted even when the very same row comes back at
// the same index.
TEST_F(MyProfileKlippetsListTest, TheRefreshDiffPairsRowsByMovieOnePositionOneEvent) {
    const NQObject a = localKlippet("a.mp4"), a2 = localKlippet("a.mp4", 2), b = localKlippet("b.mp4"),
                   c = localKlippet("c.mp4"), keyless = serverKlippet(9), keyless2 = serverKlippet(10);
    struct DiffCase {
        const char* name;
        NQObjectArray before, after;
        std::vector<std::string> events;  // without will and did
    };
    const DiffCase cases[] = {
        {"same index: an update", {a, b}, {a2, c}, {"update(0,0)", "delete(1,0)", "insert(1,0)"}},
        {"two rows of one movie each pair once", {a, a2, keyless}, {a2, a, keyless2},
         {"update(0,0)", "update(1,0)", "delete(2,0)", "insert(2,0)"}},
        {"a movie shown twice comes back once", {a, a2}, {a}, {"update(0,0)", "delete(1,0)"}},
        {"keyless rows never pair", {keyless}, {keyless}, {"delete(0,0)", "insert(0,0)"}},
        {"from nothing", {}, {b, a}, {"insert(0,0)", "insert(1,0)"}},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        refresh(delegate, c.before, c.after);
        std::vector<std::string> events = delegate->briefs();
        // Stopping here protects the iterator arithmetic below: with fewer than two events,
        // begin() + 1 to end() - 1 would not be a valid range.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front(), "will");
        EXPECT_EQ(events.back(), "did");
        EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end() - 1), c.events);
        EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
    }
}

// Row a goes from old row 0 to new row 2 and the move names both paths, while b and c are inserted
// at their new rows 0 and 1. The delegate has its mirror switched off, so the events are recorded
// but not replayed.
TEST_F(MyProfileKlippetsListTest, ARowMovingToAnotherIndexIsOneMove) {
    const NQObject a = localKlippet("a.mp4"), b = localKlippet("b.mp4"), c = localKlippet("c.mp4");
    auto delegate = std::make_shared<RecordingDelegate>(false);
    refresh(delegate, {a}, {b, c, a});
    EXPECT_EQ(delegate->briefs(), (std::vector<std::string>{"will", "move(0,0->2,0)", "insert(0,0)", "insert(1,0)", "did"}));
    EXPECT_EQ(list_->numberOfObjectsInSection(0), 3u);
}

// The page is the number of service rows divided by 50, rounded up, and at least 1. Counting the
// 30 locals would show: 50 + 30 = 80 rows would give page 2 instead of 1, and 100 + 30 = 130 rows
// page 3 instead of 2.
TEST_F(MyProfileKlippetsListTest, TheCurrentPageCountsServiceRowsInPagesOfFifty) {
    EXPECT_EQ(list_->pageSize(), 50u);
    const std::pair<size_t, size_t> cases[] = {{0, 1}, {50, 1}, {51, 2}, {100, 2}};
    for (const auto& [serverRows, page] : cases) {
        NQObjectArray rows;
        for (size_t i = 0; i < serverRows; ++i) rows.push_back(serverKlippet(int64_t(i)));
        for (int i = 0; i < 30; ++i) rows.push_back(localKlippet(("l" + std::to_string(i)).c_str()));
        list_->setCurrentObjecs(rows);
        EXPECT_EQ(list_->currentPage(), page) << serverRows << " service rows and 30 local ones";
    }
}

constexpr const char* kOwnedPath = "rest/v2/klippets/owned";

class OwnKlippetsSession final : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override { return "42"; }
};

// Service klippets (ids and creation seconds) answered to the own-klippets request, and local
// klippets made on the device in the own-data store.
class MyProfileKlippetsServerTest : public ListServerTest {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        RHObjectMapping::setUp();  // dates of answers in milliseconds, as the app runs
        StoreSeams::setSessionSource(std::make_shared<OwnKlippetsSession>());
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setBid("me-bid");
        context_ = AppContext::localContext();
        me_ = *User::insertInManagedObjectContext(*context_);
        // This is the id that the session source reports, so the author of the local klippets is
        // the signed-in user.
        me_->setUserID(int64_t(42));
        ASSERT_TRUE(context_->saveToPersistentStoreAndWait().ok());
    }
    void TearDown() override {
        ListServerTest::TearDown();
        resetDefaultValueTransformerForTesting();
    }
    // The creation time is in seconds, on the same scale as the service klippets' 1000 + id. A
    // failed ASSERT leaves just this helper: the failure is recorded and the calling test goes on.
    void addLocal(int64_t id, const std::string& movie, double created) {
        auto k = *Klippet::insertInManagedObjectContext(*context_);
        k->setKlippetID(id);
        k->setKlippetSource(std::string(RHMyProfileKlippetsFetchedResultsController::kLocalSource));
        k->setMovieURL(movie);
        k->setCreateDate(Date::fromSeconds(created));
        k->setAuthor(me_);
        ASSERT_TRUE(context_->saveToPersistentStoreAndWait().ok());
    }
    // Service klippets 1..count, created at 1000 + id seconds, newest first.
    void answerService(int64_t count, int64_t firstId = 1) {
        Value rows = Value::array();
        for (int64_t id = firstId + count - 1; id >= firstId; --id) {
            // The creation time is sent in milliseconds: klippet 5 gets 1005 * 1000 = 1005000,
            // which is second 1005. With a count of 0 the loop does not run and the answer is an
            // empty page.
            rows.push_back(Value{{"klippetId", id}, {"bid", "k" + std::to_string(id)},
                                 {"clientCreateTime", (1000 + id) * 1000}});
        }
        double_->answer("GET", kOwnedPath, answerOf(ServiceDouble::envelope(true, Value{{"content", rows}})));
    }
    ListCallResult run(bool refresh) {
        // The completion writes into this local through a pointer, so the function has to wait for
        // the call before it returns.
        ListCallResult outcome;
        if (refresh) {
            list_->refreshWithCompletion(outcome.completion());
        } else {
            list_->loadMoreWithCompletion(outcome.completion());
        }
        EXPECT_TRUE(waitFor([&] { return outcome.done(); }));
        drain(0.05);
        return outcome;
    }
    // "s<id>" for a service row, "l<movie>" for a local one.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const NQObject& row : list_->arrayOfObjectsInFirstSection()) {
            out.push_back(RHMyProfileKlippetsFetchedResultsController::isLocalKlippet(row)
                              ? "l" + listRowField(row, "movieURL").stringValue()
                              : "s" + std::to_string(listRowField(row, "klippetID").int64Value()));
        }
        return out;
    }

    std::shared_ptr<ManagedObjectContext> context_;
    std::shared_ptr<User> me_;
    // SetUp leaves this null. Each test creates the list itself, after its first local klippets
    // are in the store.
    std::shared_ptr<RHMyProfileKlippetsFetchedResultsController> list_;
};

// The page holds klippets 1 to 50, created at seconds 1001 to 1050. A full page means older
// service klippets may follow, so the local of second 500 is held back, while the one of second
// 2000 goes on top: 50 + 1 = 51 rows.
TEST_F(MyProfileKlippetsServerTest, AFullFirstPageHidesOlderLocalsAndTheNextPageCountsServiceRows) {
    addLocal(900, "old.mp4", 500);
    addLocal(901, "new.mp4", 2000);
    list_ = RHMyProfileKlippetsFetchedResultsController::create();
    answerService(50);
    ASSERT_FALSE(run(true).error);
    const std::vector<std::string> rows = shown();
    ASSERT_EQ(rows.size(), 51u) << "the older local stays hidden: " << testing::PrintToString(rows);
    EXPECT_EQ(rows.front(), "lnew.mp4");
    EXPECT_EQ(rows.back(), "s1");
    auto asked = double_->service().requestsTo(kOwnedPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].param("userId"), "me-bid");
    EXPECT_EQ(asked[0].param("pageNo"), "1");
    EXPECT_EQ(asked[0].param("pageSize"), "50");
    // The list now shows 51 rows, 50 of them from the service. If the local counted, the list
    // would already stand on page 2 and would ask for page 3.
    answerService(0);
    ASSERT_FALSE(run(false).error);
    asked = double_->service().requestsTo(kOwnedPath);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].param("pageNo"), "2") << "the local row does not count towards a page";
}

// Twelve rows are fewer than a page of 50, so nothing older can follow and the local of second 500
// is shown at the end. The local of second 1005.5 falls between s6 (1006) and s5 (1005), and its
// two klippets share one row: 12 + 2 = 14 rows.
TEST_F(MyProfileKlippetsServerTest, AShortFirstPageShowsEveryLocalInDateOrderOncePerMovie) {
    addLocal(900, "old.mp4", 500);
    addLocal(902, "mid.mp4", 1005.5);
    addLocal(904, "mid.mp4", 1005.5);  // the same movie: the same item
    list_ = RHMyProfileKlippetsFetchedResultsController::create();
    answerService(12);
    ASSERT_FALSE(run(true).error);
    EXPECT_EQ(shown(), (std::vector<std::string>{"s12", "s11", "s10", "s9", "s8", "s7", "s6", "lmid.mp4", "s5", "s4",
                                                  "s3", "s2", "s1", "lold.mp4"}));
    // A klippet made now enters at the top once the private list's batch is over.
    auto events = std::make_shared<RecordingDelegate>(false);
    // The delegate is attached after the refresh, so what it records comes from the klippet added
    // next.
    list_->setDelegate(events);
    addLocal(903, "fresh.mp4", 3000);
    drain(0.05);
    const std::vector<std::string> rows = shown();
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows.front(), "lfresh.mp4");
    EXPECT_EQ(events->briefs().back(), "did");
}

}  // namespace myprofileklippets_test
}  // namespace rh::test

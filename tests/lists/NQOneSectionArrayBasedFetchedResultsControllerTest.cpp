// The array list: its refresh, load-more and deletion events (checked by replaying each batch on a
// plain vector), the merge by item identity, skip mode, and random sequences that must never let
// the events and the rows drift apart.
#include <random>

#include "ListsTestSupport.h"
#include "lists/NQSyncedFetchedResultsController.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

class ArrayListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_ = std::make_shared<ScriptedArrayList>();
        delegate_ = std::make_shared<RecordingDelegate>();
        list_->setDelegate(delegate_);
    }
    // Applies to each test of the fixture, so a batch that does not replay onto the rows fails a
    // test even if its own checks pass.
    void TearDown() override { EXPECT_TRUE(delegate_->problems().empty()) << delegate_->problemText(); }

    // Refreshes to `rows` and forgets the events.
    void start(NQObjectArray rows) {
        list_->nextRefresh = std::move(rows);
        // The scripted refresh finishes within the call, so clearing right after it drops its
        // events and leaves the new rows in place.
        list_->refreshWithCompletion({});
        delegate_->clear();
    }
    NQObjectArray rows() const { return list_->arrayOfObjectsInFirstSection(); }

    TestHome home_;
    std::shared_ptr<ScriptedArrayList> list_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

using Briefs = std::vector<std::string>;

TEST_F(ArrayListTest, ALoadMoreUpdatesAShownItemInPlaceAndAppendsTheNewOnes) {
    list_->compareById = true;
    // The section set here is copied into the events: update(1,2) means row 1 of section 2.
    list_->setSection(2);
    const NQObject a = itemRow("A"), b = itemRow("B"), c = itemRow("C"), b2 = itemRow("B", 2), d = itemRow("D");
    start({a, b, c});
    // b2 has the id of the shown B and a newer version, so it replaces row 1. D matches nothing
    // and goes to the end, at row 3.
    list_->nextMore = NQObjectArray{b2, d};
    CallOutcome outcome;
    list_->loadMoreWithCompletion(outcome.completion());

    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "update(1,2)", "insert(3,2)", "did"}));
    const auto& events = delegate_->events();
    // isIdenticalTo asks for the very same object, where == also accepts an equal copy. That
    // difference shows whether the event holds the old B or its replacement.
    EXPECT_TRUE(events[1].object.isIdenticalTo(b)) << "the update names the row being replaced";
    EXPECT_TRUE(events[2].object.isIdenticalTo(d));
    const NQObjectArray now = rows();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_TRUE(now[0].isIdenticalTo(a));
    EXPECT_TRUE(now[1].isIdenticalTo(b2)) << "the newer copy takes the old row's place";
    EXPECT_TRUE(now[2].isIdenticalTo(c));
    EXPECT_TRUE(now[3].isIdenticalTo(d));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error);
}

TEST_F(ArrayListTest, ARefreshDeletesEveryRowAndInsertsTheNewOnesWithoutDiffing) {
    const NQObject a = itemRow("A"), b = itemRow("B");
    start({a, b});
    list_->nextRefresh = NQObjectArray{a, b};
    list_->refreshWithCompletion({});
    // The same two objects come back, yet both are deleted and inserted again. Deletes count rows
    // in the old list and inserts count rows in the new one, so both run from 0 to 1.
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "delete(0,0)", "delete(1,0)", "insert(0,0)", "insert(1,0)", "did"}));
    EXPECT_EQ(rows(), (NQObjectArray{a, b}));
}

TEST_F(ArrayListTest, AFailedRefreshEmptiesTheListAndAFailedLoadMoreKeepsIt) {
    start({itemRow("A"), itemRow("B")});
    list_->failure = Error::invalidArgument("load-more failed");
    CallOutcome more;
    list_->loadMoreWithCompletion(more.completion());
    // A failed load-more still sends an opening and a closing event, with nothing between them.
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "did"}));
    EXPECT_EQ(rows().size(), 2u);
    ASSERT_TRUE(more.error);
    EXPECT_EQ(more.calls, 1);

    delegate_->clear();
    list_->failure = Error::invalidArgument("refresh failed");
    CallOutcome refresh;
    list_->refreshWithCompletion(refresh.completion());
    // A failed refresh removes the rows, unlike the stored list of KVNetworkingListTest, which
    // keeps them. A caller that wants the old rows after an error cannot get them from this list.
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "delete(0,0)", "delete(1,0)", "did"}));
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(list_->hasContent());
    ASSERT_TRUE(refresh.error);
    EXPECT_EQ(refresh.error->localizedDescription(), Error::invalidArgument("refresh failed").localizedDescription());
}

TEST_F(ArrayListTest, InSkipModeEachOperationSendsOneReloadRequestAndNoBatch) {
    const NQObject a = itemRow("A"), b = itemRow("B");
    list_->setSkipDataDiffChange(true);
    struct Case {
        const char* what;
        std::function<void()> run;
        size_t rowsAfter;
    };
    // The cases run in order on one list. The refresh shows a, b, a, which is 3 rows; C makes 4;
    // deleting a takes both of its rows and leaves 2. The failed load-more keeps those 2 and the
    // failed refresh leaves 0.
    const Case cases[] = {
        {"refresh", [&] { list_->nextRefresh = NQObjectArray{a, b, a}; list_->refreshWithCompletion({}); }, 3},
        {"load-more", [&] { list_->nextMore = NQObjectArray{itemRow("C")}; list_->loadMoreWithCompletion({}); }, 4},
        {"deletion", [&] { list_->deleteObject(a); }, 2},
        {"failed load-more", [&] { list_->failure = Error::invalidArgument("x"); list_->loadMoreWithCompletion({}); }, 2},
        {"failed refresh", [&] { list_->failure = Error::invalidArgument("x"); list_->refreshWithCompletion({}); }, 0},
    };
    for (const Case& c : cases) {
        delegate_->clear();
        c.run();
        // The reload is sent for failures too, even for the failed load-more, which changes no
        // row.
        EXPECT_EQ(delegate_->briefs(), (Briefs{"reload"})) << c.what;
        EXPECT_EQ(rows().size(), c.rowsAfter) << c.what;
    }
}

TEST_F(ArrayListTest, TwoShownRowsMatchingOnePulledItemAreBothReplacedByIt) {
    list_->compareById = true;
    const NQObject a1 = itemRow("A", 1), x = itemRow("X"), a2 = itemRow("A", 2), a3 = itemRow("A", 3);
    // a1 and a2 share an id but differ in version, so a single pulled a3 matches rows 0 and 2. It
    // takes both places and is not appended, which leaves the count at 3 and one object shown
    // twice.
    start({a1, x, a2});
    list_->nextMore = NQObjectArray{a3};
    list_->loadMoreWithCompletion({});
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "update(0,0)", "update(2,0)", "did"}));
    const NQObjectArray now = rows();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_TRUE(now[0].isIdenticalTo(a3));
    EXPECT_TRUE(now[1].isIdenticalTo(x));
    EXPECT_TRUE(now[2].isIdenticalTo(a3));
}

TEST_F(ArrayListTest, AnObjectShownTwiceGetsAnUpdateAtEachOfItsOwnPositions) {
    list_->compareById = true;
    const NQObject a = itemRow("A"), b = itemRow("B"), a2 = itemRow("A", 2);
    // Here one object fills rows 0 and 1. Looking up its position by object would find row 0 both
    // times, so the two updates have to come from the positions themselves.
    start({a, a, b});
    list_->nextMore = NQObjectArray{a2};
    list_->loadMoreWithCompletion({});
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "update(0,0)", "update(1,0)", "did"}));
}

TEST_F(ArrayListTest, WithoutMergingAPageThatRepeatsShownItemsAppendsThemAgain) {
    // With merging off, pulled items are not matched against the shown ones, so b is appended at
    // row 2 beside the b at row 1.
    list_->merge = false;
    const NQObject a = itemRow("A"), b = itemRow("B"), c = itemRow("C");
    start({a, b});
    list_->nextMore = NQObjectArray{b, c};
    list_->loadMoreWithCompletion({});
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "insert(2,0)", "insert(3,0)", "did"}));
    EXPECT_EQ(rows(), (NQObjectArray{a, b, b, c}));
}

TEST_F(ArrayListTest, DeletionSendsOneDeleteForEveryRemovedPositionAndNothingForAbsentObjects) {
    const NQObject a = itemRow("A"), b = itemRow("B"), c = itemRow("C");
    struct Case {
        const char* what;
        NQObjectArray shown;
        NQObjectArray deleted;
        Briefs events;
        NQObjectArray after;
    };
    // Deletion goes by equality, so a separate but equal A is removed along with a. Indexes refer
    // to the list before the call: removing c and a from a, b, c, a gives 2, then 0 and 3, in the
    // order the objects were named. An object named twice is removed once, and an absent one gives
    // an empty batch.
    const Case cases[] = {
        {"the same object shown twice", {a, a, b}, {a}, {"will", "delete(0,0)", "delete(1,0)", "did"}, {b}},
        {"equal rows that are not the same object", {b, itemRow("A"), a}, {a},
         {"will", "delete(1,0)", "delete(2,0)", "did"}, {b}},
        {"an object named twice", {a, b, c}, {c, c}, {"will", "delete(2,0)", "did"}, {a, b}},
        {"an absent object", {a, b}, {c}, {"will", "did"}, {a, b}},
        {"several, out of order", {a, b, c, a}, {c, a}, {"will", "delete(2,0)", "delete(0,0)", "delete(3,0)", "did"}, {b}},
    };
    for (const Case& c2 : cases) {
        start(c2.shown);
        delegate_->syncMirror(*list_);
        list_->deleteObjects(c2.deleted);
        EXPECT_EQ(delegate_->briefs(), c2.events) << c2.what;
        EXPECT_EQ(rows(), c2.after) << c2.what;
    }
}

TEST_F(ArrayListTest, IndexPathsOfObjectsAreInSectionZeroWhateverTheListsSection) {
    list_->compareById = true;
    // Events carry the list's own section, but lookups answer with section 0, so the two kinds of
    // path differ for a list in section 3.
    list_->setSection(3);
    const NQObject a = itemRow("A"), b = itemRow("B");
    start({a, b});
    EXPECT_EQ(list_->indexPathForObject(b), (IndexPath{0, 1}));
    EXPECT_EQ(list_->indexPathForObject(itemRow("B")), (IndexPath{0, 1})) << "found by equality";
    EXPECT_EQ(list_->indexPathForObject(itemRow("Z")), std::nullopt);
    EXPECT_EQ(list_->indexPathForObject(NQObject()), std::nullopt);
    // Version 9 equals no shown row, so indexPathForObject would not find it. This lookup compares
    // by id and does.
    EXPECT_EQ(list_->indexPathForObjectWithSameIdentifierWithObject(itemRow("B", 9)), (IndexPath{0, 1}));
    EXPECT_EQ(list_->indexPathForObjectWithSameIdentifierWithObject(itemRow("Z", 9)), std::nullopt);
    EXPECT_TRUE(list_->objectAtIndexPath(IndexPath{3, 0}).isIdenticalTo(a)) << "the section is not looked at";
    // A row past the end gives a null object, so callers can ask without checking the count first.
    EXPECT_TRUE(list_->objectAtIndexPath(IndexPath{0, 7}).isNull());
}

// Random refreshes, load-mores and deletions over a small pool of items (repeated objects, equal
// copies, newer versions of one item), in every mode, with a synced copy watching too: the replayed
// events must always give the list's rows.
TEST_F(ArrayListTest, RandomSequencesNeverLetTheEventsAndTheRowsDiverge) {
    struct Mode {
        bool merge;
        bool skip;
        bool byId;
    };
    // The values are merge, skip and byId. The modes cover merging by id, merging without the id
    // comparison, no merging, and reload requests in place of batches.
    const Mode modes[] = {{true, false, true}, {true, false, false}, {false, false, true}, {true, true, true}};
    for (const Mode& mode : modes) {
        // Four modes, 12 seeds and 40 steps make 1920 checked operations, with the list's section
        // running through 0, 1 and 2.
        for (unsigned seed = 1; seed <= 12; ++seed) {
            auto list = std::make_shared<ScriptedArrayList>();
            list->merge = mode.merge;
            list->compareById = mode.byId;
            list->setSkipDataDiffChange(mode.skip);
            list->setSection(seed % 3);
            auto delegate = std::make_shared<RecordingDelegate>();
            list->setDelegate(delegate);
            // The copy is made while the list is still empty, so it watches the whole sequence
            // from its first change.
            auto copy = list->syncedFetchedResultsController();
            auto copyDelegate = std::make_shared<RecordingDelegate>();
            copy->setDelegate(copyDelegate);

            // The loop's seed drives all the choices, so the seed and step in a failure message
            // lead back to the same sequence.
            std::mt19937 random(seed);
            std::vector<NQObject> pool;
            for (int i = 0; i < 6; ++i) pool.push_back(itemRow(std::string(1, char('A' + i)), 0));
            auto pick = [&]() -> NQObject {
                // One pick in four is a new object with version 0, 1 or 2. It may equal a pool
                // object without being it, or be another version of the same item. The other picks
                // reuse pool objects, so one object can be shown several times.
                switch (random() % 4) {
                    case 0: return itemRow(std::string(1, char('A' + random() % 6)), int(random() % 3));  // a new copy
                    default: return pool[random() % pool.size()];  // a shared object
                }
            };
            auto page = [&](size_t most) {
                NQObjectArray rows;
                // The count runs from 0 to `most` inclusive, so empty pages are part of the mix.
                const size_t n = random() % (most + 1);
                for (size_t i = 0; i < n; ++i) rows.push_back(pick());
                return rows;
            };
            for (int step = 0; step < 40; ++step) {
                switch (random() % 5) {
                    case 0:
                        list->nextRefresh = page(6);
                        list->refreshWithCompletion({});
                        break;
                    // Load-more takes two of the five outcomes, which helps the list grow between
                    // refreshes.
                    case 1:
                    case 2:
                        list->nextMore = page(4);
                        list->loadMoreWithCompletion({});
                        break;
                    case 3: {
                        NQObjectArray doomed = page(3);
                        auto shown = list->arrayOfObjectsInFirstSection();
                        // The random picks may be absent or repeated. Adding a row that is shown
                        // makes sure a deletion on a non-empty list has something to remove.
                        if (!shown.empty()) doomed.push_back(shown[random() % shown.size()]);
                        list->deleteObjects(doomed);
                        break;
                    }
                    case 4:
                        list->failure = Error::invalidArgument("fails");
                        // Failures are split between the two operations because they differ: a
                        // failed refresh empties the list, a failed load-more keeps it.
                        if (random() % 2) {
                            list->refreshWithCompletion({});
                        } else {
                            list->loadMoreWithCompletion({});
                        }
                        break;
                }
                // These delegates are local, so the fixture's TearDown does not look at them.
                // Checking after every step also names the first operation that went wrong, before
                // later ones can hide it.
                ASSERT_TRUE(delegate->problems().empty())
                    << "merge " << mode.merge << " skip " << mode.skip << " seed " << seed << " step " << step << "\n"
                    << delegate->problemText();
                ASSERT_TRUE(copyDelegate->problems().empty()) << copyDelegate->problemText();
            }
        }
    }
}

}  // namespace
}  // namespace rh::test

// The own-klippets list: the same-item rule, the movie-keyed refresh diff (rows sharing a movie or
// without one included), the page count over service rows only, and the merge of local klippets.
#include "ListsTestSupport.h"
#include "lists/RHMyProfileKlippetsFetchedResultsController.h"
#include "support/TestHome.h"

namespace rh::test {
namespace myprofileklippets_test {

NQObject serverKlippet(int64_t id, const char* movie = nullptr) {
    Value row{{"klippetID", id}, {"klippetSource", "RHServer"}};
    if (movie) row.set("movieURL", movie);
    return NQObject(row);
}

NQObject localKlippet(const char* movie, int version = 0) {
    Value row{{"klippetSource", RHMyProfileKlippetsFetchedResultsController::kLocalSource}, {"v", version}};
    if (movie) row.set("movieURL", movie);
    return NQObject(row);
}

class MyProfileKlippetsListTest : public ::testing::Test {
protected:
    TestHome home_;
    std::shared_ptr<RHMyProfileKlippetsFetchedResultsController> list_ = RHMyProfileKlippetsFetchedResultsController::create();

    // Applies a refresh from `before` to `after` the way the list does, under `delegate`.
    void refresh(const std::shared_ptr<RecordingDelegate>& events, const NQObjectArray& before,
                 const NQObjectArray& after) {
        RecordingDelegate& delegate = *events;
        list_->setDelegate(events);
        list_->setCurrentObjecs(before);
        delegate.syncMirror(*list_);
        delegate.clear();
        delegate.controllerWillChangeContent(*list_);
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
    Value localWithId = localKlippet("a.mp4").value();
    localWithId.set("klippetID", 5);
    EXPECT_FALSE(same(NQObject(localWithId), serverKlippet(5, "a.mp4"))) << "a local and a service klippet never";
}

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
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front(), "will");
        EXPECT_EQ(events.back(), "did");
        EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end() - 1), c.events);
        EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
    }
}

TEST_F(MyProfileKlippetsListTest, ARowMovingToAnotherIndexIsOneMove) {
    const NQObject a = localKlippet("a.mp4"), b = localKlippet("b.mp4"), c = localKlippet("c.mp4");
    auto delegate = std::make_shared<RecordingDelegate>(false);
    refresh(delegate, {a}, {b, c, a});
    EXPECT_EQ(delegate->briefs(), (std::vector<std::string>{"will", "move(0,0->2,0)", "insert(0,0)", "insert(1,0)", "did"}));
    EXPECT_EQ(list_->numberOfObjectsInSection(0), 3u);
}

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

}  // namespace myprofileklippets_test
}  // namespace rh::test

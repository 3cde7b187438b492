// The older list family's core: the fetch-backed list over the server-data store and the in-memory
// list, against the loopback double: page arithmetic, has-more, forwarding of the fetch's events,
// refresh and load-more batches, deletion and the synced copy.
#include <gtest/gtest.h>

#include "ListsServerSupport.h"
#include "OlderListsTestSupport.h"
#include "common/AppError.h"
#include "platform/base/Log.h"
#include "support/CapturedLog.h"

namespace rh::test {
namespace {

// Drives the stored list and the in-memory list through refresh, load-more, deletion and copying,
// and checks three things after a step: the rows held, the batch the delegate recorded, and the
// requests that reached the double. An answer is scripted first, then the list is asked, and only
// then are rows and events compared. The recorder keeps adding events, so tests with several steps
// clear it in between to see one batch alone. Paths are section first, row second, while the
// recorded briefs print the row first, so "insert(1,2)" is row 1 of section 2.
NQObjectArray olderRowsNamed(const std::vector<std::string>& names) {
    NQObjectArray rows;
    for (const auto& n : names) rows.push_back(itemRow(n));
    return rows;
}

TEST(RHFetchResultsControllerPagesTest, TheCurrentPageCountsPartPagesAsWholeOnesAndIsAtLeastOne) {
    TestHome home;
    auto list = std::make_shared<RHOnceFetchResultsController>();
    EXPECT_EQ(list->pageSize(), 20u);
    EXPECT_TRUE(list->hasMore());
    EXPECT_EQ(list->section(), 0u);
    // With 20 rows to a page the division rounds up: 20 rows are one page, 21 are two and 41 are
    // three. No rows would give 0, which is raised to 1.
    const std::pair<size_t, uint32_t> cases[] = {{0, 1}, {20, 1}, {21, 2}, {41, 3}};
    for (const auto& [rows, page] : cases) {
        NQObjectArray held;
        for (size_t i = 0; i < rows; ++i) held.push_back(itemRow(std::to_string(i)));
        list->setOriginalData(held);
        EXPECT_EQ(list->currentPage(), page) << rows << " rows";
    }
}

TEST(RHFetchResultsControllerPagesTest, TheInMemoryListAnswersItsRowsAndFirstIndices) {
    TestHome home;
    auto list = std::make_shared<RHOnceFetchResultsController>();
    // The row "a" is held twice so that the lookup below has a choice: it must answer row 0, not
    // row 2.
    list->setOriginalData(olderRowsNamed({"a", "b", "a"}));
    EXPECT_EQ(list->objectAtIndexPath({5, 1}), itemRow("b")) << "the section is not looked at";
    // Row 3 is one past the end of three rows, and the answer is a null object, so callers have to
    // test for it.
    EXPECT_TRUE(list->objectAtIndexPath({0, 3}).isNull());
    EXPECT_EQ(list->indexPathForObject(itemRow("a")), (IndexPath{0, 0}));
    EXPECT_EQ(list->indexPathForObject(itemRow("z")), std::nullopt);
    EXPECT_EQ(list->fetchedResultsController(), nullptr);
}

class RHFetchResultsControllerTest : public OlderListServerTest {};

// The fetch itself knows only section 0. The list puts its own section into the paths it passes
// on, so the delegate sees both inserts in section 2.
TEST_F(RHFetchResultsControllerTest, TheStoredListForwardsTheFetchsInsertsInItsOwnSection) {
    auto list = std::make_shared<StoredUsersList>();
    list->setSection(2);
    list->setDelegate(delegate_);
    EXPECT_TRUE(list->fetchedObjects().empty());
    script({1, 2});
    const CallOutcome out = refresh(*list);
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(olderUserIds(list->fetchedObjects()), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "insert(0,2)", "insert(1,2)", "did"}));
    for (auto* sender : delegate_->senders()) EXPECT_EQ(sender, list.get());
    EXPECT_EQ(double_->service().requestsTo(kOlderUsersPath).back().param("page"), "1");
    // The lookup does not add the list's section: it answers section 0 although the events above
    // carried section 2.
    EXPECT_EQ(list->indexPathForObject(list->fetchedObjects()[1]), (IndexPath{0, 1}));
    // The count is the one from before the refresh, when the list was still empty, not the present
    // two rows.
    EXPECT_EQ(list->itemsCountBeforeUpdate(), 0u);
}

TEST_F(RHFetchResultsControllerTest, AMoveToTheSamePathNeverReachesTheDelegate) {
    auto list = std::make_shared<StoredUsersList>();
    list->setSection(1);
    list->setDelegate(delegate_);
    script({1, 2});
    refresh(*list);
    delegate_->clear();
    // The test talks to the fetch's delegate directly, which lets it send a move with equal old
    // and new paths without having to provoke one in the store.
    FetchedResultsController* frc = list->fetchedResultsController();
    ASSERT_NE(frc, nullptr);
    ASSERT_NE(frc->delegate(), nullptr) << "the list follows its fetch";
    // The refresh above must have brought rows, since the first one is taken here without a check.
    const auto object = frc->fetchedObjects()[0];
    frc->delegate()->controllerWillChangeContent(*frc);
    // Old and new path are both section 0, row 0, so this move changes nothing on screen and is
    // dropped. The will and did around it still go through.
    frc->delegate()->controllerDidChangeObject(*frc, object, IndexPath{0, 0}, FetchedResultsChangeType::Move,
                                               IndexPath{0, 0});
    frc->delegate()->controllerDidChangeObject(*frc, object, IndexPath{0, 0}, FetchedResultsChangeType::Update,
                                               IndexPath{0, 0});
    frc->delegate()->controllerDidChangeContent(*frc);
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "update(0,0)", "did"}))
        << "the old path is passed on as the fetch reported it";
    // Event 0 is "will", so event 1 is the update. Only its new path is moved into section 1,
    // which is why the brief above, printed from the old path, still says section 0.
    EXPECT_EQ(delegate_->events()[1].newIndexPath, (IndexPath{1, 0})) << "the new path carries the section";
}

TEST_F(RHFetchResultsControllerTest, HasMoreEndsWithALoadMoreThatAddedNothingAndComesBackWithARefresh) {
    // Both kinds of list go through the same steps and must agree. Each round has its own path and
    // its own range of ids, 101 and up or 201 and up, so rows and request counts of one round
    // cannot be mistaken for the other's.
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "stored");
        std::shared_ptr<RHFetchResultsController> list;
        if (inMemory) list = std::make_shared<AnsweredUsersList>();
        else list = std::make_shared<StoredUsersList>();
        const std::string path = std::string(kOlderUsersPath) + (inMemory ? "/m" : "/s");
        servePath(path);
        // The path belongs to the concrete types, not to the shared base pointer. The casts are
        // unchecked, so they must follow the same flag that chose the type above.
        if (inMemory) static_cast<AnsweredUsersList&>(*list).path = path;
        else static_cast<StoredUsersList&>(*list).path = path;
        const int64_t base = inMemory ? 100 : 200;
        script({base + 1, base + 2}, path);
        refresh(*list);
        // Two rows are far less than a page of 20, yet has-more stays YES: a short page does not
        // end the list, only a load-more without growth does.
        EXPECT_TRUE(list->hasMore());

        // A page that grows the list keeps has-more.
        script({base + 3}, path);
        CallOutcome grew = loadMore(*list);
        EXPECT_FALSE(grew.error);
        EXPECT_TRUE(list->hasMore());
        EXPECT_EQ(list->numberOfFetchedObjects(), 3u);
        // Two rows were held when this was asked, which counts as page 1, so the request went out
        // for page 2.
        EXPECT_EQ(double_->service().requestsTo(path).back().param("page"), "2");

        // A failed load-more hands over the error, keeps the rows and has-more.
        scriptAnswer(ServiceDouble::failure("30001", "page failed"), path);
        CallOutcome failed = loadMore(*list);
        ASSERT_TRUE(failed.error);
        EXPECT_TRUE(list->hasMore());
        EXPECT_EQ(list->numberOfFetchedObjects(), 3u);

        // A page of held rows adds nothing: has-more NO, then the next completes at once unsent.
        script({base + 3}, path);
        CallOutcome empty = loadMore(*list);
        EXPECT_FALSE(empty.error);
        EXPECT_FALSE(list->hasMore());
        // Counted after the empty load-more and compared again after the drain, so a request sent
        // late would be noticed too.
        const size_t sent = double_->service().requestsTo(path).size();
        CallOutcome immediate;
        // Called directly so that the completion count can be read straight after the call, with
        // no waiting in between.
        list->loadMoreWithCompletion(immediate.completion());
        EXPECT_EQ(immediate.calls, 1) << "completes at once";
        EXPECT_FALSE(immediate.error);
        drain(0.1);
        EXPECT_EQ(double_->service().requestsTo(path).size(), sent) << "nothing sent";

        // A refresh, even a failed one, makes has-more YES again.
        scriptAnswer(ServiceDouble::failure("30001", "page failed"), path);
        // Has-more is NO at this point, so the YES below can only come from the refresh, and its
        // failure shows that no new rows are needed for that.
        CallOutcome refreshed = refresh(*list);
        EXPECT_TRUE(refreshed.error);
        EXPECT_TRUE(list->hasMore());
    }
}

TEST_F(RHFetchResultsControllerTest, ARequestLeftUnsetFailsWithAppErrorSevenBeforeAnythingIsSent) {
    // The base in-memory list is used as it is, with no request of its own. It gets one row so
    // that the end of the test can tell "left alone" from "emptied".
    auto list = std::make_shared<RHOnceFetchResultsController>();
    list->setOriginalData(olderRowsNamed({"a"}));
    // Counts the requests to all paths, since a list without a request has no path to filter by.
    const size_t before = double_->service().requests().size();
    for (bool more : {false, true}) {
        CallOutcome out = more ? loadMore(*list) : refresh(*list);
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(AppError::isAppError(*out.error));
        EXPECT_EQ(out.error->code(), 7);
    }
    EXPECT_EQ(double_->service().requests().size(), before);
    EXPECT_EQ(list->originalData().size(), 1u) << "rows untouched";
}

TEST_F(RHFetchResultsControllerTest, AFailedFetchIsLoggedAndLeavesTheListWithoutRows) {
    // Names an entity the store does not have, so the fetch behind the list fails when the rows
    // are first asked for.
    struct BrokenFetchList : StoredUsersList {
        std::optional<FetchRequest> coredataFetchRequest() override { return FetchRequest("NoSuchEntity"); }
    };
    // Capturing has to start before the list is first read, because that read is what runs the
    // fetch and logs the failure.
    test::CapturedLog log;
    auto list = std::make_shared<BrokenFetchList>();
    EXPECT_TRUE(list->fetchedObjects().empty());
    EXPECT_TRUE(list->objectAtIndexPath({0, 0}).isNull());
    log.stop();
    const auto lines = log.lines(LogLevel::Error);
    // The list was read twice above but one line is expected, so the second read must not log the
    // failure again.
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(lines[0].rfind("Unresolved error ", 0), 0u) << lines[0];
}

TEST_F(RHFetchResultsControllerTest, AnInMemoryRefreshReplacesTheRowsInOneBatch) {
    auto list = std::make_shared<AnsweredUsersList>();
    list->setDelegate(delegate_);
    script({1, 2, 3, 4, 5});
    refresh(*list);
    delegate_->clear();
    // Five rows give way to three. The deletes use the old numbering, rows 0 to 4, and the inserts
    // the new one, rows 0 to 2, all between a single will and did, so a screen applies them as one
    // change.
    script({7, 8, 9});
    refresh(*list);
    EXPECT_EQ(olderUserIds(list->fetchedObjects()), (std::vector<int64_t>{7, 8, 9}));
    EXPECT_EQ(delegate_->briefs(),
              (std::vector<std::string>{"will", "delete(0,0)", "delete(1,0)", "delete(2,0)", "delete(3,0)",
                                        "delete(4,0)", "insert(0,0)", "insert(1,0)", "insert(2,0)", "did"}));
    // The rows of the latest answer can still be read here after the batch is over.
    EXPECT_EQ(olderUserIds(list->neewData()), (std::vector<int64_t>{7, 8, 9}));

    // An answer without an array at the key path brings no rows: the refresh empties the list.
    scriptAnswer(answerOf(pageWithoutContentBody()));
    CallOutcome out = refresh(*list);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(list->fetchedObjects().empty());
}

TEST_F(RHFetchResultsControllerTest, AnInMemoryLoadMoreAppendsOnlyRowsNotHeldAndAnAllHeldPageEndsTheList) {
    auto list = std::make_shared<AnsweredUsersList>();
    list->setDelegate(delegate_);
    script({1, 2});
    refresh(*list);
    delegate_->clear();
    // User 2 is already held and is skipped, so user 3 goes in directly after the two old rows, at
    // row 2, and is the only insert.
    script({2, 3});
    loadMore(*list);
    EXPECT_EQ(olderUserIds(list->fetchedObjects()), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "insert(2,0)", "did"}));
    EXPECT_TRUE(list->hasMore());

    delegate_->clear();
    // Users 1 and 3 are both held, so the count stays at three, which ends has-more. The delegate
    // still gets will and did with nothing between them and must cope with that.
    script({1, 3});
    loadMore(*list);
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "did"})) << "an empty batch";
    EXPECT_FALSE(list->hasMore());

    // The base duplicate test counts every row as held.
    auto plain = std::make_shared<RHOnceFetchResultsController>();
    // A list that keeps this answer would add nothing on a load-more, so a subclass that pages
    // needs a duplicate test of its own.
    EXPECT_TRUE(plain->itemAlreadExsited(itemRow("new")));
}

TEST_F(RHFetchResultsControllerTest, DeletingRemovesExactlyTheNamedRowAndCopiesPassChangesToTheirSource) {
    auto list = std::make_shared<RHOnceFetchResultsController>();
    list->setDelegate(delegate_);
    const NQObject a = itemRow("A"), b = itemRow("B");
    // A is held twice to show that deletion takes the first match, row 0, and not every equal row.
    list->setOriginalData({a, a, b});
    // The recorder's mirror takes over the three rows already held, so that it starts level with
    // the list before the delete is reported.
    delegate_->syncMirror(*list);
    list->deleteObject(a);
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "delete(0,0)", "did"}));
    EXPECT_EQ(list->originalData(), (NQObjectArray{a, b})) << "the second copy of A stays";
    delegate_->clear();
    list->deleteObject(itemRow("Z"));
    EXPECT_TRUE(delegate_->events().empty()) << "a row not held sends nothing";

    // The synced copy.
    auto source = std::make_shared<AnsweredUsersList>();
    auto sourceScreen = std::make_shared<OlderRecordingDelegate>();
    source->setDelegate(sourceScreen);
    script({1, 2, 3});
    refresh(*source);
    // The copy starts with the source's rows and keeps the source as its sync delegate. From then
    // on changes run one way: what happens to the copy is repeated on the source.
    auto image = RHOnceFetchResultsController::imageFetchResultsController(source);
    ASSERT_TRUE(std::dynamic_pointer_cast<AnsweredUsersList>(image)) << "a copy is of the same kind";
    EXPECT_EQ(image->syncDelegate(), source);
    EXPECT_EQ(olderUserIds(image->fetchedObjects()), (std::vector<int64_t>{1, 2, 3}));
    auto imageScreen = std::make_shared<OlderRecordingDelegate>();
    image->setDelegate(imageScreen);
    imageScreen->syncMirror(*image);
    sourceScreen->clear();

    // The source is not asked anything here, yet its own screen gets a full batch: three deletes
    // for users 1 to 3, then two inserts for users 4 and 5.
    script({4, 5});
    refresh(*image);
    EXPECT_EQ(olderUserIds(image->fetchedObjects()), (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(olderUserIds(source->fetchedObjects()), (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(sourceScreen->briefs(), (std::vector<std::string>{"will", "delete(0,0)", "delete(1,0)", "delete(2,0)",
                                                                "insert(0,0)", "insert(1,0)", "did"}));

    script({6});
    loadMore(*image);
    EXPECT_EQ(olderUserIds(source->fetchedObjects()), (std::vector<int64_t>{4, 5, 6}));

    // Takes user 4 out of the copy, and the source loses the same row.
    image->deleteObject(image->fetchedObjects()[0]);
    EXPECT_EQ(olderUserIds(source->fetchedObjects()), (std::vector<int64_t>{5, 6}));

    // Changes through the source stay there.
    imageScreen->clear();
    // User 5 leaves the source only. The copy still holds users 5 and 6 and its screen hears
    // nothing, so from here the two lists differ.
    source->deleteObject(source->fetchedObjects()[0]);
    EXPECT_EQ(olderUserIds(image->fetchedObjects()), (std::vector<int64_t>{5, 6}));
    EXPECT_TRUE(imageScreen->events().empty());
    // Read last so that it covers every batch both recorders have seen since they were attached.
    EXPECT_EQ(sourceScreen->problemText(), "");
    EXPECT_EQ(imageScreen->problemText(), "");
}

}  // namespace
}  // namespace rh::test

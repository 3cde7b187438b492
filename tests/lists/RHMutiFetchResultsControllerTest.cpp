// The older multi-section list, the list of shipped songs, the wrapper that shows a newer list
// through the older interface, and the two-section inbox made of wrappers.
#include <gtest/gtest.h>

#include "OlderListsTestSupport.h"
#include "common/AppError.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "lists/RHMutiFetchResultsController.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "lists/RHOMultiInboxFetchResultsController.h"
#include "lists/RHPlistFetchResultsController.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"

namespace rh::test {
namespace {

// Checks the lists that are built from other lists, and the list of shipped songs. The
// multi-section list gives each child a section, passes a refresh to all of them and a load-more
// to the last one, and reports their events under its own name. The wrapper does the same for a
// single newer list, and the inbox combines both: a multi-section list whose two children are
// wrappers. The song list asks no server; it fills itself from the local store when it is created.
// As children and sections are tied by position, the order in which children are handed over
// matters throughout.
constexpr const char* kFirstChildPath = "rest/v2/older/first";
constexpr const char* kSecondChildPath = "rest/v2/older/second";

// Two in-memory children under one parent. Each child has a path of its own, so a test can let one
// succeed and the other fail, and can count their requests apart.
class RHMutiFetchResultsControllerTest : public OlderListServerTest {
protected:
    void SetUp() override {
        // Comes first because the delegate used further down belongs to the base fixture.
        OlderListServerTest::SetUp();
        servePath(kFirstChildPath);
        servePath(kSecondChildPath);
        first_ = std::make_shared<AnsweredUsersList>();
        first_->path = kFirstChildPath;
        second_ = std::make_shared<AnsweredUsersList>();
        second_->path = kSecondChildPath;
        list_ = std::make_shared<RHMutiFetchResultsController>();
        // The position in the array becomes the section: the first child is section 0, the second
        // section 1. Handing the array over also makes this list the children's parent.
        list_->setFetchResultsControllerArray({first_, second_});
        list_->setDelegate(delegate_);
    }

    std::shared_ptr<AnsweredUsersList> first_, second_;
    std::shared_ptr<RHMutiFetchResultsController> list_;
};

TEST_F(RHMutiFetchResultsControllerTest, ARefreshCompletesOnceAfterTheLastChildWithTheFirstErrorInSectionOrder) {
    script({1, 2}, kFirstChildPath);
    // Only the second child fails. The parent still completes once and hands over that error,
    // while section 0 keeps the rows its own child received, so an error does not mean that
    // nothing was loaded.
    scriptAnswer(ServiceDouble::failure("30001", "second failed"), kSecondChildPath);
    CallOutcome failed = refresh(*list_);
    EXPECT_EQ(failed.calls, 1);
    ASSERT_TRUE(failed.error) << "a failed first load is seen as failed";
    EXPECT_EQ(olderUserIds(list_->fetchedObjectsInSection(0)), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(list_->fetchedObjectsInSection(1).empty());

    delegate_->clear();
    script({1}, kFirstChildPath);
    script({5, 6}, kSecondChildPath);
    CallOutcome ok = refresh(*list_);
    EXPECT_EQ(ok.calls, 1);
    EXPECT_FALSE(ok.error);
    // The plain question answers for section 0 alone. All rows come from the next call, which
    // joins the children in section order: 1, then 5 and 6.
    EXPECT_EQ(olderUserIds(list_->fetchedObjects()), (std::vector<int64_t>{1})) << "the first child's rows";
    EXPECT_EQ(olderUserIds(list_->fetchedAllObjects()), (std::vector<int64_t>{1, 5, 6}));
    EXPECT_EQ(list_->fetchedObjectsSection(), 2);
    // What the screens count with: each section's own rows, none past the children.
    EXPECT_EQ(list_->fetchedObjectsCount(), 1u);
    EXPECT_EQ(list_->numberOfFetchedObjects(), 3u);
    struct SectionCount {
        int32_t section;
        size_t rows;
    };
    // Section 2 is one past the last child and -1 lies before the first. Both must count 0 rather
    // than fail, and the count has to match the rows answered for the same section.
    for (const SectionCount c : {SectionCount{0, 1}, SectionCount{1, 2}, SectionCount{2, 0}, SectionCount{-1, 0}}) {
        EXPECT_EQ(list_->fetchedObjectsCountInSection(c.section), c.rows) << "section " << c.section;
        EXPECT_EQ(list_->fetchedObjectsCountInSection(c.section), list_->fetchedObjectsInSection(c.section).size());
    }
    for (auto* sender : delegate_->senders()) EXPECT_EQ(sender, list_.get()) << "children name their parent";
    const auto briefs = delegate_->briefs();
    // User 6 is row 1 of section 1. The brief is searched for rather than compared at a fixed
    // place, so the test does not depend on the order in which the children finish.
    EXPECT_NE(std::find(briefs.begin(), briefs.end(), "insert(1,1)"), briefs.end());
    EXPECT_EQ(second_->section(), 1u);
    EXPECT_EQ(second_->fatherFRC(), list_);

    const NQObject six = second_->fetchedObjects()[1];
    // The parent asks its children and answers with the section of the one that holds the row, so
    // the path can be handed straight back to objectAtIndexPath.
    EXPECT_EQ(list_->indexPathForObject(six), (IndexPath{1, 1}));
    EXPECT_EQ(list_->objectAtIndexPath({1, 1}), six);
    EXPECT_EQ(list_->indexPathForObject(itemRow("absent")), std::nullopt);
}

TEST_F(RHMutiFetchResultsControllerTest, ALoadMoreAsksOnlyTheLastChildAndEndsWhenItBringsNothing) {
    script({1}, kFirstChildPath);
    script({5}, kSecondChildPath);
    refresh(*list_);
    // Taken after the refresh, which does ask the first child. The comparison at the end then
    // shows that none of the load-mores did.
    const size_t firstAsked = requestsTo(kFirstChildPath);

    script({6}, kSecondChildPath);
    loadMore(*list_);
    EXPECT_EQ(olderUserIds(second_->fetchedObjects()), (std::vector<int64_t>{5, 6}));
    EXPECT_TRUE(list_->hasMore());
    // The last child held only user 5 before this page and holds two rows now. That growth is what
    // keeps has-more at YES.
    EXPECT_EQ(list_->itemsCountBeforeUpdateInLastFRC(), 1u);

    // A failed page hands its error on and keeps paging possible.
    scriptAnswer(ServiceDouble::failure("30001", "page failed"), kSecondChildPath);
    CallOutcome failed = loadMore(*list_);
    EXPECT_TRUE(failed.error);
    EXPECT_TRUE(list_->hasMore());

    // User 6 is already held, so the page succeeds without adding a row, and that ends paging for
    // the whole list.
    script({6}, kSecondChildPath);
    CallOutcome nothing = loadMore(*list_);
    EXPECT_FALSE(nothing.error);
    EXPECT_FALSE(list_->hasMore());
    const size_t secondAsked = requestsTo(kSecondChildPath);
    CallOutcome immediate;
    // Has-more is NO now, so the completion runs before the call returns and nothing is sent, as
    // the count after the drain confirms.
    list_->loadMoreWithCompletion(immediate.completion());
    EXPECT_EQ(immediate.calls, 1);
    drain(0.1);
    EXPECT_EQ(requestsTo(kSecondChildPath), secondAsked);
    EXPECT_EQ(requestsTo(kFirstChildPath), firstAsked) << "the first child is never paged";
}

class RHDefaultMusicFetchResultsControllerTest : public OlderListServerTest {};

TEST_F(RHDefaultMusicFetchResultsControllerTest, TheShippedSongsGetTheirRowsOnceAndTheNamedOnesLead) {
    // A row that exists without a file name gets one; a row with one is left alone.
    auto context = AppContext::localContext();
    // Both rows must be saved before the list is created, because creation is when the songs are
    // matched with stored rows. Number 12 has no file name and should get one; number 13 has its
    // own and should keep it.
    auto bare = *Track::insertInManagedObjectContext(*context);
    bare->setTrackID(std::string("RHPredefined_12"));
    auto kept = *Track::insertInManagedObjectContext(*context);
    kept->setTrackID(std::string("RHPredefined_13"));
    kept->setFileURL(std::string("mine.m4a"));
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());

    auto list = RHPlistFetchResultsController::create<RHDefaultMusicFetchResultsController>();
    std::vector<std::string> ids, titles;
    for (const NQObject& row : list->fetchedObjects()) {
        auto track = row.mapped().as<Track>();
        ASSERT_TRUE(track);
        ids.push_back(track->trackID().value_or(""));
        titles.push_back(track->title().value_or(""));
    }
    // The songs are numbered 11 to 23, which makes thirteen.
    ASSERT_EQ(ids.size(), 13u);
    EXPECT_EQ(titles[0], "you are beautiful");
    // The highest number comes first, so the order of the list is not the order of the numbers.
    EXPECT_EQ(ids[0], "RHPredefined_23");
    // A sorted copy, since the binary search needs order while the ids keep the order of the list.
    // Sorting as text works because all the numbers have two digits.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (int n = 11; n <= 23; ++n) {
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), "RHPredefined_" + std::to_string(n))) << n;
    }
    // These are still the objects inserted above, so the list filled in the existing row instead
    // of adding a second one for the same song.
    EXPECT_EQ(bare->fileURL(), std::optional<std::string>("m15_inspiration.m4a"));
    EXPECT_EQ(kept->fileURL(), std::optional<std::string>("mine.m4a"));
    // Number 11 had no row before, so it shows what a newly made row is given.
    auto shipped = context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackID", "RHPredefined_11")));
    ASSERT_TRUE(shipped.ok() && *shipped);
    auto first = std::dynamic_pointer_cast<Track>(*shipped);
    EXPECT_EQ(first->trackSource(), std::optional<std::string>("em"));
    EXPECT_EQ(first->artist(), std::optional<std::string>("default music"));

    // Counted after the first list has added its rows. A second list has to find all of them by
    // their ids, so the number must not change.
    auto count = context->countForFetchRequest(FetchRequest(Track::kEntityName));
    ASSERT_TRUE(count.ok());
    auto again = RHPlistFetchResultsController::create<RHDefaultMusicFetchResultsController>();
    EXPECT_EQ(again->fetchedObjects().size(), 13u);
    EXPECT_EQ(*context->countForFetchRequest(FetchRequest(Track::kEntityName)), *count) << "no new rows";
    EXPECT_EQ(again->indexPathForObject(again->fetchedObjects()[4]), (IndexPath{0, 4}));

    // The list is filled once: refreshing it fails before sending and keeps the rows.
    CallOutcome out = refresh(*again);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), 7);
    EXPECT_EQ(again->fetchedObjects().size(), 13u);
}

class RHFutureWrapperFetchResultsControllerTest : public OlderListServerTest {};

TEST_F(RHFutureWrapperFetchResultsControllerTest, TheWrapperShowsTheNewerListInItsSectionAndDropsReloads) {
    auto newer = std::make_shared<ScriptedArrayList>();
    auto wrapper = RHFutureWrapperFetchResultsController::create(newer);
    // Asking changes the answer: the first call says YES whatever the wrapped list holds, later
    // calls pass on its own answer. The two lines cannot be swapped, and one more call before them
    // would break the first.
    EXPECT_TRUE(wrapper->hasMore()) << "the first question";
    EXPECT_FALSE(wrapper->hasMore()) << "then the wrapped list's answer";
    // Set before the refresh so that the inserts below already carry section 1, although the newer
    // list knows nothing of that section.
    wrapper->setSection(1);
    wrapper->setDelegate(delegate_);

    newer->nextRefresh = NQObjectArray{itemRow("a"), itemRow("b")};
    CallOutcome out = refresh(*wrapper);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "insert(0,1)", "insert(1,1)", "did"}));
    // The newer list is the real origin of these events, but the older screen must see the wrapper
    // as sender, since that is the list it knows.
    for (auto* sender : delegate_->senders()) EXPECT_EQ(sender, wrapper.get());
    EXPECT_EQ(wrapper->fetchedObjects(), (NQObjectArray{itemRow("a"), itemRow("b")}));
    EXPECT_EQ(wrapper->fetchedObjectsInSection(1), wrapper->fetchedObjects());
    EXPECT_EQ(wrapper->indexPathForObject(itemRow("b")), (IndexPath{1, 1}));
    EXPECT_EQ(wrapper->objectAtIndexPath({1, 0}), itemRow("a"));
    EXPECT_EQ(wrapper->fetchedObjectsSection(), 1);

    delegate_->clear();
    // The deletion goes to the newer list and returns as its event. Row 0 of section 1 is printed
    // as "delete(0,1)".
    wrapper->deleteObject(itemRow("a"));
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "delete(0,1)", "did"}));

    delegate_->clear();
    // With this set the newer list asks for a reload instead of reporting single rows. The wrapper
    // drops that request, so its rows change to "c" while the delegate hears nothing.
    newer->setSkipDataDiffChange(true);
    newer->nextRefresh = NQObjectArray{itemRow("c")};
    refresh(*wrapper);
    EXPECT_TRUE(delegate_->events().empty()) << "a reload request does not reach the older screen";
    EXPECT_EQ(wrapper->fetchedObjects(), (NQObjectArray{itemRow("c")}));
    // Setting the flag on the wrapper has no effect; the wrapped list's answer still counts.
    wrapper->setHasMore(true);
    EXPECT_FALSE(wrapper->hasMore());
}

TEST_F(RHFutureWrapperFetchResultsControllerTest, TheMultiSectionInboxWrapsTheSummaryAndTheChosenInboxList) {
    auto plain = RHOMultiInboxFetchResultsController::create(false);
    ASSERT_EQ(plain->fetchResultsControllerArray().size(), 2u);
    // The order is fixed: the summary is section 0 and the inbox section 1. Both casts must
    // succeed, since the checks below look through the wrappers at the lists inside.
    auto summary = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(plain->fetchResultsControllerArray()[0]);
    auto inbox = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(plain->fetchResultsControllerArray()[1]);
    ASSERT_TRUE(summary && inbox);
    EXPECT_TRUE(std::dynamic_pointer_cast<NQOneSectionArrayBasedFetchedResultsController>(summary->frc()))
        << "an empty array list until a summary list is installed";
    EXPECT_TRUE(summary->fetchedObjects().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<RHOInboxFetchedResultsController>(inbox->frc()));
    // The cast above alone would not rule out the priority list, so this one makes sure that the
    // plain kind was chosen.
    EXPECT_FALSE(std::dynamic_pointer_cast<RHOInboxPriorityFetchedResultsController>(inbox->frc()));
    EXPECT_EQ(inbox->section(), 1u);
    EXPECT_FALSE(plain->priority());

    auto installed = std::make_shared<ScriptedArrayList>();
    // The factory is set on the class, not on one list, so it would also reach lists made by later
    // tests. It is therefore reset as soon as the priority list exists, which by then already
    // holds the summary it was given.
    RHOMultiInboxFetchResultsController::setSummaryListFactory([installed] { return installed; });
    auto priority = RHOMultiInboxFetchResultsController::create(true);
    RHOMultiInboxFetchResultsController::resetForTesting();
    EXPECT_TRUE(priority->priority());
    auto prioritySummary =
        std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(priority->fetchResultsControllerArray()[0]);
    auto priorityInbox =
        std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(priority->fetchResultsControllerArray()[1]);
    // The wrapper holds the very object the factory returned, not a copy of it.
    EXPECT_EQ(prioritySummary->frc(), installed);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHOInboxPriorityFetchedResultsController>(priorityInbox->frc()));
}

}  // namespace
}  // namespace rh::test

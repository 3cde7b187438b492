// The klippet detail fetcher on the virtual clock: re-ranking from a list double, the task rules,
// the picking gates and the spacing of low-importance batches, the memory warning, the timer
// (common modes, replaced on becoming active, stopped with its fetcher) and the detail cache.
#include "content/RHKlippetDetailFetcher.h"

#include <gtest/gtest.h>

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// The test owns both vectors and can change them between calls. fetchedObjects() returns a
// reference to rows, so the fetcher sees an edit the next time it asks.
class ListDouble final : public RHKlippetDetailList {
public:
    std::vector<IndexPath> indexPathsForVisibleRows() const override { return visible; }
    const std::vector<std::shared_ptr<Klippet>>& fetchedObjects() const override { return rows; }
    std::vector<IndexPath> visible;
    std::vector<std::shared_ptr<Klippet>> rows;
};

class RHKlippetDetailFetcherTest : public TestHomeTest {
protected:
    // The shared state is reset before make(), so the fetcher does not start on tasks or objects
    // from an earlier test.
    void SetUp() override {
        RHCoreDataManager::resetForTesting();
        RHKlippetDetailFetcher::resetForTesting();
        fetcher_ = RHKlippetDetailFetcher::make();
        list_ = std::make_shared<ListDouble>();
    }
    // The fetcher goes first, which ends its timer and its observers before the data store is
    // reset.
    void TearDown() override {
        fetcher_.reset();
        RHKlippetDetailFetcher::resetForTesting();
        RHCoreDataManager::resetForTesting();
    }

    // Rows with ids 1..count; the rows in `withTrack` have their song.
    void fillList(int count, const std::vector<int>& withTrack = {}) {
        auto context = AppContext::remoteContext();
        list_->rows.clear();
        for (int id = 1; id <= count; ++id) {
            auto k = Klippet::insertInManagedObjectContext(*context);
            ASSERT_TRUE(k.ok());
            (*k)->setKlippetID(id);
            if (std::find(withTrack.begin(), withTrack.end(), id) != withTrack.end()) {
                auto t = Track::insertInManagedObjectContext(*context);
                ASSERT_TRUE(t.ok());
                (*k)->setSong(*t);
            }
            list_->rows.push_back(*k);
        }
    }
    // -1 means there is no task, which cannot be mistaken for the importances 0 to 3 used in these
    // tests.
    int importanceOf(int64_t id) {
        auto* task = fetcher_->taskForID(id);
        return task ? task->importance : -1;
    }
    static std::vector<int64_t> ids(const std::vector<RHKlippetDetailUpdateMetadata>& batch) {
        std::vector<int64_t> out;
        for (const auto& t : batch) out.push_back(t.klippetID);
        return out;
    }

    std::shared_ptr<RHKlippetDetailFetcher> fetcher_;
    std::shared_ptr<ListDouble> list_;
};

TEST_F(RHKlippetDetailFetcherTest, RowDistanceAndTrackSetTheImportance) {
    fillList(12, {6, 8});
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, IndexPath{0, 0});
    struct Case {
        int64_t id;  // row = id - 1
        int importance;
    };
    // Within 7 rows of the configured row, a klippet without its track gets 0 and one with it gets
    // 1. From 8 rows on it gets 2, even without a track, as ids 9, 10 and 12 show.
    const Case cases[] = {
        {1, 0},   // the configured row, no track
        {6, 1},   // 5 rows away, with its track
        {5, 0},   // 4 rows away, without
        {8, 1},   // 7 rows away: still near
        {9, 2},   // 8 rows away
        {10, 2},  // 9 rows away
        {12, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(importanceOf(c.id), c.importance) << "klippet " << c.id;

    // Moving away never makes a task less urgent.
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, IndexPath{0, 11});
    // Klippet 1 is now 11 rows away, which would rank it 2, yet it keeps its 0. Klippet 12 is the
    // configured row and rises from 2 to 0.
    EXPECT_EQ(importanceOf(1), 0);
    EXPECT_EQ(importanceOf(6), 1);
    EXPECT_EQ(importanceOf(12), 0);
}

TEST_F(RHKlippetDetailFetcherTest, ReRankingSeesRowsThatGainedTheirTrackAfterAChangeSet) {
    fillList(12);
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, IndexPath{0, 0});
    EXPECT_EQ(importanceOf(10), 2);
    auto track = Track::insertInManagedObjectContext(*AppContext::remoteContext());
    ASSERT_TRUE(track.ok());
    list_->rows[9]->setSong(*track);  // klippet 10 gets its track
    fetcher_->klippetTableViewControllerContentDidChange(list_);
    // Row 9 is now 4 rows from the configured one. The result must be 1; a 0 would mean the
    // fetcher still took the row to have no track.
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, IndexPath{0, 5});
    EXPECT_EQ(importanceOf(10), 1);
}

TEST_F(RHKlippetDetailFetcherTest, TaskRulesForUpdatingTasksBadIdsAndEmptyInput) {
    fetcher_->addTaskWithKlippetID(7, 2);
    auto* task = fetcher_->taskForID(7);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->klippetLastUpdatedAt, RHKlippetDetailFetcher::kDistantPast);
    // Copied because task points at the live entry, whose time stamp may change with later calls.
    const double added = task->taskLastUpdatedAt;
    task->isUpdating = true;
    // Moves the clock so that a time stamp rewritten by the next call would differ from the copy.
    RunLoop::main().advance(5);
    fetcher_->addTaskWithKlippetID(7, 0);
    EXPECT_EQ(task->importance, 2);
    EXPECT_EQ(task->taskLastUpdatedAt, added);
    EXPECT_TRUE(fetcher_->pickTasks().empty());  // an updating task is never picked

    task->isUpdating = false;
    // With the flag cleared, the same kind of call takes effect: importance falls from 2 to 1 and
    // the stamp becomes the current time, 5 seconds after the first.
    fetcher_->addTaskWithKlippetID(7, 1);
    EXPECT_EQ(task->importance, 1);
    EXPECT_EQ(task->taskLastUpdatedAt, added + 5);

    for (int64_t bad : {int64_t(0), int64_t(-1), INT64_MIN}) fetcher_->addTaskWithKlippetID(bad, 0);
    fillList(3);
    // Rows 1 and 2 get unusable ids, so of the three rows only klippet 1 can become a task.
    list_->rows[1]->setKlippetID(0);
    list_->rows[2]->setKlippetID(-4);
    // Without an index path nothing is ranked, and klippet 7 from above stays the only task.
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, std::nullopt);
    EXPECT_EQ(fetcher_->data().size(), 1u);
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, IndexPath{0, 0});
    EXPECT_EQ(fetcher_->data().size(), 2u);  // only klippet 1 joined
    EXPECT_EQ(importanceOf(1), 0);
    list_->rows.clear();
    fetcher_->klippetTableViewControllerMoveToIndexPath(list_, IndexPath{0, 0});
    EXPECT_EQ(fetcher_->data().size(), 2u);
}

TEST_F(RHKlippetDetailFetcherTest, AgeGatesAndBatchOrder) {
    fetcher_->addTaskWithKlippetID(1, 1);
    fetcher_->addTaskWithKlippetID(2, 2);
    fetcher_->addTaskWithKlippetID(3, 3);
    fetcher_->taskForID(1)->klippetLastUpdatedAt = RunLoop::main().now();
    // A stamp 300 seconds ahead delays klippet 2, so the 300 second gate of importance 1 and the
    // 600 second gate of importance 2 can be checked separately on one clock.
    fetcher_->taskForID(2)->klippetLastUpdatedAt = RunLoop::main().now() + 300;
    struct Step {
        double advance;
        std::vector<int64_t> picked;
    };
    // Each advance adds to the ones before. The steps land at 299, 300, 898, 899 and 900 seconds,
    // and klippet 2 is 300 seconds younger at each.
    const Step steps[] = {
        {299, {}},   // 1 is 299 s old
        {1, {1}},    // 300 s
        {598, {1}},   // 2 is 598 s old
        {1, {1}},     // 599 s: still not due
        {1, {1, 2}},  // 600 s; 3 is parked for ever
    };
    for (const Step& s : steps) {
        RunLoop::main().advance(s.advance);
        EXPECT_EQ(ids(fetcher_->pickTasks()), s.picked) << "at " << RunLoop::main().now();
    }

    // At most 20, most urgent first, each bucket newest first.
    for (int64_t id = 100; id < 130; ++id) {
        RunLoop::main().advance(1);
        fetcher_->addTaskWithKlippetID(id, 0);
    }
    auto batch = fetcher_->pickTasks();
    ASSERT_EQ(batch.size(), RHKlippetDetailFetcher::kBatchLimit);
    EXPECT_EQ(batch.front().klippetID, 129);
    EXPECT_EQ(batch.back().klippetID, 110);
    // A new task of importance 1 counts as never refreshed: picked at once.
    fetcher_->addTaskWithKlippetID(200, 1);
    auto withNew = ids(fetcher_->pickTasks());
    EXPECT_EQ(std::count(withNew.begin(), withNew.end(), 200), 0);  // the 20 urgent ones fill it
    // Updating tasks are skipped, which frees the batch. Klippet 200 then leads klippet 1, which
    // has the same importance but an older stamp.
    for (int64_t id = 100; id < 130; ++id) fetcher_->taskForID(id)->isUpdating = true;
    EXPECT_EQ(ids(fetcher_->pickTasks()).front(), 200);
}

TEST_F(RHKlippetDetailFetcherTest, LowImportanceBatchesWaitLongerEachTime) {
    fetcher_->addTaskWithKlippetID(5, 2);
    std::string answers;
    // The clock stands still here, so the spacing is counted in calls to pickTasks(), not in
    // seconds.
    for (int pick = 0; pick < 36; ++pick) answers += fetcher_->pickTasks().empty() ? "." : "B";
    // Two batches go out at once, then one after 10 empty picks and one after 20 more. The last
    // two dots begin the next pause: 2 + 10 + 1 + 20 + 1 + 2 makes 36 picks.
    EXPECT_EQ(answers, "BB" + std::string(10, '.') + "B" + std::string(20, '.') + "B" + "..");

    // Urgent work resets the spacing.
    fetcher_->addTaskWithKlippetID(6, 0);
    // The urgent klippet 6 leads, and the low-importance klippet 5 rides along in the same batch
    // even though a pause was running.
    EXPECT_EQ(ids(fetcher_->pickTasks()), (std::vector<int64_t>{6, 5}));
    EXPECT_EQ(fetcher_->lowImportanceContinousSendCount(), 0u);
    // Takes klippet 6 out of the running, so the next picks hold only low-importance work and
    // start the pattern again with two immediate batches.
    fetcher_->taskForID(6)->isUpdating = true;
    EXPECT_FALSE(fetcher_->pickTasks().empty());
    EXPECT_FALSE(fetcher_->pickTasks().empty());
    EXPECT_TRUE(fetcher_->pickTasks().empty());
}

TEST_F(RHKlippetDetailFetcherTest, MemoryWarningDropsParkedTasksThatAreNotUpdating) {
    // Klippet 1 is parked and idle, 2 is parked but updating, and 3 is idle but not parked. Only
    // the first meets both conditions for being dropped.
    fetcher_->addTaskWithKlippetID(1, 3);
    fetcher_->addTaskWithKlippetID(2, 3);
    fetcher_->addTaskWithKlippetID(3, 2);
    fetcher_->taskForID(2)->isUpdating = true;
    NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
    EXPECT_EQ(fetcher_->taskForID(1), nullptr);
    EXPECT_NE(fetcher_->taskForID(2), nullptr);
    EXPECT_NE(fetcher_->taskForID(3), nullptr);
}

TEST_F(RHKlippetDetailFetcherTest, TimerFiresInCommonModesIsReplacedAndStopsWithItsFetcher) {
    RunLoop::main().advance(2.0);
    // Four fetches in 2 seconds means one every half second; the later counts in this test rest on
    // that interval.
    EXPECT_EQ(fetcher_->fetchCount(), 4u);
    RunLoop::main().setMode(RunLoopMode::Tracking);  // a list is being scrolled
    RunLoop::main().advance(1.0);
    EXPECT_EQ(fetcher_->fetchCount(), 6u);
    RunLoop::main().setMode(RunLoopMode::Default);

    // Holding the old timer keeps it readable after the fetcher has replaced it.
    auto old = fetcher_->timer();
    // Stops halfway between two firings, so the old and the new timer would fire at different
    // moments.
    RunLoop::main().advance(0.25);
    NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    EXPECT_NE(fetcher_->timer(), old);
    EXPECT_FALSE(old->isValid());
    RunLoop::main().advance(0.375);  // the old timer would have fired at +0.25
    EXPECT_EQ(fetcher_->fetchCount(), 6u);
    // Completes 0.375 + 0.125 = 0.5 seconds since the app became active, the first firing of the
    // new timer.
    RunLoop::main().advance(0.125);
    EXPECT_EQ(fetcher_->fetchCount(), 7u);

    std::shared_ptr<Timer> timer = fetcher_->timer();
    fetcher_.reset();
    RunLoop::main().advance(1.0);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kApplicationDidBecomeActiveNotification), 0u);
}

TEST_F(RHKlippetDetailFetcherTest, ListHooksAndTheSharedFetcher) {
    fillList(4);
    fetcher_->klippetTableViewControllerWillAppear(list_);
    EXPECT_EQ(fetcher_->currentKlippetsTableViewController(), list_);
    fetcher_->klippetTableViewControllerWillDisappear(list_);  // no visible row
    EXPECT_TRUE(fetcher_->data().empty());
    // Rows 2 and 3 hold klippets 3 and 4, but only klippet 3 is given a task. Disappearing raises
    // that task to 0 and creates none for klippet 4, so the size stays 1.
    list_->visible = {IndexPath{0, 2}, IndexPath{0, 3}};
    fetcher_->addTaskWithKlippetID(3, 2);
    fetcher_->klippetTableViewControllerWillDisappear(list_);
    EXPECT_EQ(fetcher_->data().size(), 1u);
    EXPECT_EQ(importanceOf(3), 0);
    list_->visible = {IndexPath{0, 9}};  // past the rows: nothing
    fetcher_->klippetTableViewControllerWillDisappear(list_);
    fetcher_->klippetTableViewControllerContentDidChange(list_);
    EXPECT_EQ(fetcher_->data().size(), 1u);
    list_.reset();
    EXPECT_EQ(fetcher_->currentKlippetsTableViewController(), nullptr);  // held weakly

    EXPECT_EQ(RHKlippetDetailFetcher::sharedInstance(), RHKlippetDetailFetcher::sharedInstance());
}

TEST_F(RHKlippetDetailFetcherTest, DetailCacheKeysByAUsableKlippetId) {
    struct Case {
        const char* name;
        Value detail;
        std::optional<int64_t> storedUnder;
    };
    const Case cases[] = {
        {"number", Value{{"klippetId", 7}, {"caption", "a"}}, 7},
        {"decimal text", Value{{"klippetId", "8"}, {"caption", "b"}}, 8},
        {"whole double", Value{{"klippetId", 9.0}}, 9},
        {"no id", Value{{"caption", "c"}}, std::nullopt},
        {"null id", Value{{"klippetId", Value()}}, std::nullopt},
        {"text that is no number", Value{{"klippetId", "8x"}}, std::nullopt},
        {"fraction", Value{{"klippetId", 9.5}}, std::nullopt},
        {"not a dictionary", Value("klippetId"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fetcher for each case keeps a detail stored by an earlier one from being found.
        auto fresh = RHKlippetDetailFetcher::make();
        fresh->setKlippetDetail(c.detail);
        // Id 0 is asked for as well, to catch an unusable id that was stored as zero. Asking for 8
        // likewise catches "8x" being read only as far as its digit.
        for (int64_t id : {7, 8, 9, 0}) {
            auto got = fresh->klippetDetailForID(id);
            // The detail comes back as it was given, so an id sent as text is still text in the
            // stored value.
            if (c.storedUnder && *c.storedUnder == id) { EXPECT_EQ(got, c.detail); }
            else EXPECT_EQ(got, std::nullopt) << id;
        }
    }
}

}  // namespace
}  // namespace rh::test

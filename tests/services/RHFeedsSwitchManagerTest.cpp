// The feed switch: decided once per process from "split_feeds_tab_enabled"; a present YES also
// deletes the stored feed rows of klippets that are not promoted, once, on a later main-loop turn.
#include <gtest/gtest.h>

#include "platform/entity/ManagedObjectContext.h"
#include "services/RHFeedsSwitchManager.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

// The tests store four feed rows, ask RHFeedsSwitchManager for its decision, let the main loop
// run, and then read back which rows survived. The order matters: parameters and rows must be in
// place before the decision, and the loop must run before storedFeedIds relaunches the stores.
class RHFeedsSwitchManagerTest : public test::ServicesTest {
protected:
    // Feed rows 1 (promoted), 2 (not promoted), 3 (promoted never set), 4 (no klippet), saved.
    static void storeFeedRows() {
        auto context = AppContext::remoteContext();
        // The outer optional says whether the row gets a klippet at all, and the inner one whether
        // promoted is set. Row 3 passes an empty inner value, so it has a klippet with promoted
        // unset, while row 4 has no klippet.
        auto row = [&](int64_t id, std::optional<std::optional<bool>> promoted) {
            auto feed = Feeds::insertInManagedObjectContext(*context);
            ASSERT_TRUE(feed.ok());
            (*feed)->setKlippetID(id);
            // This return and the ASSERTs leave only the lambda, so a failed insert does not stop
            // the rows that follow.
            if (!promoted) return;
            auto klippet = Klippet::insertInManagedObjectContext(*context);
            ASSERT_TRUE(klippet.ok());
            (*klippet)->setKlippetID(id);
            (*klippet)->setPromoted(*promoted);
            (*feed)->setKlippet(*klippet);
        };
        row(1, std::optional<bool>(true));
        row(2, std::optional<bool>(false));
        row(3, std::optional<bool>());
        row(4, std::nullopt);
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    }
    // The klippet ids of the feed rows in the file, read after a relaunch of the stores.
    static std::set<int64_t> storedFeedIds() {
        RHCoreDataManager::resetForTesting();
        auto rows = AppContext::remoteContext()->fetch<Feeds>(FetchRequest("Feeds"));
        EXPECT_TRUE(rows.ok());
        std::set<int64_t> ids;
        if (rows.ok()) {
            for (const auto& r : *rows) ids.insert(r->klippetIDValue());
        }
        return ids;
    }
};

TEST_F(RHFeedsSwitchManagerTest, DecisionAndRowDeletionByRemoteSetting) {
    const std::set<int64_t> all{1, 2, 3, 4};
    struct Case {
        // An absent setting and a YES both open three feeds, but only the YES deletes rows. It
        // leaves {1}, so an unset promoted flag and a missing klippet count as not promoted, just
        // as a NO does.
        Value setting;
        bool threeFeeds;
        std::set<int64_t> left;
    } cases[] = {
        {Value(), true, all},
        {Value(false), false, all},
        {Value(0), false, all},
        {Value(true), true, {1}},
        {Value(1), true, {1}},
        {Value("YES"), true, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.debugDescription());
        test::resetServices();
        if (!c.setting.isNull()) writeParameters({{"split_feeds_tab_enabled", c.setting}});
        // Rows that outlive the reset are deleted first, because the count of 4 below must cover
        // only the rows stored for this case.
        auto existing = AppContext::remoteContext()->fetch<Feeds>(FetchRequest("Feeds"));
        ASSERT_TRUE(existing.ok());
        for (const auto& r : *existing) ASSERT_TRUE(AppContext::remoteContext()->deleteObject(r).ok());
        storeFeedRows();

        EXPECT_EQ(RHFeedsSwitchManager::openThreeFeeds(), c.threeFeeds);
        EXPECT_EQ(*AppContext::remoteContext()->countForFetchRequest(FetchRequest("Feeds")), 4u)
            << "the deletion waits for a later turn of the main queue";
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(storedFeedIds(), c.left);
    }
}

TEST_F(RHFeedsSwitchManagerTest, ANewServerValueTakesEffectOnlyAtTheNextLaunch) {
    writeParameters({{"split_feeds_tab_enabled", Value(false)}});
    EXPECT_FALSE(RHFeedsSwitchManager::openThreeFeeds());
    writeParameters({{"split_feeds_tab_enabled", Value(true)}});
    // The rows are stored after the first decision, so a deletion wrongly started by the second
    // call would show in the count.
    storeFeedRows();
    EXPECT_FALSE(RHFeedsSwitchManager::openThreeFeeds());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(storedFeedIds().size(), 4u) << "decided once per process: nothing deleted";
    // Only the decision is dropped here. The YES written above and the four stored rows remain, so
    // the new decision finds both and leaves row 1.
    RHFeedsSwitchManager::resetForTesting();  // the next process
    EXPECT_TRUE(RHFeedsSwitchManager::openThreeFeeds());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(storedFeedIds(), (std::set<int64_t>{1}));
}

}  // namespace
}  // namespace rh

// The feed switch: decided once per process from "split_feeds_tab_enabled"; a present YES also
// deletes the stored feed rows of klippets that are not promoted, once, on a later main-loop turn.
#include <gtest/gtest.h>

#include "services/RHFeedsSwitchManager.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

class RHFeedsSwitchManagerTest : public test::ServicesTest {};

TEST_F(RHFeedsSwitchManagerTest, DecisionAndRowDeletionByRemoteSetting) {
    struct Case {
        Value setting;
        bool threeFeeds;
        int purges;
    } cases[] = {
        {Value(), true, 0},
        {Value(false), false, 0},
        {Value(0), false, 0},
        {Value(true), true, 1},
        {Value(1), true, 1},
        {Value("YES"), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.debugDescription());
        test::resetServices();
        if (!c.setting.isNull()) writeParameters({{"split_feeds_tab_enabled", c.setting}});
        int purges = 0;
        RHServiceSeams::setUnpromotedFeedRowsPurger([&purges] { ++purges; });

        EXPECT_EQ(RHFeedsSwitchManager::openThreeFeeds(), c.threeFeeds);
        EXPECT_EQ(purges, 0) << "the deletion waits for a later turn of the main queue";
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(purges, c.purges);
        RHFeedsSwitchManager::sharedInstance();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(purges, c.purges) << "decided once per process";
    }
}

TEST_F(RHFeedsSwitchManagerTest, ANewServerValueTakesEffectOnlyAtTheNextLaunch) {
    writeParameters({{"split_feeds_tab_enabled", Value(false)}});
    EXPECT_FALSE(RHFeedsSwitchManager::openThreeFeeds());
    writeParameters({{"split_feeds_tab_enabled", Value(true)}});
    EXPECT_FALSE(RHFeedsSwitchManager::openThreeFeeds());
    RHFeedsSwitchManager::resetForTesting();  // the next process
    EXPECT_TRUE(RHFeedsSwitchManager::openThreeFeeds());
}

}  // namespace
}  // namespace rh

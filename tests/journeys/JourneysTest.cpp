// A person's use of the whole app against the real sample service, over two launches of one home.
#include <gtest/gtest.h>

#include "JourneyHarness.h"

namespace rh::test {
namespace {

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& service = JourneyService::shared();
        ASSERT_TRUE(service.startError.empty()) << service.startError;
    }
};

// The feed's first klippet plays on a first launch and again at once on the next launch of the
// same home, whose rows are stored already.
TEST_F(JourneyTest, TheFeedPlaysOnEveryLaunch) {
    JourneyHome home;
    {
        AppLaunch app(home.path(), "first-launch");
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("coach mark", {"idle", "2"});
        app.step("swipe the hint away", {"swipe", "up"});
        app.step("the first klippet plays", {"playing", "60"});
        app.step("its frames move", {"wait-frame-change", "30"});
        app.step("next klippet", {"swipe", "up"});
        app.step("it plays", {"playing", "60"});
        app.step("back", {"swipe", "down"});
        app.step("it plays again", {"playing", "60"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "second-launch");
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("the first klippet plays at once", {"playing", "20"});
        app.step("its frames move", {"wait-frame-change", "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

}  // namespace
}  // namespace rh::test

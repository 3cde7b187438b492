// A person's use of the whole app against the real sample service: each journey launches the app
// (a process of its own) over a home of its own, uses it as a finger and eyes would, and where it
// says so, launches it again over the same home, as a relaunch of the program would. The fixture is
// in JourneyFixture.h; each journey has a file of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// The feed's first klippet plays on a first launch, the next one after a swipe and one again after a
// swipe back (the popular feed may refresh meanwhile, so not always the same one); on the next launch
// of the same home (its rows stored) it plays at once.
TEST_F(JourneyTest, TheFeedPlaysOnEveryLaunch) {
    JourneyHome home;
    {
        AppLaunch app(home.path(), "first-launch");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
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
        // Within a few seconds at rest; the bound leaves room for a loaded machine under the sanitizers.
        app.step("the first klippet plays at once", {"playing", "60"});
        app.step("its frames move", {"wait-frame-change", "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

// The app's end stops what its players started: with klippets decoded (the one shown and the next
// one made ready), no decode thread of theirs runs once the end returns, and the program exits 0.
TEST_F(JourneyTest, TheAppsEndStopsEveryPlayersDecodeThread) {
    JourneyHome home;
    AppLaunch app(home.path(), "end");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("next klippet", {"swipe", "up"});
    app.step("it plays", {"playing", "60"});
    EXPECT_GE(number(app.send({"decode-threads"})), 1) << "the players decode on threads of their own";
    int status = -1;
    const StepAnswer ended = app.end(&status);
    ASSERT_TRUE(ended.ok) << ended.text;
    EXPECT_EQ(ended.text, "0") << "decode threads still run after the app's end\n" << app.log();
    EXPECT_EQ(status, 0) << app.log();
}

}  // namespace
}  // namespace rh::test

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// Discover: the banners, the entry tiles and the charts, a banner's details; then the search for
// people, hashtags and sounds, and a result of each opened.
// Not yet passing: walked up to the search's results; its steps after the banner's details are not
// yet checked against the sample world.
TEST_F(JourneyTest, DISABLED_DiscoverAndSearch) {
    JourneyHome home;
    AppLaunch app(home.path(), "discover");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("open discover", {"press-id", "tab.1"});
    app.step("the entry tiles", {"wait-id", "popularButton", "20"});
    app.step("a banner's title", {"wait-id", "lblTagName", "20"});
    app.step("the banner's details", {"tap-id", "tagDetailButton"});
    app.step("view by", {"alert-button", "most recent"}, true);
    app.step("the banner's klippets play", {"playing", "60"});
    app.step("back to discover", {"back"});
    app.step("popular now", {"tap-id", "popularButton"});
    app.step("popular klippets", {"playing", "60"});
    app.step("back from popular", {"back"});
    app.step("the song chart", {"tap-id", "topSongButton"});
    app.step("songs in the chart", {"wait-text", "1", "30"});
    app.step("back from the chart", {"back"});

    app.step("search", {"tap-id", "customSearchBar"});
    app.step("type a name", {"type", "femi"});
    app.step("people found", {"wait-text", "@femicastell", "30", "contains"});
    app.step("open the person", {"tap-text", "@femicastell", "10", "contains"});
    app.step("their profile", {"wait-id", "profileHandle", "20"});
    app.step("back to the search", {"back"});
    app.step("hashtags", {"tap-id", "slidingtab.1"});
    app.step("hashtags found", {"wait-text", "#dance", "30", "contains"});
    app.step("open the hashtag", {"tap-text", "#dance", "10", "contains"});
    app.step("the hashtag's klippets", {"count-class", "RHTagKlippetCollectionViewCell", "30", "1"});
    app.step("back to the hashtags", {"back"});
    app.step("sounds", {"tap-id", "slidingtab.2"});
    app.step("sounds found", {"wait-text", "Neon Tide", "30", "contains"});
    app.step("open the sound", {"tap-text", "Neon Tide", "10", "contains"});
    app.step("the sound's klippets", {"count-class", "RHSongKlippetCollectionCell", "30", "1"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

}  // namespace
}  // namespace rh::test

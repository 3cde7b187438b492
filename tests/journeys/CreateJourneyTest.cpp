#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// Creation: a song picked in the picker, a few seconds recorded with the camera by holding the
// record button, a caption and a filter in the preview, posted; the new klippet is on one's own
// profile with its song, and plays there.
// Not yet passing: the song picker's category grid and the capture screen's steps are not yet
// matched to what the screens show.
TEST_F(JourneyTest, DISABLED_PickASongRecordAndPost) {
    JourneyHome home;
    AppLaunch app(home.path(), "create");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("the create button", {"press-id", "tab.2"});
    app.step("the create menu", {"wait-id", "createMenu", "20"});
    app.step("pick music first", {"tap-id", "create.pickMusic"});
    app.step("the sound categories", {"count-class", "RHSoundCategoryCell", "30", "1"});
    app.step("open a category", {"tap-class", "RHSoundCategoryCell", "10", "0"});
    app.step("songs with titles", {"wait-text", "Neon Tide", "30", "contains"});
    app.step("pick the song", {"tap-text", "Neon Tide", "10", "contains"});
    app.step("use it", {"tap-text", "use this sound", "30", "contains"});
    app.step("the capture screen", {"wait-id", "record", "60"});
    app.step("hold to record", {"long-press-id", "record", "10", "4"});
    app.step("done recording", {"tap-id", "done", "30"});
    app.step("the preview", {"wait-id", "captionTextField", "120"});
    app.step("the caption", {"tap-id", "captionTextField"});
    app.step("type a caption", {"type", "first steps #dance"});
    app.step("done typing", {"return"});
    app.step("a filter", {"swipe", "left"});
    app.step("post", {"tap-id", "uploadButton", "30"});
    app.step("posted: the feed again", {"wait-id", "tab.4", "300"});
    app.step("open one's profile", {"press-id", "tab.4"});
    app.step("the new klippet on the profile", {"wait-text", "3 klippets", "60", "contains"});
    app.step("open it", {"tap-class", "RHUserKlippetCollectionCell", "30", "0"});
    app.step("it plays", {"playing", "60"});
    app.step("with its song", {"wait-text", "Neon Tide", "30", "contains"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

}  // namespace
}  // namespace rh::test

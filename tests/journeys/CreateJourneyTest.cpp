#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"
#include "support/media/SyntheticMedia.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// The phone's photo library ("<home>/photos"): two pictures and a movie of six seconds, long enough
// to import.
void fillPhotoLibrary(const std::string& home) {
    const fs::path photos = fs::path(home) / "photos";
    fs::create_directories(photos);
    const fs::path thumbs = fs::path(JourneyService::shared().folder) / "service/media/thumbs";
    fs::copy_file(thumbs / "k1001.png", photos / "beach.png", fs::copy_options::overwrite_existing);
    fs::copy_file(thumbs / "k1002.png", photos / "garden.png", fs::copy_options::overwrite_existing);
    SyntheticMovie movie;
    movie.width = 270;
    movie.height = 480;
    movie.fps = 24;
    movie.frames = 6 * 24;
    ASSERT_TRUE(writeSyntheticMovie((photos / "holiday.mp4").string(), movie).ok());
}

// Creation: a song picked in the picker, a few seconds recorded with the camera by holding the
// record button, a caption and a filter in the preview, posted; the new klippet plays in the follow
// feed and on one's own profile with its caption and song. Then a video of the library imported as
// far as the preview, and a slideshow of two library pictures posted; on the next launch of the
// home both posted klippets are on the profile still.
TEST_F(JourneyTest, PickASongRecordAndPostThenImportFromTheLibrary) {
    JourneyHome home;
    fillPhotoLibrary(home.path());
    AppLaunch app(home.path(), "create");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);

    app.step("the create button", {"press-id", "tab.2"});
    app.step("the create menu", {"wait-id", "createMenu", "20"});
    app.step("pick music first", {"tap-id", "create.pickMusic"});
    app.step("the sound categories", {"count-class", "RHMusicTagCollectionViewCell", "30", "1"});
    app.step("open a category", {"tap-class", "RHMusicTagCollectionViewCell", "10", "0"});
    app.step("songs with titles", {"wait-text", "Neon Tide", "30"});
    app.step("pick the song", {"tap-text", "Neon Tide", "10"});
    app.step("the capture screen", {"wait-id", "record", "120"});
    // The first visit's guide to the gesture goes at a tap.
    app.step("the guide", {"tap-id", "shootGuide", "30"});
    app.step("hold to record", {"long-press-id", "record", "10", "4"});
    app.step("done recording", {"tap-id", "done", "30"});
    app.step("the preview", {"wait-id", "captionTextField", "120"});
    app.step("the caption", {"tap-id", "captionTextField"});
    app.step("type a caption", {"type", "first steps #dance"});
    app.step("a tap on the page ends the typing", {"tap-at", "187", "250"});
    app.step("a filter", {"swipe", "left"});
    // The first post asks once for the location (for the nearby feed).
    app.step("post", {"tap-id", "uploadButton", "30"}, true);
    app.step("the location question", {"alert-button", "not now", "60"}, true);
    app.step("posted: the share sheet", {"wait-text", "share klippet via", "300"});
    app.step("no sharing", {"tap-text", "cancel", "30"});
    app.step("the share sheet goes", {"wait-gone", "share klippet via", "30"});

    // The follow feed's first klippet is one's own new one, with its song, and it plays.
    app.step("the feed again", {"wait-id", "tab.4", "60"});
    app.step("the follow feed", {"tap-at", "62", "22"});
    app.step("the new klippet in the follow feed", {"wait-text", "first steps #dance", "60"});
    app.step("with its song", {"wait-text", "Neon Tide", "30", "contains"});
    app.step("it plays there", {"playing", "60"});
    app.step("its frames move", {"wait-frame-change", "30"});

    app.step("open one's profile", {"press-id", "tab.4"});
    app.step("the profile's grid", {"count-class", "RHUserKlippetCollectionCell", "60", "1"});
    app.step("open the newest", {"tap-class", "RHUserKlippetCollectionCell", "30", "0"});
    app.step("the new klippet on the profile", {"wait-text", "first steps #dance", "30"});
    app.step("it plays on the profile", {"playing", "60"});
    app.step("back to the profile", {"back"});

    // A video of the library, imported as far as the preview.
    app.step("the create button again", {"press-id", "tab.2"});
    app.step("import from the library", {"tap-id", "create.import", "20"});
    app.step("a video", {"alert-button", "video", "10"}, true);
    app.step("the library's assets", {"wait-id", "assetsPickerAsset0", "30"});
    app.step("pick the movie", {"tap-id", "assetsPickerAsset0", "10"});
    app.step("the import screen", {"wait-id", "importVideo", "60"});
    app.step("next", {"tap-id", "importVideo.done", "30"});
    app.step("the imported video's preview", {"wait-id", "captionTextField", "180"});
    app.step("with its own sound", {"wait-text", "original sound", "30", "contains"});
    app.step("leave it", {"tap-id", "backButton", "30"});
    app.step("discard it", {"alert-button", "discard this klippet", "10"}, true);
    app.step("the tab bar again", {"wait-id", "tab.2", "60"});

    // A slideshow of the library's two pictures, posted.
    app.step("the create button once more", {"press-id", "tab.2"});
    app.step("import from the library again", {"tap-id", "create.import", "20"});
    app.step("a photo slideshow", {"alert-button", "photo slideshow", "10"}, true);
    app.step("the library's pictures", {"wait-id", "assetsPickerAsset1", "30"});
    app.step("the first picture", {"tap-id", "assetsPickerAsset0", "10"});
    app.step("the second picture", {"tap-id", "assetsPickerAsset1", "10"});
    app.step("done picking", {"tap-text", "Done", "10"});
    app.step("the slideshow editor", {"wait-text", "reorder & crop", "30"});
    app.step("on to the preview", {"tap-text", "Next", "10"});
    app.step("the slideshow's preview", {"wait-id", "captionTextField", "300"});
    app.step("its caption", {"tap-id", "captionTextField"});
    app.step("type its caption", {"type", "my photos"});
    app.step("end the typing", {"tap-at", "187", "250"});
    app.step("post the slideshow", {"tap-id", "uploadButton", "30"});
    app.step("the slideshow posted", {"wait-text", "share klippet via", "300"});
    app.step("no sharing of it", {"tap-text", "cancel", "30"});
    app.step("its share sheet goes", {"wait-gone", "share klippet via", "30"});
    // Coming to the profile from another tab reloads it.
    app.step("home", {"press-id", "tab.0"});
    app.step("the profile again", {"press-id", "tab.4"});
    app.step("the slideshow on the profile", {"tap-class", "RHUserKlippetCollectionCell", "30", "0"});
    app.step("the slideshow's caption", {"wait-text", "my photos", "30"});
    app.step("the slideshow plays", {"playing", "60"});
    EXPECT_EQ(app.quit(), 0) << app.log();

    // The next launch of the home: both posted klippets are on the profile still, and play.
    AppLaunch again(home.path(), "create-relaunched", false);
    ASSERT_TRUE(again.started()) << again.startError();
    again.step("signed in still", {"wait-id", "tab.4", "60"});
    again.step("one's profile", {"press-id", "tab.4", "30"});
    EXPECT_GE(number(again.step("the grid", {"count-class", "RHUserKlippetCollectionCell", "60", "2"})), 2);
    again.step("the newest", {"tap-class", "RHUserKlippetCollectionCell", "30", "0"});
    again.step("the slideshow still", {"wait-text", "my photos", "30"});
    again.step("it plays after the relaunch", {"playing", "60"});
    again.step("back to the grid", {"back"});
    again.step("the one before", {"tap-class", "RHUserKlippetCollectionCell", "30", "1"});
    again.step("the recording still", {"wait-text", "first steps #dance", "30"});
    again.step("it plays too", {"playing", "60"});
    EXPECT_EQ(again.quit(), 0) << again.log();
}

}  // namespace
}  // namespace rh::test

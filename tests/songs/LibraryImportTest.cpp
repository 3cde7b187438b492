// The library import coordinator over real files in the photo library folder: the video checks
// (length in whole seconds, no video track), the hand-off to the import scene with the klippet of
// the flow, the multi-select picker and the photo library's URLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>

#include "capture/PreviewSeams.h"
#include "common/AppFileManager.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/foundation/AppFolders.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHFromLibraryTapped.h"
#include "songs/RHCropViewController.h"
#include "songs/RHImportViewController.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include <set>
#include "media/RHVideoSettingsHelper.h"
#include "songs/RHMusicSwitchViewController.h"
#include "platform/audio/AudioSession.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "ImportPreviewStandIn.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/LoopbackServer.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

// Drives the library import from the first tap to the preview screen, over movies and pictures the
// tests write into the photo library folder. A test usually starts the coordinator on root_, picks
// something, and reads the outcome from the presented flow, its klippet or the visible alerts. The
// derived fixtures add a preview scene that records its input, and a loopback server for pictures
// not stored locally. Timed steps are moved on with driver_.advance, while exports and downloads,
// whose duration varies, are awaited with runUntil. Scenes, seams, the device and the audio
// session are shared by the process, so fixtures reset or set what they use.
class LibraryImportTest : public test::TestHomeTest {
protected:
    // Resets come before the registrations, so the scenes a test opens are the ones set up here.
    // The placeholders stand in for neighbouring screens, and the song scenes are registered after
    // them.
    void SetUp() override {
        Device::setScreen(Size{320, 480}, 2);
        PreviewSeams::resetForTesting();
        RHShellNeighbours::resetForTesting();
        RHShellNeighbours::registerPlaceholderScenes();
        registerSongScenes();
        // The helpers write files straight into this folder, and an output stream does not create
        // missing directories.
        fs::create_directories(PhotoLibrary::libraryPath());
        window_->setFrame(Rect(0, 0, 320, 480));
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    // Closes alerts first, then detaches the root and drains the loop while the fixture's members
    // still exist, so queued work does not run into a half-destroyed test. The seams are reset
    // last because that work may still use them.
    void TearDown() override {
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        PreviewSeams::resetForTesting();
        RHShellNeighbours::resetForTesting();
    }

    // A tiny clip of `tenths` tenths of a second at 10 frames a second.
    static std::string movie(const std::string& name, int tenths, double audioSeconds = 0) {
        const std::string path = (fs::path(PhotoLibrary::libraryPath()) / name).string();
        test::SyntheticMovie spec;
        spec.width = 32;
        spec.height = 32;
        spec.fps = 10;
        // One frame lasts a tenth of a second here, so lengths just beside a whole second can be
        // made exactly: 39 frames give 3.9 s and 1809 frames give 180.9 s.
        spec.frames = tenths;
        spec.audioSeconds = audioSeconds;
        EXPECT_TRUE(test::writeSyntheticMovie(path, spec).ok());
        return path;
    }
    // Collects the texts of all visible alerts, so comparing with a one-element list also proves
    // that no second alert is up, and an empty list proves that nothing was reported.
    static std::vector<std::string> alertMessages() {
        std::vector<std::string> out;
        for (const auto& alert : AlertView::visibleAlerts()) out.push_back(alert->message());
        return out;
    }
    // Gets the coordinator from the shell's registry, as the shell would, and casts it to the
    // concrete type. Pickers and flows are then presented from root_, which is where the tests
    // look for them.
    std::shared_ptr<RHFromLibraryTapped> start() {
        auto import = std::dynamic_pointer_cast<RHFromLibraryTapped>(RHShellNeighbours::makeLibraryImport());
        EXPECT_TRUE(import);
        import->setBelongingViewController(root_);
        return import;
    }
    // The grid is the flow's first screen and stays there after the import screen is pushed.
    // Answers null when there is no flow or it is empty, which pick turns into a test failure.
    std::shared_ptr<AssetsPickerController> picker(const RHFromLibraryTapped& import) {
        auto nav = import.pickerNavigationController();
        if (!nav || nav->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<AssetsPickerController>(nav->viewControllers().front());
    }
    // Picks the library video named `name` in the video picker.
    void pick(RHFromLibraryTapped& import, const std::string& name) {
        // A failed ASSERT leaves this helper and not the calling test, so callers go on to check
        // the result of the pick themselves.
        auto grid = picker(import);
        ASSERT_TRUE(grid);
        for (size_t i = 0; i < grid->assets().size(); ++i)
            if (fs::path(grid->assets()[i].path).filename() == name) {
                // The asset is found by file name, so tests need not know the grid's order. The
                // drained loop and the extra second let the check, the alert or the push of the
                // next screen finish.
                grid->tapAssetAtIndex(i);
                RunLoop::main().runUntilIdle();
                driver_.advance(1);
                return;
            }
        FAIL() << name << " not listed";
    }

protected:
    // Must be declared before driver_, which takes the raw window pointer when the members are
    // initialised in this order.
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
};

// Checks the limits first on the rule itself and then through the picker, where a refusal has to
// leave the user on the grid.
TEST_F(LibraryImportTest, VideoLengthsInWholeSecondsAndTheTrackCheckFirst) {
    const std::string tooLong = "video length should be 4~180s";
    struct Case {
        // Lengths are cut to whole seconds before they are compared with 4 and 180. So 3.9 s
        // counts as 3 and is refused, 4.9 s counts as 4, 180.9 s counts as 180 and passes, and 181
        // s is too long.
        const char* name;
        int tenths;
        bool passes;
    } cases[] = {{"a39.mp4", 39, false}, {"b40.mp4", 40, true}, {"c49.mp4", 49, true},
                 {"d1809.mp4", 1809, true}, {"e1810.mp4", 1810, false}};
    for (const auto& c : cases) movie(c.name, c.tenths);
    // A file that is not a movie at all, and a sound-only one: no video track.
    std::ofstream(fs::path(PhotoLibrary::libraryPath()) / "f.mp4") << "not a movie";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (fs::path(PhotoLibrary::libraryPath()) / c.name).string();
        auto problem = RHFromLibraryTapped::checkVideo(path);
        // The streamed text is evaluated just when the expectation fails, which is when problem
        // holds a value to dereference.
        if (c.passes) { EXPECT_FALSE(problem) << *problem; }
        else EXPECT_EQ(problem, tooLong);
    }
    // This file has no usable length either, so getting the format message shows that the track
    // check comes before the length check.
    EXPECT_EQ(RHFromLibraryTapped::checkVideo((fs::path(PhotoLibrary::libraryPath()) / "f.mp4").string()),
              "bad video format");

    // Through the picker: a refused pick warns and the picker stays.
    auto import = start();
    import->videoTapped();
    driver_.advance(1);
    auto grid = picker(*import);
    ASSERT_TRUE(grid);
    // Five movies and the text file named f.mp4: the grid lists by file and does not look into the
    // content, so the check at pick time is what keeps unusable files out.
    EXPECT_EQ(grid->assets().size(), 6u);
    for (const auto& asset : grid->assets()) EXPECT_TRUE(asset.isVideo);
    pick(*import, "a39.mp4");
    EXPECT_EQ(alertMessages(), std::vector<std::string>{tooLong});
    // One controller means that the refused video pushed no import screen onto the picker's flow.
    EXPECT_EQ(import->pickerNavigationController()->viewControllers().size(), 1u);
    EXPECT_EQ(root_->presentedViewController(), import->pickerNavigationController().get());
}

TEST_F(LibraryImportTest, UnknownLengthsAndRatesHaveASafeAnswer) {
    // Our reader answers 0 for a length a file does not tell; the rule itself refuses any length
    // that is not a number rather than truncating it.
    const std::optional<std::string> refused = "video length should be 4~180s";
    // Covers the edges without writing movies: 3.99 is cut to 3 and refused, 180.99 is cut to 180
    // and accepted. NaN and infinity have no whole-second value, so they must be refused before
    // any conversion to an integer.
    struct Length {
        double seconds;
        std::optional<std::string> problem;
    } lengths[] = {{std::nan(""), refused}, {INFINITY, refused}, {-1, refused},      {0, refused},
                   {3.99, refused},         {4.0, std::nullopt}, {180.99, std::nullopt}, {181, refused}};
    for (const auto& l : lengths) EXPECT_EQ(RHFromLibraryTapped::lengthProblem(l.seconds), l.problem) << l.seconds;
    // The export of a stretch from 0 starts 1.1 frames in; without a rate, at 30 frames a second.
    struct Rate {
        // The start is 1.1 / rate: 1.1 / 10 = 0.11 and 1.1 / 25 = 0.044. Zero, negative and NaN
        // rates would give a useless start, so they fall back to 1.1 / 30, about 0.037.
        double rate, start;
    } rates[] = {{10, 0.11}, {25, 0.044}, {0, 1.1 / 30}, {-5, 1.1 / 30}, {std::nan(""), 1.1 / 30}};
    for (const auto& r : rates) EXPECT_NEAR(RHImportViewController::exportStartForRate(r.rate), r.start, 1e-12) << r.rate;
}

// Starts the coordinator without a klippet, so it has to make one. The new klippet gets a Track of
// its own for the clip's sound, and the shipped song it might have started from must stay as it
// was.
TEST_F(LibraryImportTest, VideoFromTheTabBarGetsAFreshKlippetWithItsOwnTrack) {
    movie("clip.mp4", 50, 5);
    auto import = start();
    import->videoTapped();
    driver_.advance(1);
    pick(*import, "clip.mp4");
    EXPECT_TRUE(alertMessages().empty());
    auto nav = import->pickerNavigationController();
    ASSERT_TRUE(nav);
    // The import screen goes on top of the grid in the same flow, so back leads to the picker and
    // the flow's klippet is shared by both screens.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto screen = std::dynamic_pointer_cast<RHImportViewController>(nav->viewControllers().back());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoURL, (fs::path(PhotoLibrary::libraryPath()) / "clip.mp4").string());
    // The first frame, blurred once the screen loaded.
    ASSERT_TRUE(screen->placeHolderImage);
    EXPECT_EQ(screen->backgroundImageView()->image(), screen->placeHolderImage);

    auto klippet = nav->klippet();
    ASSERT_TRUE(klippet);
    // movieURL holds the kHaveEmptyMovie value and not the picked path; the path travels to the
    // import screen in videoURL.
    EXPECT_EQ(klippet->movieURL(), std::string(kHaveEmptyMovie));
    ASSERT_TRUE(klippet->song());
    EXPECT_EQ(klippet->song()->trackSource(), std::string(kTrackSourceOriginalSound));
    // The clip's own sound has no separate file, so this Track must have no fileURL, unlike the
    // shipped one checked below.
    EXPECT_FALSE(klippet->song()->fileURL());
    // The shipped song's Track keeps its file for every other klippet on it.
    auto shipped = RHShellNeighbours::produceRandomKlippet();
    ASSERT_TRUE(shipped && shipped->song());
    // Two klippets on one Track object would see each other's changes, so the sources below can
    // differ only if these are separate objects.
    EXPECT_NE(shipped->song(), klippet->song());
    EXPECT_EQ(shipped->song()->trackSource(), std::string(kTrackSourceShipped));
    EXPECT_TRUE(shipped->song()->fileURL());
}

// A klippet handed in is used as it is, not replaced. With fixTrack off its song is dropped so
// that the clip's sound can take its place; with it on the song stays.
TEST_F(LibraryImportTest, HashtagKlippetLosesItsSongUnlessFixed) {
    movie("clip.mp4", 50);
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed);
        auto handed = RHShellNeighbours::produceRandomKlippet();
        ASSERT_TRUE(handed);
        auto song = handed->song();
        handed->setFixTrack(fixed);
        auto import = start();
        import->klippet = handed;
        import->videoTapped();
        driver_.advance(1);
        // Read before anything is picked: the song is already gone when the picker opens, not
        // first when a video is chosen.
        EXPECT_EQ(handed->song(), fixed ? song : nullptr);
        EXPECT_EQ(import->pickerNavigationController()->klippet(), handed);
        pick(*import, "clip.mp4");
        auto nav = import->pickerNavigationController();
        ASSERT_EQ(nav->viewControllers().size(), 2u);
        EXPECT_EQ(nav->klippet(), handed);
        // Takes the flow down so the second round can present its own picker from root_.
        root_->dismissViewControllerAnimated(false);
        driver_.advance(1);
    }
}

// Covers three ways out of the picker: cancelling, a picture that could not be read, and a picture
// that still needs cutting.
TEST_F(LibraryImportTest, CancelDismissesAndPhotosGoToTheCropScene) {
    auto import = start();
    import->videoTapped();
    driver_.advance(1);
    ASSERT_TRUE(root_->presentedViewController());
    picker(*import)->cancel();
    driver_.advance(1);
    EXPECT_FALSE(root_->presentedViewController());

    import->continueWithImage(nullptr);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"image cannot be read"});
    // The alert is closed so it does not stay up over the crop flow that is presented next.
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);

    // The picture is 400 by 300, not square, so it goes to the crop scene. The square picture used
    // in a later test skips that scene.
    auto image = Image::filledWithColor(Color::white(), Size{400, 300});
    import->continueWithImage(image);
    driver_.advance(1);
    auto nav = dynamic_cast<RHNavigationController*>(root_->presentedViewController());
    ASSERT_TRUE(nav);
    auto crop = std::dynamic_pointer_cast<RHCropViewController>(nav->viewControllers().front());
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->image, image);
    // The crop screen holds its delegate weakly, so lock() succeeds here because import is still
    // alive. Both sides are compared as the delegate interface, the type the pointer is stored as.
    EXPECT_EQ(crop->delegate.lock(), std::static_pointer_cast<RHCropViewControllerDelegate>(import));
}

// Joins two rules of the library: chosen pictures come back in the order they were picked, and a
// URL resolves only to an existing file inside the library folder.
TEST_F(LibraryImportTest, MultiPickInPickOrderAndLibraryURLsStayInTheFolder) {
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::white(), Size{8, 8}));
        ASSERT_TRUE(png.ok());
        std::ofstream(fs::path(PhotoLibrary::libraryPath()) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    // A movie among the pictures gives the PhotosOnly filter something to leave out: four files,
    // three listed assets.
    movie("v.mov", 40);
    auto grid = std::make_shared<AssetsPickerController>();
    grid->filter = AssetsFilter::PhotosOnly;
    grid->allowsMultipleSelection = true;
    // Loading the view is what fills the grid, so the filter and the multiple selection are set
    // before it and the assets are read after it.
    grid->view();
    ASSERT_EQ(grid->assets().size(), 3u);
    // With a, b and c at 0, 1 and 2 the choice grows to c, then c a, then c a b. Tapping a again
    // removes it, leaving c b, and the last tap puts it at the end: c b a.
    grid->tapAssetAtIndex(2);
    grid->tapAssetAtIndex(0);
    grid->tapAssetAtIndex(1);
    grid->tapAssetAtIndex(0);  // unchosen
    grid->tapAssetAtIndex(0);
    std::vector<std::string> order;
    for (const auto& a : grid->selectedAssets()) order.push_back(fs::path(a.path).filename().string());
    EXPECT_EQ(order, (std::vector<std::string>{"c.png", "b.png", "a.png"}));
    // The fraction is dropped, not rounded: 180.9 s is shown as 180 s, so "3:00" and not "3:01".
    EXPECT_EQ(AssetsPickerController::durationText(180.9), "3:00");

    const std::string inside = (fs::path(PhotoLibrary::libraryPath()) / "a.png").string();
    EXPECT_EQ(PhotoLibrary::assetForURL(PhotoLibrary::libraryURLForPath(inside)), inside);
    // This file really exists next to the library folder, so refusing its URL is due to its place
    // and not to a missing file.
    const std::string outside = (fs::path(PhotoLibrary::libraryPath()).parent_path() / "x.png").string();
    std::ofstream(outside) << "x";
    // Tries a path outside the folder, a file URL climbing out with "..", a missing file inside
    // the folder, a web address and plain text. None may resolve to a path.
    for (const std::string& url :
         {PhotoLibrary::libraryURLForPath(outside), Url::fromFilePath(PhotoLibrary::libraryPath() + "/../x.png").toString(),
          PhotoLibrary::libraryURLForPath(PhotoLibrary::libraryPath() + "/missing.png"), std::string("https://h/a.png"),
          std::string("not a url")})
        EXPECT_FALSE(PhotoLibrary::assetForURL(url)) << url;
}

}  // namespace
}  // namespace rh

namespace rh {
namespace {

using ImportPreview = test::ImportPreviewStandIn;

// Adds the import screen on its own, outside the coordinator, and a preview scene that records
// what it is given. PhotoMomentTest reuses it for that preview scene.
class ImportScreenTest : public LibraryImportTest {
protected:
    void SetUp() override {
        LibraryImportTest::SetUp();
        Storyboard::registerScene("Main", "capturePreview", [] { return std::make_shared<ImportPreview>(); });
    }
    // The import screen of `path` in a flow, shown.
    std::shared_ptr<RHImportViewController> open(const std::string& path) {
        auto screen = std::dynamic_pointer_cast<RHImportViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "importVideo"));
        EXPECT_TRUE(screen);
        // The path is set before the screen is shown, since loading it reads the video. No
        // placeholder picture is passed, as there is no picker to supply one.
        screen->setVideo(path, nullptr);
        nav_ = RHNavigationController::withRoot(screen);
        // The flow takes root_'s place in the window, so tests that use open look at nav_ and not
        // at a presentation on root_.
        window_->setRootViewController(nav_);
        driver_.advance(1);
        return screen;
    }
    // Exports and waits (generously) until the preview is pushed or the overlay is gone.
    std::shared_ptr<ImportPreview> exportClip(const std::shared_ptr<RHImportViewController>& screen) {
        // The overlay has to be up right after done() and goes away on success and on failure
        // alike, so its end alone says nothing. The cast tells them apart: after a failure the top
        // screen is still the import screen and the answer is null.
        screen->done();
        EXPECT_TRUE(screen->hud());
        RunLoop::main().runUntil([&] { return !screen->hud(); }, 300);
        driver_.advance(1);
        return std::dynamic_pointer_cast<ImportPreview>(nav_->viewControllers().back());
    }
    // Answers -1 for a file that cannot be loaded, a value far outside the tolerance of any length
    // the tests expect.
    static double lengthOf(const std::string& path) {
        auto asset = URLAsset::make(path);
        return asset->load().ok() ? asset->duration().seconds() : -1;
    }
    std::shared_ptr<RHNavigationController> nav_;
};

// Checks what the import screen sets up on opening: the initial stretch, the quarter turns and the
// klippet of its flow.
TEST_F(ImportScreenTest, StretchTurnsAndTheFlowKlippet) {
    struct Case {
        const char* name;
        int tenths;
        double right;
    } cases[] = {{"ten.mp4", 100, 10}, {"forty.mp4", 400, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = open(movie(c.name, c.tenths));
        // The end starts at the video's length or at 15 s, whichever is less: 10 s for the short
        // movie, 15 s for the one of 40 s.
        EXPECT_DOUBLE_EQ(screen->rightPos, c.right);
        EXPECT_EQ(PreviewSeams::stepKindOf(*screen), CreationStepKind::Import);
        const float first = screen->nowRotateAngle();
        std::vector<float> applied;
        // Notes the angle and then turns, four times over. The four notes must be the four quarter
        // turns, and the fourth turn must lead back to the start. Comparing them as a set keeps
        // the test independent of the movie's first angle.
        for (int i = 0; i < 4; ++i) {
            applied.push_back(screen->nowRotateAngle());
            screen->rotateAsset();
        }
        EXPECT_EQ(screen->nowRotateAngle(), first);
        EXPECT_EQ(std::set<float>(applied.begin(), applied.end()), (std::set<float>{90, 180, -90, 0}));
        auto klippet = screen->klippet();
        ASSERT_TRUE(klippet);
        EXPECT_EQ(klippet->videoSourceValue(), 2);
        EXPECT_EQ(nav_->klippet(), klippet);
    }
    using Angles = std::pair<float, float>;
    // Each pair holds an angle and the one a quarter turn further in the cycle 90, 180, -90, 0.
    // Orientation 4 therefore wraps from 0 to 90.
    EXPECT_EQ(RHImportViewController::anglesForOrientation(1), Angles(90, 180));
    EXPECT_EQ(RHImportViewController::anglesForOrientation(2), Angles(180, -90));
    EXPECT_EQ(RHImportViewController::anglesForOrientation(3), Angles(-90, 0));
    EXPECT_EQ(RHImportViewController::anglesForOrientation(4), Angles(0, 90));
    // Outside an RHNavigationController there is no klippet.
    auto lone = RHImportViewController::makeFromScene();
    EXPECT_FALSE(lone->klippet());
}

// Through the coordinator: the screen plays under the playback category with the flow's bars
// hidden, and its export marks the flow's klippet as a library video before the preview opens.
TEST_F(ImportScreenTest, LibraryVideoFlowSetsPlaybackHidesTheBarsAndMarksTheKlippet) {
    // The audio category belongs to the whole process, so it is reset at both ends to keep this
    // test apart from the others.
    AudioSession::resetForTesting();
    movie("clip.mp4", 50, 5);
    auto import = start();
    import->videoTapped();
    driver_.advance(1);
    auto nav = import->pickerNavigationController();
    ASSERT_TRUE(nav);
    // The toolbar is shown and the category set to another value before the pick, so the checks
    // after it prove a change made by the screen and not a default.
    nav->setToolbarHidden(false, false);
    ASSERT_TRUE(AudioSession::sharedInstance().setCategory(AudioSessionCategory::PlayAndRecord).ok());
    pick(*import, "clip.mp4");
    auto screen = std::dynamic_pointer_cast<RHImportViewController>(nav->viewControllers().back());
    ASSERT_TRUE(screen);
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSessionCategory::Playback);
    EXPECT_TRUE(nav->isToolbarHidden());
    EXPECT_TRUE(nav->isNavigationBarHidden());

    // Moves the category away once more while the screen is open. Without this the last check
    // would pass on the value set when the screen appeared.
    ASSERT_TRUE(AudioSession::sharedInstance().setCategory(AudioSessionCategory::PlayAndRecord).ok());
    screen->done();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !screen->hud(); }, 300));
    driver_.advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<ImportPreview>(nav->viewControllers().back()));
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSessionCategory::Playback) << "set again on leaving";
    // The bar hidden for the import screen has to be back for the screen pushed after it, since
    // both share one navigation controller.
    EXPECT_FALSE(nav->isNavigationBarHidden());
    ASSERT_TRUE(nav->klippet());
    EXPECT_EQ(nav->klippet()->videoSourceValue(), 2);
    EXPECT_EQ(nav->klippet()->movieURL(), std::string(kHaveEmptyMovie));
    AudioSession::resetForTesting();
}

// The trimmer positions the player exactly at the chosen start, while the loop goes back to that
// start cut to whole seconds. The video is 10 s long, which bounds the end of the stretch.
TEST_F(ImportScreenTest, LoopRestartsAtWholeSecondsTrimmerSeeksExactly) {
    auto screen = open(movie("loop.mp4", 100));
    screen->videoTrimDidChangedStartTime(2.4, 3);
    EXPECT_DOUBLE_EQ(screen->leftPos, 2.4);
    // The end is start plus window: 2.4 + 3 = 5.4.
    EXPECT_DOUBLE_EQ(screen->rightPos, 5.4);
    RunLoop::main().runUntilIdle();
    EXPECT_NEAR(screen->player()->currentTime().seconds(), 2.4, 0.01);
    // The end is past the video: clamped.
    screen->videoTrimDidChangedDuration(30);
    // From the start at 2.4 a window of 30 would end at 32.4, so the end is held at the video's 10
    // s.
    EXPECT_DOUBLE_EQ(screen->rightPos, 10);
    screen->videoTrimChangingDuration(1);
    // The start is untouched by a change of length, so a window of 1 ends at 2.4 + 1 = 3.4. The
    // player is then put at 3.5, just past it.
    EXPECT_DOUBLE_EQ(screen->rightPos, 3.4);
    // Reaching the end: paused, a restart at 2 s 0.3 s later.
    screen->player()->seekToTime(MediaTime::makeWithSeconds(3.5, 600), MediaTime::zero(), MediaTime::zero());
    RunLoop::main().runUntilIdle();
    // The tick is called by hand, so the test decides when the end is noticed. isReplaying is set
    // until the delayed restart has run and keeps further ticks from starting another.
    screen->loopTick();
    EXPECT_TRUE(screen->isReplaying);
    screen->loopTick();  // no second restart meanwhile
    RunLoop::main().runUntilIdle();
    // The start of 2.4 is cut to 2, so the loop shows a little more than the chosen stretch. The
    // seek has already happened while playback still waits.
    EXPECT_NEAR(screen->player()->currentTime().seconds(), 2.0, 0.01);
    // Just over the 0.3 s delay, so the restart has run and playback is back at the normal speed.
    driver_.advance(0.35);
    EXPECT_FALSE(screen->isReplaying);
    EXPECT_EQ(screen->nowSpeed(), 1.0);
}

// Runs whole exports at the two ends of the speed control and follows the result into the preview
// screen.
TEST_F(ImportScreenTest, ExportsTheStretchAtItsSpeed) {
    // The window divided by the speed gives the length: 60 s come out as 15 s at four times the
    // speed, and 3.75 s come out as 15 s at a quarter of it. The second stretch starts at 1 and
    // ends at 4.75, inside its 5 s movie.
    struct Case {
        const char* name;
        int tenths;
        double audio;
        int speedIndex;
        double start, window, length;
        bool voice;
    } cases[] = {
        {"fast.mp4", 600, 0, 4, 0, 60, 15, false},
        {"slow.mp4", 50, 5, 0, 1, 3.75, 15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = open(movie(c.name, c.tenths, c.audio));
        screen->speedControl()->setSelectedSegmentIndex(c.speedIndex);
        // Called directly, standing for the control's action, so the screen takes over the segment
        // that was just selected.
        screen->speedChanged();
        EXPECT_EQ(screen->nowSpeed(), RHImportViewController::kSpeeds[c.speedIndex]);
        screen->videoTrimDidChangedStartTime(c.start, c.window);
        auto preview = exportClip(screen);
        ASSERT_TRUE(preview);
        ASSERT_EQ(preview->clips.size(), 1u);
        // The preview must get the path the screen reports, so later steps work on the exported
        // file and not on the library's original.
        EXPECT_EQ(preview->clips[0], screen->exportPath());
        EXPECT_TRUE(screen->exportPath().ends_with("-IM.mp4"));
        // Half a second of tolerance leaves room for whole frames at 10 a second being stretched
        // or squeezed by the speed change.
        EXPECT_NEAR(lengthOf(preview->clips[0]), c.length, 0.5);
        // The clip with a sound track asks the preview to keep the original voice; the silent one
        // does not.
        EXPECT_EQ(preview->voice, c.voice);
        EXPECT_TRUE(preview->placeholder);
        // A stretch from 0 is moved to 1.1 frames in before the export, which stays visible in
        // leftPos. The other row starts at 1 and is not concerned.
        if (c.start == 0) {
            EXPECT_NEAR(screen->leftPos, 0.11, 1e-9);  // 1.1 frames at 10 a second
        }
    }
}

TEST_F(ImportScreenTest, AnExportNeverOverwritesAnEarlierOneOfTheSameSecond) {
    // The name has the export's second: files of that name for the next two minutes stand in for
    // exports made just before (the screen reads the clock when Done is tapped, right after).
    auto screen = open(movie("again.mp4", 30));
    // The clock is read after the screen has opened, so the time spent making and loading the
    // movie does not use up the two minutes of prepared names.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::vector<std::string> earlier;
    // Starts a second early and covers 122 seconds, so the name is taken whichever of these
    // seconds the export falls in.
    for (std::time_t t = now - 1; t <= now + 120; ++t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        char date[40];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &utc);
        // Both the plain name and the one with " 2" are taken, so the export has to go on counting
        // and reach " 3"; a single retry would not be enough.
        for (const std::string& name : {std::string(date), std::string(date) + " 2"}) {
            earlier.push_back(FileManager::joinPath(AppFileManager::privateDataPath(),
                                                    RHImportViewController::exportFileName(name)));
            std::ofstream(earlier.back()) << "earlier";
        }
    }
    auto preview = exportClip(screen);
    ASSERT_TRUE(preview);
    const std::string path = screen->exportPath();
    EXPECT_TRUE(path.ends_with(" 3-IM.mp4")) << path;
    EXPECT_EQ(std::count(earlier.begin(), earlier.end(), path), 0);
    // Thirty frames make 3 s. The picker would refuse that length, but open() hands the movie to
    // the screen directly.
    EXPECT_NEAR(lengthOf(path), 3, 0.5);
    // Reads every prepared file back, because a correct name for the new file would not show that
    // an older one had been truncated on the way.
    for (const auto& file : earlier) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "earlier") << file;
    }
}

// The movie is deleted after the screen has opened it, so the failure happens in the export and
// not while loading.
TEST_F(ImportScreenTest, FailedExportLeavesTheScreen) {
    const std::string path = movie("gone.mp4", 50);
    auto screen = open(path);
    fs::remove(path);
    auto preview = exportClip(screen);
    EXPECT_FALSE(preview);
    // The user stays on the import screen, and no overlay may remain over it, or the screen could
    // not be used for another try.
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_FALSE(ProgressHUD::HUDForView(*screen->view()));
}

}  // namespace
}  // namespace rh

namespace rh {
namespace {

using PhotoMomentTest = ImportScreenTest;

// A square picture needs no cutting, so the coordinator frames it, writes the moment and presents
// a new flow with the preview as its first screen.
TEST_F(PhotoMomentTest, SquarePhotoIsFramedAndOpensThePreviewInANewFlow) {
    auto import = start();
    auto white = Image::filledWithColor(Color::white(), Size{300, 300});
    import->continueWithImage(white);
    // The moment is written in the background and the flow appears once that is done, so the test
    // waits for the presentation itself.
    RunLoop::main().runUntil([&] { return root_->presentedViewController() != nullptr; }, 300);
    driver_.advance(1);
    auto* nav = dynamic_cast<RHNavigationController*>(root_->presentedViewController());
    ASSERT_TRUE(nav);
    auto preview = std::dynamic_pointer_cast<ImportPreview>(nav->viewControllers().front());
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->clips.size(), 1u);
    EXPECT_TRUE(fs::exists(preview->clips[0]));
    // A fresh photo-moment klippet on a shipped song.
    ASSERT_TRUE(nav->klippet());
    EXPECT_EQ(nav->klippet()->klippetTypeValue(), 1);
    EXPECT_EQ(nav->klippet()->movieURL(), std::string(kHaveEmptyMovie));

    // The placeholder is the framed picture: darkened backdrop above and below, the photo between.
    auto framed = preview->placeholder;
    ASSERT_TRUE(framed);
    const Size size = RHVideoSettingsHelper::exportedPhotoStorySize();
    EXPECT_EQ(framed->size(), size);
    const double scale = framed->scale();
    // Takes a position in points and reads the matching pixel, multiplying by the picture's scale
    // because the bitmap is stored in pixels.
    auto at = [&](double x, double y) { return framed->bitmap().pixel(int(x * scale), int(y * scale)); };
    // The square photo fills the width, so the height left over is split evenly above and below
    // it. A canvas of 300 by 400, for instance, would leave bands of 50.
    const double band = (size.height - size.width) / 2;
    // The backdrop is the photo blurred, under black at 0.6.
    auto blurred = RHFromLibraryTapped::blurredImageWithImage(white);
    ASSERT_TRUE(blurred);
    const Bitmap& b = blurred->bitmap();
    // Samples the middle of the upper and of the lower band, away from the photo's edges.
    for (double y : {band / 2, size.height - band / 2}) {
        // The backdrop spans the canvas's height: the same share of the blurred picture's height.
        const double backdrop = b.pixel(b.width() / 2, int(y / size.height * b.height())).r;
        // Black at 0.6 leaves 0.4 of the backdrop: a blurred value of 255 comes out near 102. The
        // tolerance of 4 absorbs rounding and scaling, and the check below 128 still holds if the
        // blurred picture itself were wrong.
        EXPECT_NEAR(at(size.width / 2, y).r, backdrop * 0.4, 4) << y;
        EXPECT_LT(at(size.width / 2, y).r, 128);
    }
    EXPECT_EQ(at(size.width / 2, size.height / 2).r, 255);
    // A point just inside the photo's upper left corner is still full white, so the photo reaches
    // the side of the canvas without a margin.
    EXPECT_EQ(at(2, band + 2).r, 255);
}

// A moment the media engine cannot write (no folder for it): the warning, and the preview screen
// made for it goes on the main thread, not with the engine's blocks on its export thread.
TEST_F(PhotoMomentTest, AFailedMomentWarnsAndLetsItsPreviewGoOnTheMainThread) {
    struct Tracked : ImportPreview {
        explicit Tracked(std::shared_ptr<std::atomic<int>> ends) : ends_(std::move(ends)) {}
        // Adds 1 for an end on the main thread and 100 for one elsewhere, so a single sum tells
        // both the number of ends and their thread: 1 is one good end, 2 would be two, 100 a wrong
        // thread.
        ~Tracked() override { ends_->fetch_add(isMainThread() ? 1 : 100); }
        std::shared_ptr<std::atomic<int>> ends_;
    };
    auto ends = std::make_shared<std::atomic<int>>(0);
    // Registers the scene again so this test's preview is the counting one. The counter is shared
    // with the screens, so it outlives whichever of them goes last.
    Storyboard::registerScene("Main", "capturePreview", [ends] { return std::make_shared<Tracked>(ends); });
    const fs::path data = AppFolders::privateDataPath();
    const fs::path away = data.string() + ".away";
    // With the folder moved away the engine has nowhere to write, which makes the export fail
    // without touching the engine.
    fs::rename(data, away);
    auto import = start();
    import->continueWithImage(Image::filledWithColor(Color::white(), Size{300, 300}));
    const bool warned = RunLoop::main().runUntil([&] { return !AlertView::visibleAlerts().empty(); }, 300);
    // The folder is put back before the first ASSERT, because a failed ASSERT returns at once and
    // would leave later tests without it.
    fs::rename(away, data);
    ASSERT_TRUE(warned);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"generate moment failed"});
    // The preview may go some time after the alert, once the last block holding it is released, so
    // the test waits for the counter to move. The further second gives a second end the chance to
    // show up in the sum.
    RunLoop::main().runUntil([&] { return ends->load() != 0; }, 60);
    driver_.advance(1);
    EXPECT_EQ(ends->load(), 1) << "the preview went once, on the main thread";
    EXPECT_FALSE(root_->presentedViewController());
}

// Goes the whole way for a picture that is not square: system picker, crop screen, preview. The
// preview is pushed onto the crop flow here and does not open a flow of its own.
TEST_F(PhotoMomentTest, CroppedPhotoPushesThePreviewOntoTheCropFlow) {
    // Picked in the system picker: the picker goes, the crop scene shows the library picture.
    auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::white(), Size{400, 300}));
    ASSERT_TRUE(png.ok());
    std::ofstream(fs::path(PhotoLibrary::libraryPath()) / "wide.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    auto import = start();
    import->photoMomentTapped();
    driver_.advance(1);
    auto* system = dynamic_cast<ImagePickerController*>(root_->presentedViewController());
    ASSERT_TRUE(system);
    // The folder holds one picture, so index 0 is wide.png.
    ASSERT_TRUE(system->pickAssetAtIndex(0));
    // The picture is read again by its library URL, off the main thread.
    RunLoop::main().runUntil([&] { return dynamic_cast<RHNavigationController*>(root_->presentedViewController()); }, 30);
    driver_.advance(1);
    auto* nav = dynamic_cast<RHNavigationController*>(root_->presentedViewController());
    ASSERT_TRUE(nav);
    auto crop = nav->viewControllers().front();
    auto cropScreen = std::dynamic_pointer_cast<RHCropViewController>(crop);
    ASSERT_TRUE(cropScreen && cropScreen->image);
    // The full 400 pixels show that the crop screen got the library's picture and not a reduced
    // one.
    EXPECT_EQ(cropScreen->image->pixelWidth(), 400);
    // Done on the crop screen: its 3:4 cut of the photo becomes the moment.
    auto done = driver_.findById("importImage.done");
    ASSERT_TRUE(done);
    // Taps the button on screen, so its wiring to the crop and to the coordinator is tested along
    // with the cut.
    ASSERT_TRUE(driver_.tap(*done).ok());
    driver_.advance(0.1);
    RunLoop::main().runUntil([&] { return nav->viewControllers().size() == 2; }, 300);
    driver_.advance(1);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ImportPreview>(nav->viewControllers().back()));
    EXPECT_TRUE(nav->klippet());
    // With two screens in the flow this is an ordinary pop, so the user gets back to the same crop
    // screen and can cut the picture again.
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(nav->viewControllers().back(), crop);
}

}  // namespace
}  // namespace rh

namespace rh {
namespace {

// Pictures kept only in the cloud: "<name>.cloud" records pointing at a loopback server whose
// answers the test holds back until it lets them go.
class CloudPictureTest : public LibraryImportTest {
protected:
    // The system version is 9.0 because the download belongs to version 8 and later; one test sets
    // an older version to see it left out. The encoded picture is kept, as it is both served and
    // compared with the received bytes.
    void SetUp() override {
        LibraryImportTest::SetUp();
        Device::setSystemVersion("9.0");
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::white(), Size{400, 300}));
        ASSERT_TRUE(png.ok());
        picture_.assign(png->begin(), png->end());
        // "/picture" and "/broken" (500) wait until released; "/silent" never answers.
        for (auto [path, status] : {std::pair{"/picture", 200}, std::pair{"/broken", 500}})
            server_.route("GET", path, [this, status](const httplib::Request&, httplib::Response& res) {
                std::unique_lock lock(mu_);
                // The handler waits on a server thread until the test releases it. The wait gives
                // up the lock, so release() can take it meanwhile, and it also ends when the
                // server is stopping or after 60 seconds, so a failed test does not hang.
                cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_ || server_.isStopping(); });
                res.status = status;
                if (status == 200) res.set_content(picture_, "image/png");
            });
        server_.route("GET", "/silent", [this](const httplib::Request&, httplib::Response& res) {
            server_.sleepFor(60);
            res.status = 503;
        });
    }
    // Waiting handlers are released before the server is stopped, so stopping does not have to
    // wait for them. The server must be down before the fixture goes, as its handlers use the
    // lock, the flag and the picture of this object.
    void TearDown() override {
        release();
        server_.stop();
        LibraryImportTest::TearDown();
    }
    void release() {
        // The flag is set under the lock, so a handler that has just found it false cannot miss
        // the wake-up. It stays set, and later requests are answered at once.
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // A cloud record for `url` in the library; answers its library URL.
    static std::string record(const std::string& name, const std::string& url) {
        // Writes the JSON record that takes the place of the picture's bytes. The URL answered
        // names the record itself, which is how the library knows that the picture still has to be
        // fetched.
        const auto path = fs::path(PhotoLibrary::libraryPath()) / (name + ".cloud");
        std::ofstream(path) << Value{{"url", url}}.toJson();
        return PhotoLibrary::libraryURLForPath(path.string());
    }
    // The system picker's answer for a picture of the library (none at hand for a cloud one).
    void picked(RHFromLibraryTapped& import, const std::string& url) {
        // Fills in just the reference URL and leaves the picture out, so the coordinator has to
        // get it through the library.
        auto picker = std::make_shared<ImagePickerController>();
        ImagePickerMediaInfo info;
        info.referenceURL = url;
        import.imagePickerControllerDidFinishPickingMediaWithInfo(*picker, info);
    }
    std::shared_ptr<ProgressHUD> overlay() const { return ProgressHUD::HUDForView(*root_->view()); }

    test::LoopbackServer server_;
    std::string picture_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

// The request is held at the server, so the test can look at the overlay before and after its
// grace time without depending on how fast the download is.
TEST_F(CloudPictureTest, DownloadedUnderAnOverlayAfterItsGraceTimeThenCropped) {
    auto import = start();
    picked(*import, record("beach.png", server_.url("/picture")));
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    // 2.9 s is just inside the grace time of 3 s: the overlay exists but is not shown. Another 0.2
    // s makes 3.1 s and it appears, so a quick download would show nothing.
    driver_.advance(2.9);
    ASSERT_TRUE(overlay());
    EXPECT_FALSE(overlay()->isShownToUser());
    driver_.advance(0.2);
    EXPECT_TRUE(overlay()->isShownToUser());
    EXPECT_EQ(overlay()->mode, ProgressHUD::Mode::AnnularDeterminate);

    release();
    RunLoop::main().runUntil([&] { return root_->presentedViewController() != nullptr; }, 30);
    driver_.advance(1);
    EXPECT_FALSE(overlay());
    auto* nav = dynamic_cast<RHNavigationController*>(root_->presentedViewController());
    ASSERT_TRUE(nav);
    auto crop = std::dynamic_pointer_cast<RHCropViewController>(nav->viewControllers().front());
    ASSERT_TRUE(crop && crop->image);
    EXPECT_EQ(crop->image->pixelWidth(), 400);
    // The bytes stay in the library in place of the record.
    const fs::path library(PhotoLibrary::libraryPath());
    EXPECT_TRUE(fs::exists(library / "beach.png"));
    EXPECT_FALSE(fs::exists(library / "beach.png.cloud"));
    // One asset, not two: the record is gone, so the picture is listed once and no longer as
    // cloud-only.
    ASSERT_EQ(PhotoLibrary::pictureAssets().size(), 1u);
    EXPECT_FALSE(PhotoLibrary::pictureAssets().front().cloudOnly);
}

// The failure is reported in the overlay's own label and not in an alert, so the overlay has to
// stay long enough to be read.
TEST_F(CloudPictureTest, AFailedDownloadSaysSoAndTheOverlayGoesThreeSecondsLater) {
    auto import = start();
    picked(*import, record("beach.png", server_.url("/broken")));
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    driver_.advance(3.5);
    ASSERT_TRUE(overlay() && overlay()->isShownToUser());
    // Keeps the overlay alive so its label can still be read even if it is taken off the view
    // meanwhile.
    auto hud = overlay();
    release();
    RunLoop::main().runUntil([&] { return hud->labelText == "image fetch failed"; }, 30);
    EXPECT_EQ(hud->labelText, "image fetch failed");
    // 2.5 s after the failure the overlay is still there; at 3.5 s it is gone, which puts its end
    // between the two.
    driver_.advance(2.5);
    EXPECT_TRUE(overlay());
    driver_.advance(1);
    EXPECT_FALSE(overlay());
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_TRUE(alertMessages().empty());
    // The record survives the failed download, so the picture remains in the library and can be
    // picked again.
    EXPECT_TRUE(fs::exists(fs::path(PhotoLibrary::libraryPath()) / "beach.png.cloud"));
}

// The server takes the request but does not answer within the test's time, so the overlay has to
// end on a limit of its own.
TEST_F(CloudPictureTest, SilenceEndsTheOverlayWithinThirtySeconds) {
    auto import = start();
    picked(*import, record("beach.png", server_.url("/silent")));
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    driver_.advance(3.5);
    ASSERT_TRUE(overlay() && overlay()->isShownToUser());
    // 3.5 + 26 = 29.5 s, still within the limit; one more second makes 30.5 s and the overlay must
    // be gone, with no crop screen opened.
    driver_.advance(26);
    EXPECT_TRUE(overlay());
    driver_.advance(1);
    EXPECT_FALSE(overlay());
    EXPECT_FALSE(root_->presentedViewController());
}

// On 7.1 the coordinator takes the picture straight from the picker's answer, which holds none
// here. That ends in the same alert as a null picture, and the server must not have been asked.
TEST_F(CloudPictureTest, BeforeSystemEightThePickedPictureIsTakenAsItIs) {
    Device::setSystemVersion("7.1");
    auto import = start();
    picked(*import, record("beach.png", server_.url("/picture")));
    driver_.advance(1);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"image cannot be read"});
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_FALSE(overlay());
}

TEST_F(CloudPictureTest, ImageDataOnlyWithNetworkAccessAndOnlyOverHttp) {
    // Released up front, because this test looks at the outcome of requests and not at what
    // happens while they wait.
    release();
    // Data and error are separate answers. Without network access there is no data and no error
    // either, since nothing was tried; a file URL and a 500 answer both report an error.
    struct Case {
        const char* name;
        std::string url;
        bool network;
        bool data;
        bool errorReported;
    } cases[] = {
        {"no network access", server_.url("/picture"), false, false, false},
        {"a file URL", "file:///etc/hostname", true, false, true},
        {"an error status", server_.url("/broken"), true, false, true},
        {"a picture", server_.url("/picture"), true, true, false},
    };
    for (const auto& c : cases) {
        server_.clearRequests();
        const std::string url = record(c.name, c.url);
        auto file = PhotoLibrary::assetForURL(url);
        ASSERT_TRUE(file) << c.name;
        // Atomic, so the progress handler may set it from whichever thread the download reports
        // on.
        std::atomic<bool> errorReported{false};
        // The outer optional tells whether the callback has run and the inner one whether it
        // brought data, so an answer without data is not mistaken for no answer yet.
        std::optional<std::optional<std::vector<uint8_t>>> answer;
        ImageDataRequestOptions options;
        options.networkAccessAllowed = c.network;
        options.progressHandler = [&errorReported](double, const std::optional<Error>& error) {
            if (error) errorReported = true;
        };
        PhotoLibrary::requestImageData({*file, true}, options, [&](std::optional<std::vector<uint8_t>> data) {
            answer = std::move(data);
        });
        // The callbacks capture locals of this round by reference, so the round waits for the
        // answer before they go out of scope.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return answer.has_value(); }, 30)) << c.name;
        EXPECT_EQ(answer->has_value(), c.data) << c.name;
        if (c.data) { EXPECT_EQ(std::string(answer->value().begin(), answer->value().end()), picture_); }
        EXPECT_EQ(errorReported.load(), c.errorReported) << c.name;
        // A missing answer alone would not prove that the network was left alone, so the requests
        // are counted too; clearing them at the top of the round makes 0 mean this round.
        if (!c.network) { EXPECT_EQ(server_.requestCount(), 0u); }
        // Only a delivered picture replaces its record.
        EXPECT_EQ(fs::exists(*file), !c.data) << c.name;
    }
}

}  // namespace
}  // namespace rh

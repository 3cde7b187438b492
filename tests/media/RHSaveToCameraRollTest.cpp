// Save to camera roll: the closing card probed on composed frames (the still of D - 1 s, blur and
// card rising linearly), its layers, the picture-less fallback size, and the save itself: the copy
// in the library at the source size, "temp.mp4" gone after every end, the alerts with a host view
// and the log lines without one, and the completion only after success.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "media/MediaOutputsKlippets.h"
#include "media/MediaOutputsSupport.h"
#include "media/RHSaveToCameraRollProcess.h"
#include "media/RHWatermarkExportSession.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/ImageEffects.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "store/Klippet.h"
#include "store/StoreTestSupport.h"
#include "store/User.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"

namespace rh::camera_roll_test {

using test::Rgb;

// The directory object is never deleted, so the movie written by the first call stays on disk for
// every later call in this process. `EXPECT_TRUE` is used because gtest's `ASSERT` macros return
// without a value and so do not compile in a function that returns one.
std::string twoSecondMovie() {
    static test::TempDir* dir = new test::TempDir();
    const std::string path = dir->file("two.mp4");
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(test::writeQuarterMovie(path, 2).ok());
    }
    return path;
}

// The same klippet at a quarter of the pixels, for the saves whose checks do not read pixels
// (each save renders every frame with the closing card, so the size is most of their cost).
std::string smallTwoSecondMovie() {
    static test::TempDir* dir = new test::TempDir();
    const std::string path = dir->file("two-small.mp4");
    if (!std::filesystem::exists(path)) {
        // 270 x 480 is half of 540 x 960 each way. `SavesTheCopyAndRemovesTheTemporaryFile`
        // expects exactly these numbers in the saved copy, so change both together.
        EXPECT_TRUE(test::writeQuarterMovie(path, 2, 270, 480).ok());
    }
    return path;
}

// The bitmap stores four bytes a pixel in the order blue, green, red, alpha, hence the reversed
// indexes; alpha is dropped. Nothing checks the range, so x and y must lie inside the image.
Rgb pixelOf(const Image& image, int x, int y) {
    const uint8_t* p = image.bitmap().row(y) + size_t(x) * 4;
    return {p[2], p[1], p[0]};
}

// Gives each test an empty photo library and a log sink that gathers error messages. Without a
// host view a failed save shows no alert, so those tests learn of the failure through `logged()`.
class CameraRollTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        Device::setScreen(Size{375, 667}, 2);
        PhotoLibrary::resetForTesting();
        logSink_ = Log::addSink([this](LogLevel level, std::string_view, int, std::string_view message) {
            if (level != LogLevel::Error) return;
            // The lock pairs with the one in `logged()`, as a message may be logged off the main
            // thread while a test searches the list. The text is copied because the view need not
            // outlive the call.
            std::lock_guard lock(logMu_);
            errors_.emplace_back(message);
        });
    }
    void TearDown() override {
        // The sink holds `this` and appends to `errors_`, so it has to go before the fixture does.
        Log::removeSink(logSink_);
        PhotoLibrary::resetForTesting();
        StoreTest::TearDown();
    }
    // With `withMovie` false the klippet still names roll.mp4 but no such file is made, which is
    // the missing movie case. `copy_file` throws when the target exists, so ask for a movie only
    // once per data folder.
    std::shared_ptr<Klippet> klippet(bool withMovie, std::optional<std::string> handle = "dancer") {
        auto k = insert<Klippet>(*local());
        k->setKlippetSource(std::string(kKlippetSourceLocal));
        k->setMovieURL("roll.mp4");
        if (withMovie) std::filesystem::copy_file(smallTwoSecondMovie(), AppFolders::privateDataPath() + "/roll.mp4");
        auto author = insert<User>(*local());
        author->setUniqueHandler(std::move(handle));
        k->setAuthor(author);
        return k;
    }
    std::string temporaryFile() const { return AppFolders::privateDataPath() + "/temp.mp4"; }
    bool logged(const std::string& text) {
        std::lock_guard lock(logMu_);
        for (const auto& e : errors_)
            if (e.find(text) != std::string::npos) return true;
        return false;
    }

    // Records HUDs and alerts for the whole test, so the counts add up over the rounds of a loop
    // and over successive blocks.
    test::RecordingSeams seams_;
    int logSink_ = 0;
    std::mutex logMu_;
    std::vector<std::string> errors_;
};

TEST_F(CameraRollTest, ClosingCardOverTheLastSecond) {
    auto asset = URLAsset::make(twoSecondMovie());
    auto process = RHSaveToCameraRollProcess::make();
    process->setUserhandle("dancer");
    const VideoComposition composition = process->compositionEx02(asset);
    EXPECT_EQ(composition.renderSize, (Size{540, 960}));
    EXPECT_EQ(composition.frameDuration, MediaTime::make(1, 30));
    ASSERT_TRUE(composition.animationTool);
    const auto& layers = composition.animationTool->parentLayer()->sublayers();
    ASSERT_EQ(layers.size(), 4u) << "video, still, blur, card";
    ASSERT_EQ(layers[3]->sublayers().size(), 2u);
    EXPECT_EQ(layers[3]->sublayers()[1]->string, "@dancer");
    EXPECT_EQ(layers[3]->backgroundColor, Color::black(0.3));

    // The still is the frame of 1.0 s (index 10 at 10 frames a second); blur and card follow it.
    ImagePtr still = RHWatermarkExportSession::extractImageFromAsset(asset, MediaTime::make(1, 1));
    ASSERT_TRUE(still);
    ImagePtr blurred = guaussianBlur(*still);
    ASSERT_TRUE(blurred);
    auto before = test::composedFrame(asset, composition, 0.5);
    ASSERT_TRUE(before);
    // Time 0.5 s at 10 frames a second is index 5.
    EXPECT_EQ(test::readFrameIndex(*before), 5) << "the movie itself before the last second";
    EXPECT_TRUE(test::colourNear(test::averageAround(*before, 400, 800), test::kQuarterBottomRight));
    // This point is in the bottom right quarter of the 540 x 960 frame. Still, blur and composed
    // frame are all read there, so they can be compared directly.
    const int x = 400, y = 800;
    const Rgb s = pixelOf(*still, x, y), b = pixelOf(*blurred, x, y);
    // At 30 frames a second these are 1.1, 1.5, 1.8 and about 1.97 s, so `a`, the share of the
    // last second gone by, is 0.1, 0.5, 0.8 and about 0.97.
    for (int frame : {33, 45, 54, 59}) {
        const double t = frame / 30.0;
        SCOPED_TRACE(t);
        auto composed = test::composedFrame(asset, composition, t);
        ASSERT_TRUE(composed);
        const double a = t - 1.0;
        // Only frame 33 gets here, since frame 45 gives exactly 0.5. At 1.1 s the playing movie
        // would show index 11, so reading 10 proves that the still covers it. Later the blur is at
        // least half opaque and the index is not read.
        if (a < 0.5) {
            EXPECT_EQ(test::readFrameIndex(*composed), 10) << "the still, not the playing movie";
        }
        // Follows the layer order: first the blur over the still with opacity `a`, then the card's
        // 30 % black, faded in by the same `a`. At 1.5 s a still value of 200 and a blurred one of
        // 100 mix to 150, and 15 % black leaves about 128.
        const Rgb mixed = test::blend(b, a, s);
        const Rgb expected = test::blend(Rgb{0, 0, 0}, 0.3 * a, mixed);
        EXPECT_TRUE(test::colourNear(test::averageAround(*composed, x, y), expected, 10));
    }
}

TEST_F(CameraRollTest, WithoutAPictureTheCardIs480By640AndMadeWith) {
    test::TempDir dir;
    test::SyntheticMovie spec;
    // No frames and empty video settings give a file with sound only, so there is no picture to
    // take a size or a still from.
    spec.frames = 0;
    spec.type = FileType::M4A;
    spec.videoSettings = Value();
    spec.audioSeconds = 2;
    const std::string sound = dir.file("sound.m4a");
    ASSERT_TRUE(test::writeSyntheticMovie(sound, spec).ok());
    auto composition = RHSaveToCameraRollProcess::make()->compositionEx02(URLAsset::make(sound));
    EXPECT_EQ(composition.renderSize, (Size{480, 640}));
    // No handle was set, so the text falls back from "@" and the name. The card is still the
    // fourth layer even without a picture.
    EXPECT_EQ(composition.animationTool->parentLayer()->sublayers()[3]->sublayers()[1]->string, "made with");
}

TEST_F(CameraRollTest, SavesTheCopyAndRemovesTheTemporaryFile) {
    auto k = klippet(true);
    for (bool host : {false, true}) {
        SCOPED_TRACE(host ? "with a host view" : "silent");
        // Forgets the video saved in the round before; otherwise the second round would find two.
        PhotoLibrary::resetForTesting();
        auto process = RHSaveToCameraRollProcess::make();
        if (host) process->setAttachView(std::make_shared<int>(1));
        bool completed = false;
        process->saveToCameraRoll(*k, [&] { completed = true; });
        EXPECT_EQ(bool(process->checkProgressTimer()), host);
        // The save goes on after `saveToCameraRoll` returns, so `process` and `completed` must
        // outlive this wait.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed; }, 240));
        EXPECT_FALSE(std::filesystem::exists(temporaryFile()));
        ASSERT_EQ(PhotoLibrary::savedVideos().size(), 1u);
        EXPECT_EQ(PhotoLibrary::savedVideos()[0].sourcePath, temporaryFile());
        test::OracleResult copy = test::oracleDecode(PhotoLibrary::savedVideos()[0].libraryPath);
        ASSERT_TRUE(copy.ok) << copy.error;
        EXPECT_EQ(copy.width, 270) << "the source's size";
        EXPECT_EQ(copy.height, 480);
        EXPECT_NEAR(copy.videoDuration, 2.0, 0.1);
        // Relies on the silent round coming first: the HUD of a host round would still be counted
        // in a silent one after it.
        EXPECT_EQ(seams_.huds->huds.size(), host ? 1u : 0u);
        if (host) {
            EXPECT_FALSE(seams_.huds->huds[0]->isShown());
            EXPECT_FLOAT_EQ(seams_.huds->huds[0]->progress.back(), 1.0f);
            EXPECT_FALSE(process->checkProgressTimer()->isValid());
        }
    }
    EXPECT_TRUE(seams_.alerts->alerts().empty());
}

TEST_F(CameraRollTest, AMissingMovieAlertsWithAHostAndLogsWithout) {
    auto k = klippet(false);
    for (bool host : {true, false}) {
        SCOPED_TRACE(host);
        auto process = RHSaveToCameraRollProcess::make();
        if (host) process->setAttachView(std::make_shared<int>(1));
        bool completed = false;
        process->saveToCameraRoll(*k, [&] { completed = true; });
        RunLoop::main().runUntilIdle();
        EXPECT_FALSE(completed);
        EXPECT_FALSE(process->session());
    }
    const auto alerts = seams_.alerts->alerts();
    // Checked after both rounds, so a single alert also shows that the silent round raised none.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Ooops");
    EXPECT_EQ(alerts[0].message, "Not able to export now");
    ASSERT_EQ(seams_.huds->huds.size(), 1u);
    EXPECT_FALSE(seams_.huds->huds[0]->isShown());
    EXPECT_TRUE(logged("Can't export to CameraRoll because video not exists or not ready."));
}

TEST_F(CameraRollTest, DeniedAccess) {
    auto k = klippet(true);
    PhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus::Denied);
    {
        auto process = RHSaveToCameraRollProcess::make();
        process->setAttachView(std::make_shared<int>(1));
        bool completed = false;
        process->saveToCameraRoll(*k, [&] { completed = true; });
        RunLoop::main().runUntilIdle();
        const auto alerts = seams_.alerts->alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Save Failed");
        EXPECT_EQ(alerts[0].message, "You need to allow reelhop to access your photos. Go to Settings -> Privacy -> "
                                     "Photos to change the settings.");
        EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
        // With a host view, denied access is noticed before any export starts, so there is neither
        // a session nor a HUD.
        EXPECT_FALSE(process->session()) << "nothing is tried";
        EXPECT_TRUE(seams_.huds->huds.empty());
        EXPECT_FALSE(completed);
    }
    {
        // Silent: the attempt goes on and the library refuses; the temporary copy goes away.
        auto process = RHSaveToCameraRollProcess::make();
        bool completed = false;
        process->saveToCameraRoll(*k, [&] { completed = true; });
        ASSERT_TRUE(process->session());
        // The completion does not run after a failure, so the log line is the signal to wait for.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return logged("Error saving to camera roll"); }, 240));
        // Runs what is still queued on the main loop, so that a late completion or alert would
        // show in the checks below.
        RunLoop::main().runUntilIdle();
        EXPECT_FALSE(completed);
        EXPECT_FALSE(std::filesystem::exists(temporaryFile()));
        EXPECT_TRUE(PhotoLibrary::savedVideos().empty());
        // The one alert is from the block above.
        EXPECT_EQ(seams_.alerts->alerts().size(), 1u) << "no alert without a host view";
    }
}

TEST_F(CameraRollTest, AFailedLibrarySaveAlertsWithAHost) {
    auto k = klippet(true);
    // Unlike `Denied`, this status does not stop the save up front: the export runs and the
    // library then refuses the file. That reaches the failure path with a HUD on screen, which
    // must be closed again.
    PhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus::Restricted);
    auto process = RHSaveToCameraRollProcess::make();
    process->setAttachView(std::make_shared<int>(1));
    bool completed = false;
    process->saveToCameraRoll(*k, [&] { completed = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !seams_.alerts->alerts().empty(); }, 240));
    const auto alert = seams_.alerts->alerts()[0];
    EXPECT_EQ(alert.title, "Ooops");
    EXPECT_EQ(alert.message, "Failed to save to camera roll: The user has denied the application access to their media.");
    EXPECT_FALSE(completed);
    EXPECT_FALSE(std::filesystem::exists(temporaryFile()));
    EXPECT_FALSE(seams_.huds->huds.at(0)->isShown());
}

}  // namespace rh::camera_roll_test

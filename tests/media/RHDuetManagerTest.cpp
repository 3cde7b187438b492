// Duets over real clips: the duet composition's range rule, the crop (its composition, its file, the
// failure alert), the whole composition run (B and A slices over A's sound, the dueting reports and
// their threads, the files left behind) and the failures without a crop; the duet renderer's task
// plan, its voice rule and its release after every end.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "MediaOutputsSupport.h"
#include "common/AppFileManager.h"
#include "media/RHDuetManager.h"
#include "media/RHDuetVideoSplitAndMerge.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::duet_test {

// Makes short movies whose frames carry a readable index and whose sound is a tone that changes by
// time window, runs the duet code on them, and decodes the result to see which source each frame
// and sound came from. A test starts a job with callbacks from a DuetRun, turns the main run loop
// until the job has ended, and only then locks the record to read it. The clips are shared by a
// whole suite, while the home folder and the recording seams are new for each test. B's stamps
// start at 500, above A's highest of 299, so one number tells both the source and the position.
constexpr int kStampOfB = 500;  // B's frames carry 500 + n, A's n
// The klippet-size clips: the recording B decides the duet's length; its eight slices of 1 s each
// start on a key frame (one every 30 frames). The answered klippet A runs on past B's end.
constexpr int kBFrames = 240, kAFrames = 300;
// 240 frames at 30 per second are 8 s, so each of the eight slices lasts 1 s.
constexpr double kBSeconds = kBFrames / 30.0, kSliceSeconds = kBSeconds / 8;

// In units of 1/600 s a frame at 30 per second is exactly 20 units, and 1.5 s becomes 900/600.
// Rounding keeps a double just under a whole unit from losing one.
MediaTime secs(double s) { return MediaTime::make(int64_t(std::llround(s * 600)), 600); }

// Collects what the callbacks report. They come from the export's queue as well as the main queue,
// so the fields are read and written under mu. The callbacks hold a plain pointer to this object,
// which therefore has to outlive the job.
struct DuetRun {
    std::mutex mu;
    std::vector<std::pair<float, bool>> dueting;  // value, on the main thread
    std::optional<std::string> completed;
    bool completedOnMain = false;
    int failures = 0;
    // Also empty when a failure came without a path, so it means something only together with
    // failures.
    std::optional<std::string> failedPath;
    bool failedOnMain = false;
    // Takes the lock itself; calling it with mu already held would deadlock.
    bool ended() {
        std::lock_guard lock(mu);
        return completed.has_value() || failures > 0;
    }
    RHDuetManager::CompletBlock completion() {
        return [this](const std::string& p) {
            std::lock_guard lock(mu);
            completed = p;
            completedOnMain = mainQueue().isCurrent();
        };
    }
    RHDuetManager::FailureBlock failure() {
        return [this](const std::optional<std::string>& p) {
            std::lock_guard lock(mu);
            ++failures;
            failedPath = p;
            failedOnMain = mainQueue().isCurrent();
        };
    }
    // Stores the reports in order of arrival, each with the queue it came on, so that a test can
    // check both the order and the thread.
    RHDuetManager::DuetingBlock progress() {
        return [this](float v) {
            std::lock_guard lock(mu);
            dueting.emplace_back(v, mainQueue().isCurrent());
        };
    }
};

// Base for the manager and renderer tests. GoogleTest runs the suite set-up once for each of the
// two suites, so each gets its own folder and writes its own clips.
class RHDuetManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new test::TempDir(); }
    // The clips, each written on its first use, so that a test pays only for the clips it reads: at
    // the klippet size (540 x 960, no window) the answered klippet as the crop leaves it, with its
    // tone ("a10"), and the recording, stamped apart, without sound ("b8"), both in the encoder's own
    // pixel format (nothing to convert); small ones with sound ("small36", "small45") and one
    // without ("silent45").
    static std::string clip(const std::string& name) {
        const std::string file = dir_->file(name);
        // A file that exists is taken as finished, so a clip's name has to stand for one fixed
        // content.
        if (FileManager::fileExists(file)) return file;
        test::SyntheticMovie spec;
        if (name == "a10.mp4" || name == "b8.mp4") {
            spec.width = 540;
            spec.height = 960;
            spec.frames = name == "a10.mp4" ? kAFrames : kBFrames;
            spec.source = PixelFormat::NV12VideoRange;
        } else {
            spec.width = 96;
            spec.height = 160;
            // At 30 frames per second these last 1.2 s and 1.5 s, far enough apart for a decoded
            // duration to show which clip was used.
            spec.frames = name == "small36.mp4" ? 36 : 45;
        }
        if (name == "b8.mp4") {
            spec.paint = [](PixelBuffer& pb, int index) { test::paintFrameIndex(pb, kStampOfB + index); };
        }
        if (name == "b8.mp4" || name == "silent45.mp4") spec.audioSeconds = 0;
        // EXPECT rather than ASSERT, because ASSERT can only return from a function without a
        // result.
        EXPECT_TRUE(test::writeSyntheticMovie(file, spec).ok()) << name;
        return file;
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Cleared so that no stale pointer is left before the next suite makes its own folder.
        dir_ = nullptr;
    }
    void SetUp() override {
        home_ = std::make_unique<test::TestHome>();
        seams_ = std::make_unique<test::RecordingSeams>();
    }
    // Undoes SetUp in reverse, so the seams go while the test home still exists.
    void TearDown() override {
        seams_.reset();
        home_.reset();
    }
    // Only builds the name; a clip has to be written through clip() before it can be read here.
    static std::string path(const std::string& name) { return dir_->file(name); }
    static std::string privateFile(const char* name) {
        return FileManager::joinPath(AppFileManager::privateDataPath(), name);
    }
    // Runs the main loop until the job ends or time is up, and returns whether it ended. The
    // caller must not hold run.mu, since both ended() and the callbacks take it. The main queue's
    // callbacks get their turn only while this loop runs.
    static bool waitFor(DuetRun& run, double seconds = 240) {
        bool ok = RunLoop::main().runUntil([&] { return run.ended(); }, seconds);
        // The condition is never true, so this always takes the full 0.3 s. A second failure or a
        // late report would land here and be counted.
        RunLoop::main().runUntil([] { return false; }, 0.3);  // the queued reports
        return ok;
    }

    static inline test::TempDir* dir_ = nullptr;
    std::unique_ptr<test::TestHome> home_;
    std::unique_ptr<test::RecordingSeams> seams_;
};

TEST_F(RHDuetManagerTest, TheShorterPictureDecidesTheRange) {
    struct Case {
        const char *a, *b;
        double range;  // seconds, from 0
    };
    // 36 frames = 1.2 s, 45 frames = 1.5 s; equal lengths take B's range.
    for (Case c : {Case{"small45.mp4", "small36.mp4", 1.2}, Case{"small36.mp4", "small45.mp4", 1.2},
                   Case{"small45.mp4", "small45.mp4", 1.5}}) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        AssetRef a = URLAsset::make(clip(c.a)), b = URLAsset::make(clip(c.b));
        auto composition = RHDuetManager::duetComposition(a, b);
        ASSERT_TRUE(composition);
        auto videos = composition->tracksWithMediaType(MediaType::Video);
        ASSERT_EQ(videos.size(), 1u);
        EXPECT_TRUE(composition->tracksWithMediaType(MediaType::Audio).empty());
        // B's range and A's range lie one after the other on a single track, so 1.2 s of each
        // makes 2.4 s.
        EXPECT_NEAR(composition->duration().seconds(), 2 * c.range, 1e-3);
        const CompositionTrack* track = composition->mutableTrack(videos.front().trackID);
        ASSERT_TRUE(track);
        ASSERT_EQ(track->segments().size(), 2u);
        EXPECT_EQ(track->segments()[0].sourceAsset, b);
        EXPECT_EQ(track->segments()[1].sourceAsset, a);
        // A starts where B ends, and its length is cut to the common range even when A itself is
        // longer.
        EXPECT_NEAR(track->segments()[1].targetRange.start.seconds(), c.range, 1e-3);
        EXPECT_NEAR(track->segments()[1].sourceRange.duration.seconds(), c.range, 1e-3);
    }
    // An input without a picture gives no composition.
    EXPECT_FALSE(RHDuetManager::duetComposition(URLAsset::make(path("missing.mp4")), URLAsset::make(clip("small36.mp4"))));
}

TEST_F(RHDuetManagerTest, CropCompositionFillsTheKlippetSize) {
    std::string wide = path("wide.mp4");
    test::SyntheticMovie spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.frames = 2;
    spec.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(wide, spec).ok());
    // Called only to have the file written, since the loop below names it through path().
    clip("small36.mp4");
    struct Case {
        const char* file;
        double s, tx, ty;
    };
    // The larger of the two ratios fills the frame and the overhang is split between both sides.
    // For 1920 x 1080 that is 960 / 1080, giving a width of 1706.67 and a shift of (540 - 1706.67)
    // / 2 = -583.33. For 96 x 160 it is 960 / 160 = 6 against 5.625, a width of 576 and a shift of
    // -18.
    for (Case c : {Case{"wide.mp4", 960.0 / 1080, -583.33, 0}, Case{"small36.mp4", 6, -18, 0}}) {
        SCOPED_TRACE(c.file);
        VideoComposition vc = RHDuetManager::compositionCrop(*URLAsset::make(path(c.file)));
        EXPECT_EQ(vc.renderSize.width, 540);
        EXPECT_EQ(vc.renderSize.height, 960);
        EXPECT_EQ(vc.frameDuration, MediaTime::make(1, 30));
        ASSERT_EQ(vc.instructions.size(), 1u);
        ASSERT_EQ(vc.instructions[0].layerInstructions.size(), 1u);
        AffineTransform t = vc.instructions[0].layerInstructions[0].transform.at(MediaTime::zero());
        EXPECT_NEAR(t.a, c.s, 1e-4);
        EXPECT_NEAR(t.d, c.s, 1e-4);
        EXPECT_NEAR(t.tx, c.tx, 0.01);
        EXPECT_NEAR(t.ty, c.ty, 0.01);
    }
}

TEST_F(RHDuetManagerTest, CropWritesTheCacheFileAndReplacesTheLastOne) {
    std::string crop = privateFile(RHDuetManager::kCropFileName);
    // The second pass finds the first crop still in place, and its longer duration shows that the
    // file was replaced.
    for (const char* source : {"small36.mp4", "small45.mp4"}) {
        DuetRun run;
        RHDuetManager::duetCropVideoA(clip(source), run.completion(), run.failure());
        ASSERT_TRUE(waitFor(run));
        // Declared after run, so the lock is released before the mutex it holds is destroyed.
        std::lock_guard lock(run.mu);
        ASSERT_EQ(run.completed, crop);
        EXPECT_FALSE(run.completedOnMain);  // the export's queue
        test::OracleResult o = test::oracleDecode(crop);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.width, 540);
        EXPECT_EQ(o.height, 960);
        EXPECT_NEAR(o.videoDuration, std::string(source) == "small36.mp4" ? 1.2 : 1.5, 0.05);
    }
    EXPECT_TRUE(seams_->alerts->alerts().empty());
}

TEST_F(RHDuetManagerTest, AFailedCropAlertsThenFailsWithItsPath) {
    std::string damaged = path("damaged.mp4");
    // 4096 bytes of 'x' make a file that exists but is no movie, next to a source that doesn't
    // exist at all.
    ASSERT_TRUE(FileManager::writeFileAtomically(damaged, std::string_view(std::string(4096, 'x'))).ok());
    for (const std::string& source : {path("nothing-here.mp4"), damaged}) {
        SCOPED_TRACE(source);
        DuetRun run;
        RHDuetManager::duetCropVideoA(source, run.completion(), run.failure());
        ASSERT_TRUE(waitFor(run));
        std::lock_guard lock(run.mu);
        EXPECT_FALSE(run.completed);
        EXPECT_EQ(run.failures, 1);
        // The path names the crop that was to be written, not the source, although no such file is
        // left behind.
        EXPECT_EQ(run.failedPath, privateFile(RHDuetManager::kCropFileName));
        EXPECT_TRUE(run.failedOnMain);
        EXPECT_FALSE(FileManager::fileExists(privateFile(RHDuetManager::kCropFileName)));
    }
    auto alerts = seams_->alerts->alerts();
    // One alert for each of the two sources.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "Duet Failed");
    EXPECT_EQ(alerts[0].message, "Sorry, something is wrong with this klippet, and it can't be imported.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"got it"});
}

TEST_F(RHDuetManagerTest, WithoutACropTheDuetFailsWithoutPathOrProgress) {
    DuetRun run;
    // The new test home holds no crop yet.
    RHDuetManager::duetWithVideoB(URLAsset::make(clip("small36.mp4")), run.completion(), run.failure(), run.progress());
    {
        std::lock_guard lock(run.mu);
        // The main queue can't run before this thread turns its loop, so a failure seen here would
        // have been reported from inside the call.
        EXPECT_EQ(run.failures, 0);  // on the main queue, later
    }
    ASSERT_TRUE(waitFor(run, 5));
    std::lock_guard lock(run.mu);
    EXPECT_EQ(run.failures, 1);
    // No output had been started, so there is no path to give.
    EXPECT_FALSE(run.failedPath);
    EXPECT_TRUE(run.failedOnMain);
    EXPECT_TRUE(run.dueting.empty());
    EXPECT_FALSE(run.completed);
}

TEST_F(RHDuetManagerTest, AnswerWithoutSoundFailsWithTheSoundFilePath) {
    // A crop without sound: the extraction fails.
    std::filesystem::copy_file(clip("silent45.mp4"), privateFile(RHDuetManager::kCropFileName));
    DuetRun run;
    RHDuetManager::duetWithVideoB(URLAsset::make(clip("small36.mp4")), run.completion(), run.failure(), run.progress());
    ASSERT_TRUE(waitFor(run));
    std::lock_guard lock(run.mu);
    EXPECT_EQ(run.failures, 1);
    // The path tells which step failed: here the sound file, not the duet.
    EXPECT_EQ(run.failedPath, privateFile(RHDuetManager::kSoundFileName));
    EXPECT_TRUE(run.failedOnMain);
    ASSERT_EQ(run.dueting.size(), 1u);  // 0.1 only
    EXPECT_FALSE(FileManager::fileExists(privateFile(RHDuetManager::kSoundFileName)));
}

TEST_F(RHDuetManagerTest, ADuetAlternatesBAndAOverTheSoundOfA) {
    // This clip already has the size of a crop, so it can stand in for one directly.
    std::filesystem::copy_file(clip("a10.mp4"), privateFile(RHDuetManager::kCropFileName));
    DuetRun run;
    RHDuetManager::duetWithVideoB(URLAsset::make(clip("b8.mp4")), run.completion(), run.failure(), run.progress());
    {
        std::lock_guard lock(run.mu);
        // Later reports go through the main queue, which hasn't run yet, so exactly one can be
        // there.
        ASSERT_EQ(run.dueting.size(), 1u);  // before the call returned, on the caller's thread
        EXPECT_EQ(run.dueting[0].first, 0.1f);
    }
    ASSERT_TRUE(waitFor(run));
    std::lock_guard lock(run.mu);
    ASSERT_TRUE(run.completed) << "failed with " << run.failedPath.value_or("(nothing)");
    EXPECT_FALSE(run.completedOnMain);
    EXPECT_EQ(run.failures, 0);
    const std::string out = *run.completed;
    EXPECT_EQ(std::filesystem::path(out).parent_path(), std::filesystem::path(AppFileManager::privateDataPath()));
    EXPECT_EQ(std::filesystem::path(out).extension(), ".mp4");

    // Progress: 0.1, 0.2, the render's figures, 1.0 last; rising; all but the first on the main queue.
    ASSERT_GE(run.dueting.size(), 3u);
    EXPECT_EQ(run.dueting[1].first, 0.2f);
    EXPECT_EQ(run.dueting.back().first, 1.0f);
    std::set<float> ninths;
    // Starts at 1 because the first report was made directly by the call, and because each value
    // is compared with the one before it.
    for (size_t i = 1; i < run.dueting.size(); ++i) {
        EXPECT_TRUE(run.dueting[i].second) << "report " << i << " off the main queue";
        EXPECT_GE(run.dueting[i].first + 1e-6f, run.dueting[i - 1].first) << "report " << i;
        // The render's share runs from 0.2 to 1.0 in ninths, for eight cuts and one merge. The
        // first cut ends at 0.2 + 0.8 / 9 = 0.289 and the eighth at 0.911. The set ignores a
        // figure that is reported twice.
        for (int k = 1; k <= 8; ++k)
            if (std::fabs(run.dueting[i].first - (0.2f + 0.8f * float(k) / 9)) < 1e-5f) ninths.insert(float(k));
    }
    EXPECT_EQ(ninths.size(), 8u) << "each of the eight cuts reports k / 9 at its end";

    test::OracleResult o = test::oracleDecode(out);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.width, 540);
    EXPECT_EQ(o.height, 960);
    EXPECT_NEAR(o.videoDuration, kBSeconds, 0.1);
    ASSERT_GT(o.frames.size(), size_t(kBFrames - 20));
    int wrong = 0;
    for (const auto& f : o.frames) {
        // The small addition keeps a time just under a slice boundary, such as 1.9999999, in the
        // slice that starts there.
        int slice = int(std::floor(f.pts / kSliceSeconds + 1e-6));
        int position = int(std::lround(f.pts * 30));
        // Both clips run on the duet's clock, so a slice shows its source at the same time and not
        // from where that source last stopped. At 1.5 s, slice 1 expects A's frame 45; at 2.5 s,
        // slice 2 expects B's frame 75, stamped 575.
        int expected = slice % 2 == 0 ? kStampOfB + position : position;
        // One frame of difference is allowed for rounding of the times.
        if (std::abs(f.index - expected) > 1) ++wrong;
    }
    EXPECT_LE(wrong, 8) << "frames not showing B on even and A on odd slices";
    // A's tone from its start, for the duet's length.
    ASSERT_GT(o.sampleRate, 0);
    // A's clip has 10 s of picture, so 8 s here shows that the sound was cut to B's length.
    EXPECT_NEAR(double(o.audio.size()) / o.sampleRate, kBSeconds, 0.1);
    EXPECT_LE(std::abs(test::toneLag(o.audio, o.sampleRate, 2048)), 64);
    // Near the end: A's own window there (tone windows are 0.1 s).
    const double late = kBSeconds - 0.95;
    EXPECT_EQ(test::dominantToneWindow(o.audio.data() + int(late * o.sampleRate), 2048, o.sampleRate, 150),
              int(late * test::kToneWindowsPerSecond));

    // Left behind: the crop, the sound, the duet; no segment file.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(AppFileManager::privateDataPath()))
        if (e.is_regular_file() && e.path().extension() != ".sqlite") files.insert(e.path().filename().string());
    EXPECT_TRUE(files.count(RHDuetManager::kCropFileName));
    EXPECT_TRUE(files.count(RHDuetManager::kSoundFileName));
    EXPECT_TRUE(files.count(std::filesystem::path(out).filename().string()));
    // The exported duet has a date with a space in its name, and the other files start with duet_.
    // A file with any other kind of name fails here.
    for (const auto& f : files) EXPECT_TRUE(f.find(' ') != std::string::npos || f.rfind("duet_", 0) == 0) << f;
}

TEST_F(RHDuetManagerTest, AFailedRenderHidesTheOverlaysAndFailsWithTheDuetPath) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 568));
    auto screen = std::make_shared<ViewController>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    RunLoop::main().runUntilIdle();
    // An overlay that is up before the duet starts, so that its disappearance can be seen at the
    // end.
    auto hud = ProgressHUD::showHUDAddedTo(*screen->view(), false);
    ASSERT_TRUE(hud->isShownToUser());
    // The recording disappears after the composition was built: its cuts cannot be read.
    std::string gone = path("gone.mp4");
    // The copy can be removed without harming the clip that other tests share.
    std::filesystem::copy_file(clip("small45.mp4"), gone, std::filesystem::copy_options::overwrite_existing);
    DuetRun run;
    RHDuetManager::duetWithCroppedVideoAAsset(URLAsset::make(clip("small45.mp4")), URLAsset::make(gone),
                                              run.completion(), run.failure(), run.progress());
    // The call has returned with its composition built, but the main loop hasn't turned since.
    std::filesystem::remove(gone);
    ASSERT_TRUE(waitFor(run));
    std::lock_guard lock(run.mu);
    EXPECT_FALSE(run.completed);
    EXPECT_EQ(run.failures, 1);
    EXPECT_TRUE(run.failedOnMain);
    // Checked before the path is dereferenced on the next line.
    ASSERT_TRUE(run.failedPath);
    EXPECT_EQ(std::filesystem::path(*run.failedPath).parent_path(), std::filesystem::path(AppFileManager::privateDataPath()));
    EXPECT_FALSE(hud->isShownToUser()) << "the overlay stays up after a failed duet";
}

TEST_F(RHDuetManagerTest, ExportNamesFollowTheDate) {
    std::string name = std::filesystem::path(RHDuetManager::localHighQualityVersionExportURL()).filename().string();
    // "yyyy-MM-dd HH:mm:ss +0000.mp4"
    ASSERT_EQ(name.size(), 29u) << name;
    EXPECT_EQ(name.substr(10, 1), " ");
    EXPECT_EQ(name.substr(19), " +0000.mp4");
}

// The duet renderer over a small duet composition: nine tasks, no voice from one sound track, and
// no reference kept after any end.
class RHDuetRendererTest : public RHDuetManagerTest {};

TEST_F(RHDuetRendererTest, NineTasksAndReleasedAfterTheEnd) {
    AssetRef a = URLAsset::make(clip("small45.mp4")), b = URLAsset::make(clip("small45.mp4"));
    auto composition = RHDuetManager::duetComposition(a, b);
    ASSERT_TRUE(composition);
    // The plan covers the whole composition, B's part and A's part, here 2 * 1.5 = 3 s.
    auto plan = TimeMachineEffectFactory::genSegments(std::string("duet"), MediaTime::zero(), composition->duration());
    ASSERT_TRUE(plan);
    // Eight cuts and the merge.
    EXPECT_EQ(RHVideoMergeAndSplit::countTasks(*plan, true), 9u);
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        std::weak_ptr<RHDuetVideoSplitAndMerge> weak;
        std::mutex mu;
        std::vector<std::pair<int32_t, float>> reports;
        std::string out = path(cancelled ? "cancelled.mp4" : "duet.mp4");
        {
            // r lives only in this block, so from here on the renderer has to keep itself alive
            // until its end report.
            auto r = RHDuetVideoSplitAndMerge::initWithAsset(composition);
            r->segments = *TimeMachineEffectFactory::genSegments(std::string("duet"), MediaTime::zero(), composition->duration());
            r->mergedFile = out;
            r->audioUrl = clip("small45.mp4");
            r->audioOffset = MediaTime::zero();
            weak = r;
            // The callback writes to mu and reports by reference, so this pass must not end before
            // the last report has come.
            r->splitAndMerge([&](int32_t s, float p) {
                std::lock_guard lock(mu);
                reports.emplace_back(s, p);
            });
            if (cancelled) r->cancel();
        }
        ASSERT_TRUE(RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(mu);
                // State 2 is a progress report; the first other state ends the wait, 3 for a
                // finished render and 5 for a cancelled one.
                return !reports.empty() && reports.back().first != 2;
            },
            120));
        // Gives the renderer time to drop its last references after the end report, before weak is
        // checked.
        RunLoop::main().runUntil([] { return false; }, 0.3);
        std::lock_guard lock(mu);
        EXPECT_TRUE(weak.expired()) << "the renderer outlived its end report";
        EXPECT_EQ(reports.back().first, cancelled ? 5 : 3);
        if (cancelled) continue;
        std::set<int> ends;
        for (auto& [s, p] : reports)
            for (int k = 1; k <= 9; ++k)
                if (s == 2 && std::fabs(p - float(k) / 9) < 1e-6f) ends.insert(k);
        EXPECT_EQ(ends.size(), 8u);  // the cuts; the merge ends with 3
        test::OracleResult o = test::oracleDecode(out);
        ASSERT_TRUE(o.ok) << o.error;
        // The composition is 3 s long, but the slices take turns between its halves, so the duet
        // lasts 1.5 s.
        EXPECT_NEAR(o.videoDuration, 1.5, 0.05);
        EXPECT_NEAR(double(o.audio.size()) / o.sampleRate, 1.5, 0.05);
    }
}

TEST_F(RHDuetRendererTest, OneSoundTrackGivesNoVoice) {
    // The renderer's asset itself with its one sound track, the voice asked for, no song.
    auto r = RHDuetVideoSplitAndMerge::initWithAsset(URLAsset::make(clip("small45.mp4")));
    r->segments = *TimeMachineEffectFactory::genSegments(std::string("duet"), MediaTime::zero(), secs(1.5));
    r->audioMixRate = 1;
    // Gives each segment a finished cut, so the merge can be built without rendering anything.
    for (const auto& s : r->segments) s->outputFile = clip("small45.mp4");
    auto c = r->buildMergedComposition();
    ASSERT_TRUE(c);
    // Passes with no audio track at all as well as with empty ones.
    for (const auto& t : c->tracksWithMediaType(MediaType::Audio)) EXPECT_EQ(t.timeRange.duration.seconds(), 0);
    for (const auto& s : r->segments) s->outputFile.reset();  // not ours to delete
}

}  // namespace rh::duet_test

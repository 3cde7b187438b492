// The reverser over real clips decoded by the libav oracle: window order and output times, short
// sources, progress, the errors before starting, cancellation leaving no file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <vector>

#include "media/RHReverseVideoManager.h"
#include "platform/dispatch/Queues.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::reverse_video_test {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class RHReverseVideoManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        for (auto [name, frames, audio] : {std::tuple{"s2_5.mp4", 75, -1.0}, std::tuple{"s1_0.mp4", 30, 0.0},
                                           std::tuple{"s0_5.mp4", 15, 0.0}}) {
            test::SyntheticMovie spec;
            spec.width = 96;
            spec.height = 160;
            spec.frames = frames;
            spec.audioSeconds = audio;
            ASSERT_TRUE(test::writeSyntheticMovie(dir_->file(name), spec).ok()) << name;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->file(name); }

    struct Run {
        std::shared_ptr<RHReverseVideoManager> session;
        std::atomic<int> calls{0};
        std::atomic<int> statusInHandler{-1};
        std::shared_ptr<Semaphore> done = std::make_shared<Semaphore>();
    };
    // Starts a reversal of `source` into `out` and waits for its handler.
    static void reverse(Run& run, const std::string& source, const std::string& out, bool waitForEnd = true) {
        run.session = RHReverseVideoManager::exportSessionWithAsset(URLAsset::make(source));
        run.session->setVideoSettings(test::plainVideoSettings(96, 160));
        run.session->setOutputFileType(FileType::MPEG4);
        run.session->setOutputURL(out);
        auto done = run.done;
        RHReverseVideoManager* s = run.session.get();
        ASSERT_TRUE(s->exportAsynchronouslyWithCompletionHandler([&run, s, done] {
                         ++run.calls;
                         run.statusInHandler = s->status();
                         done->signal();
                     }).ok());
        if (!waitForEnd) return;
        ASSERT_TRUE(done->waitFor(60));
    }
    static inline test::TempDir* dir_ = nullptr;
};

TEST_F(RHReverseVideoManagerTest, ReversesInOneSecondWindowsFromTheEnd) {
    Run run;
    std::string out = path("r2_5.mp4");
    reverse(run, path("s2_5.mp4"), out);
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.statusInHandler, 3);
    EXPECT_FALSE(run.session->error().has_value());
    EXPECT_FLOAT_EQ(run.session->assetFrameRate(), 30.0f);
    EXPECT_GT(run.session->progress(), 0.95f);
    EXPECT_LE(run.session->progress(), 1.0f);

    test::OracleResult r = test::oracleDecode(out);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.channels, 0);  // no sound, although the source has some
    ASSERT_FALSE(r.frames.empty());
    EXPECT_DOUBLE_EQ(r.frames.front().pts, 0.0);
    // Source frame k lands at (74 - k) / 30: last first, every frame once and in order. The
    // session ends at the last output time, so the source's first frame has no length left.
    for (size_t i = 0; i < r.frames.size(); ++i) {
        EXPECT_EQ(r.frames[i].index, 74 - int(i)) << i;
        EXPECT_NEAR(r.frames[i].pts, double(i) / 30.0, 0.002) << i;
    }
    EXPECT_GE(r.frames.size(), 74u);
    EXPECT_NEAR(r.videoDuration, 74.0 / 30.0, 0.02);
}

TEST_F(RHReverseVideoManagerTest, ShortSourcesAreOneWindowFromZero) {
    for (auto [source, frames] : {std::pair{"s1_0.mp4", 30}, std::pair{"s0_5.mp4", 15}}) {
        SCOPED_TRACE(source);
        Run run;
        std::string out = path(std::string("r_") + source);
        reverse(run, path(source), out);
        EXPECT_EQ(run.statusInHandler, 3);
        test::OracleResult r = test::oracleDecode(out);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_GE(r.frames.size(), size_t(frames - 1));
        for (size_t i = 0; i < r.frames.size(); ++i) EXPECT_EQ(r.frames[i].index, frames - 1 - int(i)) << i;
    }
}

TEST_F(RHReverseVideoManagerTest, RunsThatCannotStart) {
    // No output location.
    {
        auto s = RHReverseVideoManager::exportSessionWithAsset(URLAsset::make(path("s1_0.mp4")));
        int calls = 0;
        ASSERT_TRUE(s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; }).ok());
        EXPECT_EQ(calls, 1);  // before the start returned
        ASSERT_TRUE(s->error().has_value());
        EXPECT_EQ(s->error()->code(), -11820);
        EXPECT_EQ(s->error()->localizedDescription(), "Output URL not set");
        EXPECT_EQ(s->status(), 4);
        // A session serves one run.
        EXPECT_FALSE(s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; }).ok());
        EXPECT_EQ(calls, 1);
    }
    // A missing source and a file that is not a movie: failed at once, nothing written.
    std::ofstream(path("junk.mp4")) << "not a movie";
    for (std::string source : {path("missing.mp4"), path("junk.mp4")}) {
        SCOPED_TRACE(source);
        auto s = RHReverseVideoManager::exportSessionWithAsset(URLAsset::make(source));
        s->setVideoSettings(test::plainVideoSettings(96, 160));
        std::string out = path("never.mp4");
        s->setOutputURL(out);
        int calls = 0;
        ASSERT_TRUE(s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; }).ok());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(s->status(), 4);
        EXPECT_TRUE(s->error().has_value());
        EXPECT_FALSE(fileExists(out));
    }
    // Cancelling a session that never started does nothing.
    auto idle = RHReverseVideoManager::exportSessionWithAsset(URLAsset::make(path("s1_0.mp4")));
    idle->cancelExport();
    EXPECT_EQ(idle->status(), 0);
}

TEST_F(RHReverseVideoManagerTest, CancelLeavesNoFileAndCallsOnce) {
    Run run;
    std::string out = path("cancelled.mp4");
    reverse(run, path("s2_5.mp4"), out, false);
    run.session->cancelExport();
    run.session->cancelExport();
    // The cancel runs on the input queue: wait for the handler, then for a second call that must
    // not come.
    ASSERT_TRUE(run.done->waitFor(60));
    EXPECT_FALSE(run.done->waitFor(0.2));
    EXPECT_EQ(run.calls, 1);
    // Either the cancel came first (5), or the run had already finished (3, file kept).
    if (run.statusInHandler == 5) { EXPECT_FALSE(fileExists(out)); }
    else EXPECT_EQ(run.statusInHandler, 3);
}

}  // namespace rh::reverse_video_test

// The live-photo extractor: the five requested times, its progress, a second call while
// extracting, cancelling, a failed still, and `process` turning the stills into the live moment.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "media/RHLivePhotoFramesExtractor.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::extractor_test {

// Exports stills from one synthetic movie and checks the outcome through status codes, progress
// values and a decode of the written file. The suite shares a single movie and folder, so tests
// write to differently named outputs. Each export gets a callback that counts its calls under a
// lock, and the test thread waits on that count before judging the result. The codes met here are
// 0 new, 2 running, 3 done, 4 failed and 5 cancelled.
struct Calls {
    std::mutex mu;
    std::condition_variable cv;
    int n = 0;
    // The block holds a bare pointer to this object, so the object must outlive the export it is
    // given to.
    std::function<void()> block() {
        return [this] {
            std::lock_guard lock(mu);
            ++n;
            cv.notify_all();
        };
    }
    // The count is tested before sleeping, so a call that came before the wait is not lost. False
    // means 300 seconds passed without one.
    bool wait() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(300), [&] { return n > 0; });
    }
};

class RHLivePhotoFramesExtractorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::SyntheticMovie spec;
        spec.width = 270;
        spec.height = 480;
        spec.frames = 90;  // 3 s
        spec.audioSeconds = 0;
        ASSERT_TRUE(test::writeSyntheticMovie(dir_->file("live.mp4"), spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        home_ = std::make_unique<test::TestHome>();
        Device::setScreen(Size(375, 667), 1);  // layers drawn one to one
    }
    static std::string path(const std::string& name) { return dir_->file(name); }
    static inline test::TempDir* dir_ = nullptr;
    std::unique_ptr<test::TestHome> home_;
};

TEST_F(RHLivePhotoFramesExtractorTest, RequestedTimesAroundTheMiddle) {
    auto times = RHLivePhotoFramesExtractor::requestedTimes(MediaTime::make(3, 1));
    ASSERT_EQ(times.size(), 5u);
    const double expected[5] = {1.01, 1.23, 1.5, 1.77, 1.99};
    // The offsets live on a timescale of 60 (0.49 s is 29/60), so each lands within 1/60 s.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(times[i].seconds(), expected[i], 1.0 / 60) << i;
    }
    // The middle carries no offset, so it is compared exactly: half of 3/1 is 3/2.
    EXPECT_EQ(times[2], MediaTime::make(3, 2));
}

TEST_F(RHLivePhotoFramesExtractorTest, CancelWhenNewAndFailedStills) {
    auto fresh = RHLivePhotoFramesExtractor::exportSessionWithAsset(URLAsset::make(path("live.mp4")));
    EXPECT_EQ(fresh->status(), 0);
    fresh->cancelExport();
    EXPECT_EQ(fresh->status(), 5);
    EXPECT_EQ(fresh->progress(), 0);

    auto missing = RHLivePhotoFramesExtractor::exportSessionWithAsset(URLAsset::make(path("none.mov")));
    missing->outputURL = path("none-out.mp4");
    Calls calls;
    missing->exportAsynchronouslyWithCompletionHandler(calls.block());
    ASSERT_TRUE(calls.wait());
    // The wait ends at the first call; the pause gives a wrong second one time to show in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.n, 1);
    EXPECT_EQ(missing->status(), 4);
    EXPECT_TRUE(missing->error());
    EXPECT_FALSE(FileManager::fileExists(path("none-out.mp4")));
}

TEST_F(RHLivePhotoFramesExtractorTest, StillsBecomeTheLiveMomentAtTheOutput) {
    auto extractor = RHLivePhotoFramesExtractor::exportSessionWithAsset(URLAsset::make(path("live.mp4")));
    const std::string out = path("processed.mp4");
    extractor->outputURL = out;
    Calls calls, second;
    extractor->exportAsynchronouslyWithCompletionHandler(calls.block());
    // The status must be 2 as soon as the call returns, or the polling loop below would end before
    // sampling anything.
    EXPECT_EQ(extractor->status(), 2);
    extractor->exportAsynchronouslyWithCompletionHandler(second.block());  // neither restarts nor reports
    std::set<float> progress;
    while (extractor->status() == 2) {
        progress.insert(extractor->progress());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The status can leave 2 before the handler has run, so the count is read only after this
    // wait.
    ASSERT_TRUE(calls.wait());
    EXPECT_EQ(calls.n, 1);
    EXPECT_EQ(second.n, 0);
    ASSERT_EQ(extractor->status(), 3) << (extractor->error() ? extractor->error()->debugDescription() : "");
    EXPECT_EQ(extractor->progress(), 1.0f);
    // The last step sets 1.0 just before the status turns 3, so a read between the two sees it.
    const std::set<float> allowed = {0.01f, 0.18f, 0.36f, 0.54f, 0.72f, 0.9f, 1.0f};
    for (float p : progress) EXPECT_TRUE(allowed.count(p)) << p;
    // Five stills at 0.18 each give 0.9. Shorter steps may slip between polls, but this one must
    // last long enough to be seen.
    EXPECT_TRUE(progress.count(0.9f));
    test::OracleResult o = test::oracleDecode(out);
    ASSERT_TRUE(o.ok) << o.error;
    // Eight pictures of 0.08 s make 0.64 s.
    EXPECT_NEAR(o.videoDuration, 0.64, 0.03);
    // The loop of the stills in time order: frames 30, 37, 45, 53, 60, then back.
    ASSERT_FALSE(o.frames.empty());
    // At 30 frames a second the first time, 1.5 - 29/60 = 1.017 s, falls at 30.5, hence the
    // tolerance of one frame.
    EXPECT_NEAR(o.frames.front().index, 30, 1);
    int peak = 0;
    for (const auto& f : o.frames) peak = std::max(peak, f.index);
    EXPECT_NEAR(peak, 60, 1);
}

}  // namespace rh::extractor_test

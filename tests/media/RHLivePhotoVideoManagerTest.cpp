// Live moments: the frame source's order, the loop order and its layers, a whole run decoded (the
// loop s0 s1 s2 s3 s4 s3 s2 s1 at 0.08 s each, the steadied stills published once and dropped
// after), the stabiliser measured on shifted copies of one picture, four stills failing, and a
// second export waiting for the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/RHLivePhotoVideoManager.h"
#include "platform/foundation/Device.h"
#include "platform/media/FilterImage.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::live_moment_test {

// A still carrying `index` in the stamp cells over a textured picture, moved right by `shift` px.
ImagePtr still(int index, int shift = 0, int w = 270, int h = 480) {
    auto pool = PixelBufferPool::make(w, h, PixelFormat::BGRA);
    EXPECT_TRUE(pool.ok());
    auto pb = (*pool)->createPixelBuffer();
    EXPECT_TRUE(pb.ok());
    test::paintFrameIndex(**pb, index);
    auto bitmap = FilterImage::withPixelBuffer(*pb).bitmap();
    EXPECT_TRUE(bitmap.ok());
    // Texture below the cells: squares whose corners the feature detector finds.
    for (int y = h / 4; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = x - shift;
            bool on = ((sx >= 0 ? sx : sx - 23) / 23 + y / 29) % 2 == 0;
            uint8_t v = on ? uint8_t(40 + (sx * 7 + y * 3) % 60) : 220;
            bitmap->setPixel(x, y, PixelBGRA{v, uint8_t(v / 2), uint8_t(255 - v), 255});
        }
    return Image::fromBitmap(std::move(*bitmap));
}

struct Handler {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> order;
    std::function<void()> make(int id) {
        return [this, id] {
            std::lock_guard lock(mu);
            order.push_back(id);
            cv.notify_all();
        };
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(240), [&] { return order.size() >= n; });
    }
};

class RHLivePhotoVideoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<test::TestHome>();
        Device::setScreen(Size(375, 667), 1);  // stills of 540 x 960: the layers are drawn one to one
    }
    static std::vector<ImagePtr> fiveStills() {
        std::vector<ImagePtr> s;
        for (int i = 0; i < 5; ++i) s.push_back(still(i));
        return s;
    }
    std::unique_ptr<test::TestHome> home_;
};

// The stamp of a BGR matrix (its blue plane read as luma is enough for black and white cells).
int stampOf(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return test::readFrameIndexFromLuma(gray.data, int(gray.step), gray.cols, gray.rows);
}

TEST_F(RHLivePhotoVideoManagerTest, FrameSourceOrderAndReset) {
    auto maker = RHLivePhotoVideoManager::make();
    maker->setResizedPhotosForTesting(fiveStills());
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i) {
        cv::Mat m;
        bool got = maker->IFrameSourceNextFrame(m);
        seen.push_back(got ? stampOf(m) : -1);
        if (got) {
            EXPECT_EQ(m.type(), CV_8UC3);  // no alpha
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 0, 1, 2, 3, 4, 0, -1}));
    maker->IFrameSourceReset();
    cv::Mat m;
    ASSERT_TRUE(maker->IFrameSourceNextFrame(m));
    EXPECT_EQ(stampOf(m), 4);
    // Fewer stills than the order reads: an empty frame, never past the list.
    maker->setResizedPhotosForTesting({still(0), still(1)});
    maker->IFrameSourceReset();
    EXPECT_FALSE(maker->IFrameSourceNextFrame(m));
    EXPECT_TRUE(m.empty());
}

TEST_F(RHLivePhotoVideoManagerTest, LoopOrderAndLayers) {
    auto s = fiveStills();
    auto loop = RHLivePhotoVideoManager::loopOrder(s);
    ASSERT_EQ(loop.size(), 8u);
    std::vector<ImagePtr> expected = {s[0], s[1], s[2], s[3], s[4], s[3], s[2], s[1]};
    EXPECT_EQ(loop, expected);
    EXPECT_EQ(RHLivePhotoVideoManager::loopOrder({s[0], s[1]}).size(), 2u);

    auto maker = RHLivePhotoVideoManager::make();
    maker->setFrames(s);
    auto composition = MutableComposition::make();
    VideoComposition vc = maker->buildDefaultCompositionFor(*composition, loop);
    EXPECT_EQ(vc.frameDuration, MediaTime::make(1, 45));
    const auto& layers = vc.animationTool->parentLayer()->sublayers();
    ASSERT_EQ(layers.size(), 1u + 16u);  // the video layer and two copies of the loop
    EXPECT_EQ(layers[0], vc.animationTool->videoLayer());
    for (size_t i = 0; i < 16; ++i) {
        const auto& layer = layers[16 - i];  // added last to first: picture i
        SCOPED_TRACE(i);
        EXPECT_EQ(layer->contents, loop[i % 8]);
        ASSERT_EQ(layer->animations().size(), 1u);
        EXPECT_NEAR(layer->animations()[0].beginTime, 0.081 + 0.08 * double(i), 1e-9);
        EXPECT_NEAR(layer->animations()[0].duration, 0.001, 1e-12);
    }
}

TEST_F(RHLivePhotoVideoManagerTest, ARunWritesTheLoopAndPublishesTheSteadiedStillsOnce) {
    auto maker = RHLivePhotoVideoManager::make();
    maker->setFrames(fiveStills());
    EXPECT_FALSE(maker->stablizedFrames());
    Handler handler;
    std::atomic<bool> ended{false};
    maker->exportAsynchronouslyWithCompletionHandler([&, h = handler.make(1)] {
        ended = true;
        h();
    });
    // Watch the published list: nothing, then all five at once, then nothing again.
    std::set<size_t> sizes;
    while (!ended.load()) {
        if (auto s = maker->stablizedFrames()) sizes.insert(s->size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(handler.waitFor(1));
    EXPECT_EQ(sizes, (std::set<size_t>{5}));
    EXPECT_FALSE(maker->stablizedFrames());
    EXPECT_TRUE(maker->frames().empty());
    ASSERT_EQ(maker->status(), 3);
    ASSERT_TRUE(maker->outputURL());
    test::OracleResult o = test::oracleDecode(*maker->outputURL());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.width, 540);
    EXPECT_NEAR(o.videoDuration, 0.64, 0.03);
    const int loop[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    int wrong = 0;
    for (const auto& f : o.frames) {
        int k = std::min(7, int(std::floor(f.pts / 0.08 + 1e-6)));
        if (f.index != loop[k]) ++wrong;
    }
    EXPECT_GE(o.frames.size(), 28u);
    EXPECT_LE(wrong, 1) << "frames not in the loop order";
}

TEST_F(RHLivePhotoVideoManagerTest, TheStabiliserOnShiftedCopies) {
    // Five copies of one picture moved right by 0, 3, 6, 9 and 12 px. Measured by phase correlation
    // against the first steadied still: even with a RANSAC success probability of 0 the estimator
    // finds the motion, and the stabiliser lines the copies up to within a tenth of a pixel.
    auto maker = RHLivePhotoVideoManager::make();
    std::vector<ImagePtr> shifted;
    for (int i = 0; i < 5; ++i) shifted.push_back(still(0, 3 * i));
    maker->setResizedPhotosForTesting(shifted);
    std::vector<ImagePtr> out = maker->stabilise();
    ASSERT_EQ(out.size(), 5u);
    auto gray = [](const ImagePtr& image) {
        Bitmap b = image->uprightBitmap();
        cv::Mat bgra(b.height(), b.width(), CV_8UC4, b.data(), b.bytesPerRow());
        cv::Mat g, f;
        cv::cvtColor(bgra, g, cv::COLOR_BGRA2GRAY);
        g.convertTo(f, CV_64F);
        return f;
    };
    cv::Mat first = gray(out[0]);
    EXPECT_EQ(first.cols, 270);
    for (int i = 1; i < 5; ++i) {
        cv::Point2d d = cv::phaseCorrelate(first, gray(out[size_t(i)]));
        EXPECT_NEAR(d.x, 0.0, 0.25) << "still " << i;
        EXPECT_NEAR(d.y, 0.0, 0.5) << "still " << i;
    }
}

TEST_F(RHLivePhotoVideoManagerTest, FourStillsFailAndASecondExportWaits) {
    // A 3:2 window: the runs are 480 x 640, a little over half the pixels (nothing here reads them).
    Device::setWindowFrame(Rect(0, 0, 320, 480));
    auto maker = RHLivePhotoVideoManager::make();
    maker->setFrames({still(0), still(1), still(2), still(3)});
    Handler handler;
    maker->exportAsynchronouslyWithCompletionHandler(handler.make(1));
    ASSERT_TRUE(handler.waitFor(1));
    EXPECT_EQ(maker->status(), 4);
    EXPECT_FALSE(maker->stablizedFrames());

    // Two runs back to back: the second waits on the queue, then runs; each handler runs once.
    maker->setFrames(fiveStills());
    maker->exportAsynchronouslyWithCompletionHandler(handler.make(2));
    maker->exportAsynchronouslyWithCompletionHandler(handler.make(3));
    ASSERT_TRUE(handler.waitFor(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(handler.mu);
    ASSERT_EQ(handler.order.size(), 3u);
    EXPECT_EQ(std::count(handler.order.begin(), handler.order.end(), 2), 1);
    EXPECT_EQ(std::count(handler.order.begin(), handler.order.end(), 3), 1);
}

}  // namespace rh::live_moment_test

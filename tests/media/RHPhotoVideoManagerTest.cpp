// Photo moments and slideshows: the slideshow's layers and fades (few, ten and more photos), its
// render, the photo moment's render at the photo-story size, the 3:2 sizes, and library pictures
// turned upright and limited by the device's memory.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "content/RHImageUtil.h"
#include "media/RHPhotoVideoManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"

namespace rh::photo_test {

ImagePtr picture(int w, int h, Color c) { return Image::fromBitmap(Bitmap(w, h, c)); }

struct Done {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    std::string path;
    bool ok = false;
    void set(bool success, const std::string& p) {
        std::lock_guard lock(mu);
        ++calls;
        ok = success;
        path = p;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(560), [&] { return calls > 0; });
    }
};

class RHPhotoVideoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<test::TestHome>();
        Device::setPhysicalMemory(512ull << 20);  // the 540 sizes
    }
    std::unique_ptr<test::TestHome> home_;
};

// The photo layers of a slideshow composition, first photo first (they are added last to first).
std::vector<CompositionLayerRef> photoLayers(const VideoComposition& vc) {
    const auto& all = vc.animationTool->parentLayer()->sublayers();
    std::vector<CompositionLayerRef> photos(all.begin() + 3, all.end());
    std::reverse(photos.begin(), photos.end());
    return photos;
}

TEST_F(RHPhotoVideoManagerTest, SlideshowFades) {
    struct Case {
        size_t n;
        double t, f;
    };
    for (Case c : {Case{3, 5, 0.3}, Case{1, 15, 0.3}, Case{10, 1.5, 0.3}, Case{11, 15.0 / 11, 0.001}}) {
        SCOPED_TRACE(c.n);
        RHPhotoVideoManager maker;
        for (size_t i = 0; i < c.n; ++i) maker.photos.push_back(picture(40, 30, Color::rgba(0.1 * double(i % 10), 0.5, 0.5)));
        auto composition = RHPhotoVideoManager::blackComposition(MediaTime::make(450, 30));
        EXPECT_NEAR(composition->duration().seconds(), 15.0, 1e-9);
        VideoComposition vc = maker.buildDefaultCompositionFor(*composition);
        EXPECT_EQ(vc.renderSize, Size(540, 960));
        EXPECT_EQ(vc.frameDuration, MediaTime::make(1, 30));
        const auto& all = vc.animationTool->parentLayer()->sublayers();
        ASSERT_EQ(all.size(), 3 + c.n);
        EXPECT_EQ(all[0], vc.animationTool->videoLayer());
        EXPECT_EQ(all[1]->contentsGravity, LayerContentsGravity::ResizeAspectFill);  // the blurred first photo
        ASSERT_TRUE(all[1]->contents);
        ASSERT_TRUE(all[2]->contents);  // 60 % black
        auto photos = photoLayers(vc);
        for (size_t i = 0; i < c.n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(photos[i]->contents, maker.photos[i]);
            EXPECT_EQ(photos[i]->frame, Rect(0, 210, 540, 540));
            EXPECT_TRUE(photos[i]->masksToBounds);
            ASSERT_EQ(photos[i]->animations().size(), 1u);
            const double begin = c.t * double(i) + c.t - c.f / 2;
            EXPECT_NEAR(photos[i]->animations()[0].beginTime, begin, 1e-5);
            EXPECT_NEAR(photos[i]->animations()[0].duration, c.f, 1e-6);
            // Before, in the middle of and after its fade.
            EXPECT_NEAR(photos[i]->opacityAt(begin - 0.01), 1, 1e-6);
            EXPECT_NEAR(photos[i]->opacityAt(begin + c.f / 2), 0.5, 1e-3);
            EXPECT_NEAR(photos[i]->opacityAt(begin + c.f + 0.01), 0, 1e-6);
        }
    }
    // 3 photos: the fades start at 4.85, 9.85 and 14.85 s.
    RHPhotoVideoManager three;
    three.photos = {picture(8, 8, Color::white()), picture(8, 8, Color::white()), picture(8, 8, Color::white())};
    auto photos = photoLayers(three.buildDefaultCompositionFor(*RHPhotoVideoManager::blackComposition(MediaTime::make(450, 30))));
    EXPECT_NEAR(photos[0]->animations()[0].beginTime, 4.85, 1e-5);
    EXPECT_NEAR(photos[1]->animations()[0].beginTime, 9.85, 1e-5);
    EXPECT_NEAR(photos[2]->animations()[0].beginTime, 14.85, 1e-5);
}

TEST_F(RHPhotoVideoManagerTest, SlideshowRendersFifteenSecondsAtTheKlippetSize) {
    Device::setWindowFrame(Rect(0, 0, 320, 480));  // 3:2: 480 x 640
    RHPhotoVideoManager maker;
    // Photos of the frame's size: the compositor draws them one to one (the scaling is covered above).
    maker.photos = {picture(480, 640, Color::rgba(1, 0, 0)), picture(480, 640, Color::rgba(0, 0, 1))};
    Done done;
    maker.exportAsynchronouslyWithCompletionHandler([&] { done.set(true, ""); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.calls, 1);
    ASSERT_EQ(maker.status(), 3) << (maker.assetExport->error() ? maker.assetExport->error()->debugDescription() : "");
    ASSERT_TRUE(maker.outputURL);
    EXPECT_EQ(FileManager::lastPathComponent(*maker.outputURL), "slideShow.mp4");
    test::OracleResult o = test::oracleDecode(*maker.outputURL);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.width, 480);
    EXPECT_EQ(o.height, 640);
    EXPECT_NEAR(o.videoDuration, 15.0, 0.05);
    EXPECT_NEAR(double(o.frames.size()), 450, 2);
}

TEST_F(RHPhotoVideoManagerTest, PhotoMomentIsTenSecondsAtThePhotoStorySize) {
    struct Case {
        Rect window;
        int width, height;
        int pictureWidth, pictureHeight;
    };
    // The second picture, of other proportions, is stretched over the frame. One-colour pictures:
    // the checks read the movie's size, length and frames, not its pixels, and a canvas fills a
    // one-colour picture instead of sampling it on each of the 150 frames (stretched drawing is
    // the canvas tests' business).
    for (Case c : {Case{Rect(), 540, 960, 540, 960}, Case{Rect(0, 0, 320, 480), 540, 720, 200, 100}}) {
        SCOPED_TRACE(c.height);
        Device::setWindowFrame(c.window);
        Done done;
        RHPhotoVideoManager::generatePhotoVideo(
            Image::filledWithColor(Color::rgba(0, 1, 0), Size(c.pictureWidth, c.pictureHeight)),
            [&](const std::string& p) { done.set(true, p); },
            [&](const std::string& p) { done.set(false, p); });
        ASSERT_TRUE(done.wait());
        std::lock_guard lock(done.mu);
        ASSERT_TRUE(done.ok);
        EXPECT_EQ(FileManager::lastPathComponent(done.path), "photoStory.mp4");
        test::OracleResult o = test::oracleDecode(done.path);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, c.height);
        EXPECT_NEAR(o.videoDuration, 10.0, 0.1);
        EXPECT_NEAR(double(o.frames.size()), 150, 2);  // 1/15 s a frame
    }
}

// A JPEG of w x h whose EXIF tag says the picture is turned (6: upright is turned right).
std::vector<uint8_t> jpegWithOrientation(int w, int h, uint16_t orientation) {
    auto jpeg = ImageCodec::encodeJPEG(*picture(w, h, Color::rgba(0.2, 0.4, 0.6)), 0.9);
    EXPECT_TRUE(jpeg.ok());
    // APP1 "Exif": a little-endian TIFF header with one IFD entry (0x0112, SHORT, 1, value).
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    const size_t length = exif.size() + 2;
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg->begin() + 2, jpeg->end());
    return out;
}

TEST_F(RHPhotoVideoManagerTest, LibraryPicturesAreUprightAndLimitedByMemory) {
    ASSERT_TRUE(FileManager::createDirectory(PhotoLibrary::libraryPath()).ok());
    auto bytes = jpegWithOrientation(200, 100, 6);
    std::string file = PhotoLibrary::libraryPath() + "/IMG_0001.JPG";
    ASSERT_TRUE(FileManager::writeFileAtomically(file, bytes.data(), bytes.size()).ok());
    auto assets = PhotoLibrary::pictureAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].path, file);
    struct Case {
        uint64_t memory;
        int width, height;
    };
    // Upright 100 x 200: limited by 540 / 200 or 960 / 200 - never enlarged, so unchanged here.
    for (Case c : {Case{RHVideoSettingsHelper::kLargeMemoryThreshold, 100, 200},
                   Case{RHVideoSettingsHelper::kLargeMemoryThreshold + 1, 100, 200}}) {
        Device::setPhysicalMemory(c.memory);
        ImagePtr image = RHPhotoVideoManager::photoImageFromALAsset(assets[0]);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientation(), ImageOrientation::Up);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->pixelHeight(), c.height);
    }
    // A large picture: the limit is the memory's edge (540 at exactly 520 MiB, 960 above).
    auto large = jpegWithOrientation(2000, 1000, 6);
    ASSERT_TRUE(FileManager::writeFileAtomically(file, large.data(), large.size()).ok());
    for (Case c : {Case{RHVideoSettingsHelper::kLargeMemoryThreshold, 270, 540},
                   Case{RHVideoSettingsHelper::kLargeMemoryThreshold + 1, 480, 960}}) {
        SCOPED_TRACE(c.memory);
        Device::setPhysicalMemory(c.memory);
        ImagePtr image = RHPhotoVideoManager::photoImageFromALAsset(assets[0]);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->pixelHeight(), c.height);
    }
    // No limit, and a file that is not a picture.
    EXPECT_EQ(RHImageUtil::rightOrientationImageFromALAsset(assets[0])->pixelWidth(), 1000);
    EXPECT_FALSE(RHImageUtil::rightOrientationImageFromALAsset({PhotoLibrary::libraryPath() + "/none.jpg"}));
}

TEST_F(RHPhotoVideoManagerTest, BlurKeepsTheSizeAndSoftensEdges) {
    Bitmap b(64, 64, Color::black());
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x) b.setPixel(x, y, PixelBGRA{255, 255, 255, 255});
    ImagePtr blurred = RHImageUtil::blurredImageWithImage(Image::fromBitmap(std::move(b)));
    ASSERT_TRUE(blurred);
    EXPECT_EQ(blurred->pixelWidth(), 64);
    EXPECT_EQ(blurred->pixelHeight(), 64);
    // The black-to-white step becomes a ramp.
    Bitmap up = blurred->uprightBitmap();
    EXPECT_LT(up.pixel(28, 32).r, up.pixel(36, 32).r);
    EXPECT_GT(up.pixel(28, 32).r, 0);
    EXPECT_LT(up.pixel(36, 32).r, 255);
    EXPECT_FALSE(RHImageUtil::blurredImageWithImage(nullptr));
}

}  // namespace rh::photo_test

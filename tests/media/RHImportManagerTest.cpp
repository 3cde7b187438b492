// Imports over real clips: the framing choice, the rotated-frame and preview geometry, the two
// framings' transforms, and the export at every speed read back by its frame stamps and tones (the
// thinning of pictures only, re-timing only with a delegate, the session start of a later window,
// sound starting with the picture), plus its failures and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "media/RHImportManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::import_test {

MediaTime secs(double s) { return MediaTime::make(int64_t(std::llround(s * 600)), 600); }

class NoDrawing final : public RHAVAssetExportSessionDelegate {
public:
    void exportSessionRenderFrame(RHImportManager& session, const PixelBuffer&, const MediaTime&, PixelBuffer&) override {
        if (++calls == 3 && cancelAtThird) session.cancelExport();
    }
    std::atomic<int> calls{0};
    bool cancelAtThird = false;
};

struct Ending {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    int statusSeen = -1;
    std::function<void()> handler(RHImportManager& session) {
        return [this, &session] {
            std::lock_guard lock(mu);
            ++calls;
            statusSeen = session.status();
            cv.notify_all();
        };
    }
    bool wait(double seconds = 180) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls > 0; });
    }
};

class RHImportManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::SyntheticMovie clip;  // 9:16, so the fill composition cuts nothing
        clip.width = 108;
        clip.height = 192;
        clip.frames = 180;  // 6 s with its tone
        ASSERT_TRUE(test::writeSyntheticMovie(dir_->file("clip.mp4"), clip).ok());
        clip.audioSeconds = 0;
        clip.frames = 30;
        ASSERT_TRUE(test::writeSyntheticMovie(dir_->file("silent.mp4"), clip).ok());
        struct Shape {
            const char* name;
            int w, h;
        };
        for (Shape s : {Shape{"1920x1080.mp4", 1920, 1080}, Shape{"1440x1080.mp4", 1440, 1080},
                        Shape{"1080x1920.mp4", 1080, 1920}, Shape{"square.mp4", 96, 96}}) {
            test::SyntheticMovie still;
            still.width = s.w;
            still.height = s.h;
            still.frames = 3;
            still.audioSeconds = 0;
            ASSERT_TRUE(test::writeSyntheticMovie(dir_->file(s.name), still).ok());
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { home_ = std::make_unique<test::TestHome>(); }
    static std::string path(const std::string& name) { return dir_->file(name); }

    // A session over a file with the file's own URL.
    static std::shared_ptr<RHImportManager> session(const std::string& name) {
        auto s = RHImportManager::exportSessionWithAsset(URLAsset::make(path(name)));
        s->videoURL = path(name);
        return s;
    }
    // An import of clip.mp4 at its own size (identity composition), waited for.
    test::OracleResult importClip(double speed, bool withDelegate, MediaTimeRange range, const std::string& out,
                                  const std::string& source = "clip.mp4") {
        auto s = session(source);
        auto d = std::make_shared<NoDrawing>();
        if (withDelegate) s->delegate = d;
        s->frameRate = speed;
        s->timeRange = range;
        s->outputURL = out;
        s->videoSettings = test::plainVideoSettings(108, 192);
        s->audioSettings = test::aacSettings();
        auto vc = VideoComposition::withPropertiesOfAsset(*s->asset());
        EXPECT_TRUE(vc.ok());
        if (vc.ok()) s->videoComposition = *vc;
        Ending ending;
        s->exportAsynchronouslyWithCompletionHandler(ending.handler(*s));
        EXPECT_TRUE(ending.wait());
        {
            std::lock_guard lock(ending.mu);
            EXPECT_EQ(ending.calls, 1);
            EXPECT_EQ(ending.statusSeen, 3) << (s->error() ? s->error()->debugDescription() : "");
        }
        if (withDelegate) {
            EXPECT_GT(d->calls.load(), 0);
        }
        return test::oracleDecode(out);
    }

    static inline test::TempDir* dir_ = nullptr;
    std::unique_ptr<test::TestHome> home_;
};

TEST_F(RHImportManagerTest, RotatedFrames) {
    struct Case {
        float degrees;
        double tx, ty, width, height;
    };
    const float w = 1920, h = 1080;
    const double s45 = std::sin(M_PI / 4);
    for (Case c : {Case{90, h, 0, h, w}, Case{180, w, h, w, h}, Case{-90, 0, w, h, w}, Case{0, 0, 0, w, h},
                   Case{45, h * s45, 0, (w + h) * s45, (w + h) * s45}, Case{200, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.degrees);
        Size size;
        AffineTransform t = RHImportManager::rotateInPlaceWithDegrees(c.degrees, w, h, &size);
        EXPECT_NEAR(t.tx, c.tx, 0.01);
        EXPECT_NEAR(t.ty, c.ty, 0.01);
        EXPECT_NEAR(size.width, c.width, 0.01);
        EXPECT_NEAR(size.height, c.height, 0.01);
        if (c.degrees == 90 || c.degrees == 180 || c.degrees == -90) {
            // The turned frame starts at the origin.
            Rect r = t.applyToRect(Rect(0, 0, w, h));
            EXPECT_NEAR(r.x(), 0, 0.01);
            EXPECT_NEAR(r.y(), 0, 0.01);
        }
    }
}

TEST_F(RHImportManagerTest, FramingChoice) {
    struct Case {
        const char* file;
        float degrees;
        bool wholeFrame;
    };
    for (Case c : {Case{"1920x1080.mp4", 0, true}, Case{"1920x1080.mp4", 180, true}, Case{"1920x1080.mp4", 90, false},
                   Case{"1920x1080.mp4", -90, false}, Case{"1080x1920.mp4", 0, false}, Case{"1080x1920.mp4", 180, false},
                   Case{"1080x1920.mp4", 90, true}, Case{"1080x1920.mp4", -90, true}, Case{"square.mp4", 0, true},
                   Case{"square.mp4", 90, true}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.degrees));
        auto s = session(c.file);
        s->rotateVideoPlayer(nullptr, c.degrees);
        EXPECT_EQ(s->finalDegrees(), c.degrees);
        EXPECT_EQ(s->usesWholeFrame(), c.wholeFrame);
    }
    // Before any rotation preview: 0 degrees, the natural size, the identity once built.
    auto s = session("1080x1920.mp4");
    EXPECT_EQ(s->renderSize.width, 0);
    VideoComposition vc = s->buildDefaultVideoComposition();
    EXPECT_EQ(s->renderSize.width, 1080);
    EXPECT_EQ(s->renderSize.height, 1920);
    EXPECT_TRUE(s->transform.isIdentity());
    EXPECT_EQ(vc.frameDuration, MediaTime::make(1, 30));
    EXPECT_EQ(vc.renderSize.width, 540);
}

// Where the source's corners land on the canvas.
Rect landing(const VideoComposition& vc, Size natural) {
    return vc.instructions.at(0).layerInstructions.at(0).transform.at(MediaTime::zero()).applyToRect(
        Rect(0, 0, natural.width, natural.height));
}

TEST_F(RHImportManagerTest, FillCoversTheFrameAndCutsTheOverflowEqually) {
    struct Case {
        const char* file;
        float degrees;
        double scale;
        Rect covered;
    };
    for (Case c : {Case{"1920x1080.mp4", 90, 0.5, Rect(0, 0, 540, 960)},
                   Case{"1440x1080.mp4", 90, 2.0 / 3, Rect(-90, 0, 720, 960)},
                   Case{"1920x1080.mp4", -90, 0.5, Rect(0, 0, 540, 960)},
                   Case{"1080x1920.mp4", 0, 0.5, Rect(0, 0, 540, 960)},
                   Case{"1080x1920.mp4", 180, 0.5, Rect(0, 0, 540, 960)}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.degrees));
        auto s = session(c.file);
        s->rotateVideoPlayer(nullptr, c.degrees);
        VideoComposition vc = s->buildDefaultVideoComposition();
        AffineTransform t = vc.instructions[0].layerInstructions[0].transform.at(MediaTime::zero());
        EXPECT_NEAR(std::hypot(t.a, t.b), c.scale, 1e-6);
        Size natural = s->asset()->tracksWithMediaType(MediaType::Video).front().naturalSize;
        Rect r = landing(vc, natural);
        EXPECT_NEAR(r.x(), c.covered.x(), 0.01);
        EXPECT_NEAR(r.y(), c.covered.y(), 0.01);
        EXPECT_NEAR(r.width(), c.covered.width(), 0.01);
        EXPECT_NEAR(r.height(), c.covered.height(), 0.01);
    }
    // 1920 x 1080 at 90: scaled by 0.5 and moved by (0, -540) before the turn.
    auto s = session("1920x1080.mp4");
    s->rotateVideoPlayer(nullptr, 90);
    AffineTransform t = s->buildDefaultVideoComposition().instructions[0].layerInstructions[0].transform.at(MediaTime::zero());
    AffineTransform expected = AffineTransform::scale(0.5, 0.5)
                                   .concat(AffineTransform::translation(0, -540))
                                   .concat(AffineTransform::rotation(M_PI / 2));
    EXPECT_NEAR(t.tx, expected.tx, 1e-3);
    EXPECT_NEAR(t.ty, expected.ty, 1e-3);
}

TEST_F(RHImportManagerTest, WholeFrameFitsThePictureOverItsDimmedBlurredStill) {
    struct Case {
        Rect window;
        double W, H, L, K;
    };
    for (Case c : {Case{Rect(), 540, 960, 540, 303.75}, Case{Rect(0, 0, 320, 480), 480, 640, 480, 270}}) {
        SCOPED_TRACE(c.H);
        Device::setWindowFrame(c.window);
        auto s = session("1920x1080.mp4");
        VideoComposition vc = s->buildDefaultVideoCompositionForOriginalSize();
        EXPECT_EQ(vc.renderSize.width, c.W);
        EXPECT_EQ(vc.renderSize.height, c.H);
        // The stretched picture covers the whole canvas (the fixed 1.78 would miss at 480 x 640).
        Rect r = landing(vc, Size(1920, 1080));
        EXPECT_NEAR(r.width(), c.W, 0.01);
        EXPECT_NEAR(r.height(), c.H, 0.01);
        ASSERT_TRUE(vc.animationTool);
        const auto& parent = vc.animationTool->parentLayer();
        ASSERT_EQ(parent->sublayers().size(), 3u);
        const auto& backdrop = parent->sublayers()[0];
        const auto& dimming = parent->sublayers()[1];
        const auto& video = parent->sublayers()[2];
        EXPECT_EQ(video, vc.animationTool->videoLayer());
        EXPECT_NEAR(video->frame.width(), c.L, 1e-3);
        EXPECT_NEAR(video->frame.height(), c.K, 1e-3);
        EXPECT_NEAR(video->frame.x() + video->frame.width() / 2, c.W / 2, 1e-3);
        EXPECT_NEAR(video->frame.y() + video->frame.height() / 2, c.H / 2, 1e-3);
        ASSERT_TRUE(backdrop->contents);
        EXPECT_EQ(backdrop->contentsGravity, LayerContentsGravity::ResizeAspectFill);
        EXPECT_NEAR(dimming->backgroundColor.alpha, 0.6, 1e-6);
        EXPECT_EQ(dimming->backgroundColor.red, 0);
        for (const auto& l : parent->sublayers()) EXPECT_FALSE(l->masksToBounds);
    }
    Device::resetForTesting();
    EXPECT_NEAR(RHImportManager::getAspectFitRect(Size(1920, 1080), Size(540, 960)).height, 303.75, 1e-9);
}

// The import's own framings in the encoder's format: upright ones are scaled straight from the
// source planes and show what the general way shows (forced by an opacity a hair under 1, which
// blends as opaque); turned ones go the general way.
TEST_F(RHImportManagerTest, UprightFramingsScaleStraightFromTheSourcePlanes) {
    struct Case {
        const char* file;
        float degrees;
        bool wholeFrame;
        int64_t direct;  // of the clip's 3 frames
    } cases[] = {
        {"1080x1920.mp4", 0, false, 3},
        {"1440x1080.mp4", -90, false, 0},
        {"1920x1080.mp4", 0, true, 3},
        {"1080x1920.mp4", 90, true, 0},
    };
    const auto read = [](const AssetRef& asset, const VideoComposition& vc, int64_t& direct) {
        std::vector<SampleBufferRef> frames;
        auto reader = *AssetReader::make(asset);
        auto output = *AssetReaderVideoCompositionOutput::make(asset->tracksWithMediaType(MediaType::Video),
                                                               Value{{std::string(kPixelFormatKey), "420v"}});
        output->setVideoComposition(vc);
        reader->addOutput(output);
        EXPECT_TRUE(reader->startReading());
        while (auto s = output->copyNextSampleBuffer()) frames.push_back(s);
        EXPECT_FALSE(reader->error());
        direct = output->directFrames();
        return frames;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(int(c.degrees)));
        auto s = session(c.file);
        s->rotateVideoPlayer(nullptr, c.degrees);
        ASSERT_EQ(s->usesWholeFrame(), c.wholeFrame);
        VideoComposition vc = c.wholeFrame ? s->buildDefaultVideoCompositionForOriginalSize() : s->buildDefaultVideoComposition();
        VideoComposition general = vc;
        general.instructions[0].layerInstructions[0].setOpacity(0.9999);
        int64_t direct = -1, generalDirect = -1;
        auto frames = read(s->asset(), vc, direct);
        auto reference = read(s->asset(), general, generalDirect);
        ASSERT_EQ(frames.size(), 3u);
        ASSERT_EQ(reference.size(), 3u);
        EXPECT_EQ(direct, c.direct);
        EXPECT_EQ(generalDirect, 0);
        auto diff = test::comparePictures(*frames[1]->imageBuffer(), *reference[1]->imageBuffer());
        EXPECT_LT(diff.mean, 1.5);
        EXPECT_LT(diff.farShare, 0.01);
    }
}

// A BT.709 clip (most phone footage) is imported in its own matrix and the clip says so: read back,
// its colours are the source's. Read as BT.601 they would be off by up to about 20 levels.
TEST_F(RHImportManagerTest, Bt709ClipsKeepTheirColours) {
    struct Patch {
        int x, y;  // the centre, in the 540x960 clip (the source is twice the size)
        uint8_t r, g, b;
    };
    const Patch patches[] = {{135, 240, 200, 40, 40}, {405, 240, 40, 180, 60}, {135, 720, 50, 60, 210},
                             {405, 720, 230, 200, 40}};
    test::SyntheticMovie spec;
    spec.width = 1080;
    spec.height = 1920;
    spec.frames = 3;
    spec.audioSeconds = 0;
    spec.paint = [&](PixelBuffer& pb, int) {
        for (int y = 0; y < pb.height(); ++y) {
            uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
            for (int x = 0; x < pb.width(); ++x) {
                const Patch& p = patches[(y * 2 >= pb.height() ? 2 : 0) + (x * 2 >= pb.width() ? 1 : 0)];
                uint8_t* px = row + size_t(x) * 4;
                px[0] = p.b;
                px[1] = p.g;
                px[2] = p.r;
                px[3] = 255;
            }
        }
    };
    spec.videoSettings = test::bt709VideoSettings(spec.width, spec.height);
    ASSERT_TRUE(test::writeSyntheticMovie(path("phone709.mp4"), spec).ok());

    auto s = session("phone709.mp4");
    ASSERT_FALSE(s->usesWholeFrame());
    s->frameRate = 1;
    s->outputURL = path("phone709-out.mp4");
    s->videoSettings = RHVideoSettingsHelper::videoSetting();
    s->audioSettings = test::aacSettings();
    Ending ending;
    s->exportAsynchronouslyWithCompletionHandler(ending.handler(*s));
    ASSERT_TRUE(ending.wait());
    ASSERT_EQ(s->status(), 3) << (s->error() ? s->error()->debugDescription() : "");

    auto out = URLAsset::make(path("phone709-out.mp4"));
    auto tracks = out->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_TRUE(tracks[0].formatDescription);
    EXPECT_EQ(tracks[0].formatDescription->colorYCbCrMatrix(), kVideoYCbCrMatrixITU_R_709_2);
    auto picture = test::firstPictureAsBGRA(path("phone709-out.mp4"));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), 540);
    for (const Patch& p : patches) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        auto colour = test::colourAt(*picture, p.x, p.y);
        EXPECT_NEAR(colour.red, p.r, 6);
        EXPECT_NEAR(colour.green, p.g, 6);
        EXPECT_NEAR(colour.blue, p.b, 6);
    }
}

// The whole frame's backdrop is blurred at the size it is shown: a big still is scaled down first
// with the radius, which looks like the full-size blur scaled down; a small one is blurred as is.
TEST_F(RHImportManagerTest, BackdropIsBlurredAtItsShownSize) {
    const auto stripes = [](int w, int h) {
        Bitmap b(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.setPixel(x, y, (x / 40 + y / 60) % 2 ? PixelBGRA{230, 200, 40, 255} : PixelBGRA{20, 60, 120, 255});
        return Image::fromBitmap(std::move(b));
    };
    const Size canvas(540, 960);
    auto big = stripes(1920, 1080);  // shown at 960 / 1080 of its size
    auto ours = RHImportManager::blurredBackdrop(big, canvas);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->pixelWidth(), 1707);
    EXPECT_EQ(ours->pixelHeight(), 960);
    auto whole = RHImportManager::blurredImageWithImage(big);
    ASSERT_TRUE(whole);
    auto reference = whole->scaledToPixelSize(1707, 960);
    double sum = 0;
    for (int y = 0; y < 960; y += 7)
        for (int x = 0; x < 1707; x += 7) {
            PixelBGRA a = ours->bitmap().pixel(x, y), b = reference->bitmap().pixel(x, y);
            sum += std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r);
        }
    const double mean = sum / (3.0 * ((960 + 6) / 7) * ((1707 + 6) / 7));
    EXPECT_LT(mean, 3.0);
    // Unblurred stripes would differ by far more.
    EXPECT_GT(std::abs(int(ours->bitmap().pixel(20, 30).r) - int(big->bitmap().pixel(20, 30).r)), 10);

    auto small = stripes(320, 180);  // shown larger than it is: blurred as it is
    auto smallOurs = RHImportManager::blurredBackdrop(small, canvas);
    auto smallWhole = RHImportManager::blurredImageWithImage(small);
    ASSERT_TRUE(smallOurs && smallWhole);
    EXPECT_EQ(smallOurs->bitmap(), smallWhole->bitmap());
}

// The import's backdrop decodes its still straight at the shown size (the scaling done by the
// conversion) and keeps only what shows and what the blur reaches from it: the part that shows is
// the same picture as the full-size still made into a backdrop. A still shown larger than it is
// comes whole, as before.
TEST_F(RHImportManagerTest, BackdropOfAVideoShowsItsStillBlurredAtItsShownSize) {
    const Size canvas(540, 960);
    struct Case {
        const char* file;
        int w, h;        // the backdrop made
        int fullW, fullH;  // the full still made into a backdrop
    } cases[] = {{"1920x1080.mp4", 623, 960, 1707, 960}, {"1440x1080.mp4", 622, 960, 1280, 960},
                 {"square.mp4", 96, 96, 96, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto asset = URLAsset::make(path(c.file));
        auto ours = RHImportManager::backdropForVideo(asset, canvas);
        auto reference = RHImportManager::blurredBackdrop(RHImportManager::thumbnailImageForVideo(asset, 1.0), canvas);
        ASSERT_TRUE(ours && reference);
        ASSERT_EQ(ours->pixelWidth(), c.w);
        ASSERT_EQ(ours->pixelHeight(), c.h);
        ASSERT_EQ(reference->pixelWidth(), c.fullW);
        ASSERT_EQ(reference->pixelHeight(), c.fullH);
        // What the aspect-fill shows: the centred canvas-sized window (all of a smaller still).
        const int showW = std::min(c.w, int(canvas.width)), showH = std::min(c.h, int(canvas.height));
        const int ox = (c.w - showW) / 2, oy = (c.h - showH) / 2;
        const int rx = (c.fullW - showW) / 2, ry = (c.fullH - showH) / 2;
        double sum = 0;
        for (int y = 0; y < showH; ++y)
            for (int x = 0; x < showW; ++x) {
                PixelBGRA a = ours->bitmap().pixel(ox + x, oy + y), b = reference->bitmap().pixel(rx + x, ry + y);
                sum += std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r);
            }
        const double mean = sum / (3.0 * showW * showH);
        EXPECT_LT(mean, 2.0);  // measured 0.01-0.9; without the blur's reach kept, 2.4-3.3
    }
}

TEST_F(RHImportManagerTest, SquarePreviewCentresTheHeightOnWhite) {
    struct Case {
        const char* file;
        double scale;
        Rect landed;
    };
    for (Case c : {Case{"1920x1080.mp4", 480.0 / 1080, Rect(-186.667, 0, 853.333, 480)},
                   Case{"1080x1920.mp4", 0.25, Rect(105, 0, 270, 480)}}) {
        SCOPED_TRACE(c.file);
        auto player = Player::make();
        RHImportManager::rotateInFullVideoSquarePlayer(player, path(c.file), 0);
        ASSERT_TRUE(player->currentItem());
        auto vc = player->currentItem()->videoComposition();
        ASSERT_TRUE(vc);
        EXPECT_EQ(vc->renderSize.width, 480);
        EXPECT_EQ(vc->instructions[0].backgroundColor, Color::white());
        Size natural = URLAsset::make(path(c.file))->tracksWithMediaType(MediaType::Video).front().naturalSize;
        Rect r = landing(*vc, natural);
        EXPECT_NEAR(r.x(), c.landed.x(), 0.01);
        EXPECT_NEAR(r.width(), c.landed.width(), 0.01);
        EXPECT_NEAR(r.height(), c.landed.height(), 0.01);
    }
}

TEST_F(RHImportManagerTest, SpeedTimingRules) {
    EXPECT_EQ(RHImportManager::thinningStep(4), 8);
    EXPECT_EQ(RHImportManager::thinningStep(2), 4);
    EXPECT_EQ(RHImportManager::thinningStep(1), 1);
    EXPECT_EQ(RHImportManager::thinningStep(0.5), 0);
    EXPECT_EQ(RHImportManager::thinningStep(0.25), 0);
    EXPECT_EQ(RHImportManager::sessionStartFor(secs(10), 2), secs(5));
    EXPECT_EQ(RHImportManager::sessionStartFor(secs(10), 0.25), secs(40));
    // A timescale that truncates to 0: the exact start / speed.
    EXPECT_NEAR(RHImportManager::sessionStartFor(MediaTime::make(3, 2), 0.25).seconds(), 6.0, 1e-9);
    EXPECT_EQ(RHImportManager::retimed(MediaTime::make(600, 600), 2), MediaTime::make(60000, 120000));
}

TEST_F(RHImportManagerTest, SpeedsByStampsAndTones) {
    struct Case {
        double speed;
        int step;  // stamps between kept pictures
    };
    for (Case c : {Case{4, 8}, Case{2, 4}, Case{1, 1}, Case{0.5, 1}, Case{0.25, 1}}) {
        SCOPED_TRACE(c.speed);
        std::string out = path("speed" + std::to_string(c.speed) + ".mp4");
        test::OracleResult o =
            importClip(c.speed, true, MediaTimeRange::make(MediaTime::zero(), MediaTime::positiveInfinity()), out);
        ASSERT_TRUE(o.ok) << o.error;
        ASSERT_GT(o.frames.size(), 5u);
        int off = 0;
        for (size_t i = 0; i < o.frames.size(); ++i) {
            const auto& f = o.frames[i];
            // Written at source time / speed: stamp = pts x speed x 30.
            if (std::abs(f.index - int(std::lround(f.pts * c.speed * 30))) > 1) ++off;
            if (i > 0 && c.step > 1 && f.index - o.frames[i - 1].index != c.step) ++off;
        }
        EXPECT_LE(off, 2);
        // About the source's 6 s / speed (less the last picture, which has no length left).
        EXPECT_NEAR(o.videoDuration, 6.0 / c.speed, 6.0 / c.speed * 0.05 + 0.3);
        // Sound keeps its speed from the start and never outlasts the picture.
        ASSERT_GT(o.sampleRate, 0);
        const double soundSeconds = double(o.audio.size()) / o.sampleRate;
        EXPECT_NEAR(soundSeconds, std::min(6.0, o.videoDuration), 0.15);
        EXPECT_LE(std::abs(test::toneLag(o.audio, o.sampleRate, 2048)), 64);
        int at = int(1.05 * o.sampleRate);
        if (int(o.audio.size()) > at + 2048) {
            EXPECT_EQ(test::dominantToneWindow(o.audio.data() + at, 2048, o.sampleRate), 10);
        }
    }
}

TEST_F(RHImportManagerTest, ALaterWindowStartsPictureAndSoundTogether) {
    std::string out = path("window.mp4");
    test::OracleResult o = importClip(2, true, MediaTimeRange::make(secs(2), secs(4)), out);
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_FALSE(o.frames.empty());
    EXPECT_NEAR(o.frames.front().index, 60, 1);  // 2 s in, written at the session start (1 s)
    EXPECT_NEAR(o.frames.front().pts, 0, 0.02);
    EXPECT_NEAR(o.videoDuration, 2.0, 0.2);
    // The sound of 2 s plays at the picture's start.
    ASSERT_GT(o.audio.size(), 4096u);
    EXPECT_EQ(test::dominantToneWindow(o.audio.data() + o.sampleRate / 20, 2048, o.sampleRate), 20);
}

TEST_F(RHImportManagerTest, WithoutADelegatePicturesKeepTheirSourceTimes) {
    test::OracleResult o = importClip(2, false, MediaTimeRange::make(MediaTime::zero(), MediaTime::positiveInfinity()),
                                      path("nodelegate.mp4"));
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_GT(o.frames.size(), 10u);
    for (const auto& f : o.frames) EXPECT_NEAR(f.index, f.pts * 30, 1.01);
    EXPECT_NEAR(o.videoDuration, 6.0, 0.3);
}

TEST_F(RHImportManagerTest, WithoutSoundTheClipEndsWithThePicture) {
    test::OracleResult o = importClip(1, true, MediaTimeRange::make(MediaTime::zero(), MediaTime::positiveInfinity()),
                                      path("silent-out.mp4"), "silent.mp4");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_NEAR(o.videoDuration, 1.0, 0.1);
    EXPECT_TRUE(o.audio.empty());
}

TEST_F(RHImportManagerTest, FailuresCallTheHandlerOnceAndLeaveNoFile) {
    {
        // No output URL: at once, before the call returns.
        auto s = session("clip.mp4");
        Ending ending;
        s->exportAsynchronouslyWithCompletionHandler(ending.handler(*s));
        EXPECT_EQ(ending.calls, 1);
        ASSERT_TRUE(s->error());
        EXPECT_EQ(s->error()->code(), -11820);
        EXPECT_EQ(s->error()->localizedDescription(), "Output URL not set");
    }
    struct Case {
        const char* source;
        double start;
    };
    for (Case c : {Case{"clip.mp4", 100}, Case{"missing.mp4", 0}}) {
        SCOPED_TRACE(c.source);
        // A window past the end (no picture handled), or a missing file.
        auto s = session(c.source);
        std::string out = path(std::string("fail-") + c.source);
        s->outputURL = out;
        s->timeRange = MediaTimeRange::make(secs(c.start), secs(2));
        s->videoSettings = test::plainVideoSettings(108, 192);
        s->audioSettings = test::aacSettings();
        Ending ending;
        s->exportAsynchronouslyWithCompletionHandler(ending.handler(*s));
        ASSERT_TRUE(ending.wait());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no second call follows
        std::lock_guard lock(ending.mu);
        EXPECT_EQ(ending.calls, 1);
        // A missing file has no reader: nothing was written (0); an empty window failed (4).
        EXPECT_EQ(ending.statusSeen, c.start > 0 ? 4 : 0);
        EXPECT_TRUE(s->error());
        EXPECT_FALSE(FileManager::fileExists(out));
    }
}

TEST_F(RHImportManagerTest, CancelEndsOnceWithNothingLeft) {
    auto s = session("clip.mp4");
    s->cancelExport();  // before any export: nothing
    std::string out = path("cancelled.mp4");
    s->outputURL = out;
    s->frameRate = 0.25;
    s->videoSettings = test::plainVideoSettings(108, 192);
    s->audioSettings = test::aacSettings();
    auto cancelling = std::make_shared<NoDrawing>();
    cancelling->cancelAtThird = true;
    s->delegate = cancelling;
    Ending ending;
    s->exportAsynchronouslyWithCompletionHandler(ending.handler(*s));
    ASSERT_TRUE(ending.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(ending.mu);
    EXPECT_EQ(ending.calls, 1);
    EXPECT_EQ(ending.statusSeen, 5);
    EXPECT_EQ(s->status(), 0);
    EXPECT_FALSE(FileManager::fileExists(out));
}

}  // namespace rh::import_test

// Video compositions through the reader outputs: the crop, fill and preview mappings at their
// numbers, frame grids, invalid compositions, opacity and layer order; the animation tool's layers;
// the audio-mix output's volumes on two tones.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/Composition.h"
#include "platform/media/FilterImage.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh::video_composition_test {

MediaTime vt(int64_t v, int32_t ts) { return MediaTime::make(v, ts); }

// Red encodes x, green encodes y (0..255 across the picture), blue 0: a probe tells which source
// pixel landed where, to a few pixels.
void paintGradient(PixelBuffer& pb, int) {
    int w = pb.width(), h = pb.height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
        for (int x = 0; x < w; ++x) {
            row[x * 4 + 0] = 0;
            row[x * 4 + 1] = uint8_t(y * 255 / (h - 1));
            row[x * 4 + 2] = uint8_t(x * 255 / (w - 1));
            row[x * 4 + 3] = 255;
        }
    }
}

// Waves across both axes (a period of 64 source pixels): a picture placed a pixel off, or scaled
// wrongly, shows at once, while a smooth scaling filter barely changes it.
void paintWaves(PixelBuffer& pb, int) {
    int w = pb.width(), h = pb.height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
        const double gy = 128 + 100 * std::sin(2 * M_PI * y / 64);
        for (int x = 0; x < w; ++x) {
            const double gx = 128 + 100 * std::sin(2 * M_PI * x / 64);
            row[x * 4 + 0] = uint8_t(std::lround((gx + gy) / 2));
            row[x * 4 + 1] = uint8_t(std::lround(gy));
            row[x * 4 + 2] = uint8_t(std::lround(gx));
            row[x * 4 + 3] = 255;
        }
    }
}

class VideoCompositionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new test::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A gradient (or waves) movie of w x h, 3 frames, no sound, written once per size.
    static AssetRef gradient(int w, int h, bool waves = false) {
        std::string path = dir_->file((waves ? "waves" : "gradient") + std::to_string(w) + "x" + std::to_string(h) + ".mp4");
        if (!std::ifstream(path)) {
            test::SyntheticMovie spec;
            spec.width = w;
            spec.height = h;
            spec.frames = 3;
            spec.audioSeconds = 0;
            spec.paint = waves ? paintWaves : paintGradient;
            EXPECT_TRUE(test::writeSyntheticMovie(path, spec).ok());
        }
        return URLAsset::make(path);
    }
    static AssetRef toneClip() {
        std::string path = dir_->file("tone.mov");
        if (!std::ifstream(path)) {
            test::SyntheticMovie spec;
            spec.type = FileType::QuickTimeMovie;
            spec.width = 64;
            spec.height = 64;
            spec.frames = 30;
            EXPECT_TRUE(test::writeSyntheticMovie(path, spec).ok());
        }
        return URLAsset::make(path, {true});
    }
    static VideoComposition oneLayer(const AssetRef& asset, Size render, AffineTransform t, Color bg = Color::black(),
                                     MediaTime fd = vt(1, 30)) {
        VideoComposition vc;
        vc.frameDuration = fd;
        vc.renderSize = render;
        VideoCompositionInstruction ins;
        ins.timeRange = MediaTimeRange::make(MediaTime::zero(), asset->duration());
        ins.backgroundColor = bg;
        auto layer = VideoCompositionLayerInstruction::forTrack(asset->tracksWithMediaType(MediaType::Video)[0].trackID);
        layer.setTransform(t);
        ins.layerInstructions.push_back(layer);
        vc.instructions.push_back(ins);
        return vc;
    }
    struct Read {
        std::vector<SampleBufferRef> frames;
        std::optional<Error> error;
        int64_t direct = 0;  // frames scaled straight from the source planes
    };
    static Read readComposed(const AssetRef& asset, const VideoComposition& vc, Value settings = Value()) {
        Read out;
        auto reader = *AssetReader::make(asset);
        auto output = *AssetReaderVideoCompositionOutput::make(asset->tracksWithMediaType(MediaType::Video), settings);
        output->setVideoComposition(vc);
        reader->addOutput(output);
        if (!reader->startReading()) {
            out.error = reader->error();
            return out;
        }
        while (auto s = output->copyNextSampleBuffer()) out.frames.push_back(s);
        out.error = reader->error();
        out.direct = output->directFrames();
        return out;
    }
    static inline test::TempDir* dir_ = nullptr;
};

// The colour of pixel (x, y) of a BGRA frame.
Color probe(const SampleBufferRef& frame, int x, int y) {
    const PixelBuffer& pb = *frame->imageBuffer();
    const uint8_t* p = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0)) + size_t(x) * 4;
    return Color::rgb255(p[2], p[1], p[0], p[3] / 255.0);
}

// Checks that render pixel (x, y) shows source pixel (sx, sy) of a gradient of w x h.
void expectSourcePixel(const SampleBufferRef& frame, int x, int y, double sx, double sy, int w, int h) {
    Color c = probe(frame, x, y);
    EXPECT_NEAR(c.red * (w - 1), sx, 4.0 * w / 255) << "x of render pixel " << x << "," << y;
    EXPECT_NEAR(c.green * (h - 1), sy, 4.0 * h / 255) << "y of render pixel " << x << "," << y;
}

TEST_F(VideoCompositionTest, CropsFillsAndPreviewsMapAtTheirNumbers) {
    struct Case {
        const char* name;
        int w, h;                 // source
        Size render;
        double s, tx, ty;         // (x, y) lands at (s x + tx, s y + ty)
        Color background;
        int bgX, bgY;             // a render pixel left to the background, or -1
    } cases[] = {
        {"portrait crop 1080x1920 -> 540x960", 1080, 1920, {540, 960}, 0.5, 0, 0, Color::black(), -1, -1},
        {"landscape crop 1920x1080 -> 540x960", 1920, 1080, {540, 960}, 960.0 / 1080, -583.333333, 0, Color::black(), -1, -1},
        {"square preview of a landscape picture", 1920, 1080, {480, 480}, 480.0 / 1080, -186.666667, 0, Color::white(), -1, -1},
        {"full size at offset 105 on white", 1080, 1920, {480, 480}, 0.25, 105, 0, Color::white(), 50, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = gradient(c.w, c.h);
        auto vc = oneLayer(asset, c.render, AffineTransform::scale(c.s, c.s).concat(AffineTransform::translation(c.tx, c.ty)),
                           c.background);
        auto read = readComposed(asset, vc);
        ASSERT_FALSE(read.error) << read.error->debugDescription();
        ASSERT_EQ(read.frames.size(), 3u);
        EXPECT_EQ(read.direct, 3) << "a plainly scaled layer goes straight from the source planes";
        const auto& f = read.frames[1];
        EXPECT_EQ(f->imageBuffer()->width(), int(c.render.width));
        for (auto [x, y] : {std::pair{int(c.render.width) / 2, int(c.render.height) / 2}, {2, 2},
                            {int(c.render.width) - 3, int(c.render.height) - 3}}) {
            double sx = (x + 0.5 - c.tx) / c.s - 0.5, sy = (y + 0.5 - c.ty) / c.s - 0.5;
            if (sx < 0 || sy < 0 || sx > c.w - 1 || sy > c.h - 1) continue;
            expectSourcePixel(f, x, y, sx, sy, c.w, c.h);
        }
        if (c.bgX >= 0) {
            Color bg = probe(f, c.bgX, c.bgY);
            EXPECT_NEAR(bg.red, 1, 0.01);
            EXPECT_NEAR(bg.blue, 1, 0.01);
        }
    }
}

TEST_F(VideoCompositionTest, QuarterTurnFillShiftsByTheTurnedHeight) {
    // A 1920x1080 picture filling 540x960 turned a quarter: p maps to R(90 degrees)(s p + (0, -540)),
    // s = 0.5, which puts source (0, 0) at render (540, 0).
    auto asset = gradient(1920, 1080);
    AffineTransform t = AffineTransform::scale(0.5, 0.5)
                            .concat(AffineTransform::translation(0, -540))
                            .concat(AffineTransform::rotation(M_PI / 2));
    Point origin = t.apply({0, 0});
    EXPECT_NEAR(origin.x, 540, 1e-9);
    EXPECT_NEAR(origin.y, 0, 1e-9);
    auto read = readComposed(asset, oneLayer(asset, {540, 960}, t));
    ASSERT_FALSE(read.error);
    ASSERT_FALSE(read.frames.empty());
    EXPECT_EQ(read.direct, 0) << "a turned layer is drawn the general way";
    // Render (x, y) shows source (2 y, 1080 - 2 x) approximately.
    for (auto [x, y] : {std::pair{270, 480}, {500, 40}, {40, 900}})
        expectSourcePixel(read.frames[0], x, y, 2 * (y + 0.5) - 0.5, 2 * (540 - x - 0.5) - 0.5, 1920, 1080);
}

TEST_F(VideoCompositionTest, FramesFollowTheGrid) {
    auto clip = toneClip();
    struct Case {
        MediaTime frameDuration;
        MediaTime stretchTo;
        std::vector<double> times;  // first frames' times
        size_t count;
    } cases[] = {
        {vt(5, 1), vt(10, 1), {0, 5}, 2},
        {vt(1, 45), vt(1, 1), {0, 1.0 / 45, 2.0 / 45}, 45},
        {vt(5, 600), vt(1, 4), {0, 1.0 / 120}, 30},
    };
    for (const auto& c : cases) {
        auto comp = MutableComposition::make();
        ASSERT_TRUE(comp->insertTimeRange(MediaTimeRange::make(vt(0, 1), vt(1, 1)), clip, vt(0, 1)).ok());
        ASSERT_TRUE(comp->scaleTimeRange(MediaTimeRange::make(vt(0, 1), vt(1, 1)), c.stretchTo).ok());
        auto snapshot = comp->copy();
        auto read = readComposed(snapshot, oneLayer(snapshot, {64, 64}, {}, Color::black(), c.frameDuration));
        ASSERT_FALSE(read.error);
        ASSERT_EQ(read.frames.size(), c.count) << c.frameDuration.description();
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(read.frames[i]->presentationTimeStamp().seconds(), c.times[i], 1e-9);
        EXPECT_EQ(read.frames.back()->duration(), c.frameDuration);
    }
}

// A frame step hands out every n-th frame of the grid from the range's first, each showing its
// own picture (the ones between are decoded, not composed).
TEST_F(VideoCompositionTest, FrameStepKeepsEveryNthFrameOfTheGrid) {
    auto clip = toneClip();  // 30 stamped frames at 30 fps
    struct Case {
        int step;
        int firstFrame;  // the range's start, in frames
        std::vector<int> indices;
    } cases[] = {
        {1, 25, {25, 26, 27, 28, 29}},
        {4, 0, {0, 4, 8, 12, 16, 20, 24, 28}},
        {8, 10, {10, 18, 26}},
        {0, 27, {27, 28, 29}},  // below 1: every frame
    };
    for (const auto& c : cases) {
        auto reader = *AssetReader::make(clip);
        reader->setTimeRange(MediaTimeRange::make(vt(c.firstFrame, 30), vt(30 - c.firstFrame, 30)));
        auto output = *AssetReaderVideoCompositionOutput::make(clip->tracksWithMediaType(MediaType::Video), Value());
        output->setVideoComposition(oneLayer(clip, {64, 64}, {}));
        output->setFrameStep(c.step);
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        std::vector<int> indices;
        while (auto s = output->copyNextSampleBuffer()) {
            const int index = test::readFrameIndex(*s->imageBuffer());
            indices.push_back(index);
            EXPECT_NEAR(s->presentationTimeStamp().seconds(), index / 30.0, 1e-9) << "step " << c.step;
        }
        EXPECT_FALSE(reader->error());
        EXPECT_EQ(indices, c.indices) << "step " << c.step;
    }
}

TEST_F(VideoCompositionTest, InvalidCompositionsFailWithAClearError) {
    auto asset = gradient(64, 96);
    auto good = oneLayer(asset, {64, 96}, {});
    auto withGap = good;
    withGap.instructions[0].timeRange.duration = vt(1, 30);
    auto second = good.instructions[0];
    second.timeRange = MediaTimeRange::fromStartEnd(vt(2, 30), asset->duration());
    withGap.instructions.push_back(second);
    auto overlapping = good;
    auto third = good.instructions[0];
    third.timeRange = MediaTimeRange::fromStartEnd(vt(1, 30), asset->duration());
    overlapping.instructions[0].timeRange.duration = vt(2, 30);
    overlapping.instructions.push_back(third);
    auto short_ = good;
    short_.instructions[0].timeRange.duration = vt(1, 30);
    auto emptySize = good;
    emptySize.renderSize = {0, 96};
    auto huge = good;
    huge.renderSize = {8193, 96};
    auto zeroFrame = good;
    zeroFrame.frameDuration = MediaTime::zero();
    auto unknownTrack = good;
    unknownTrack.instructions[0].layerInstructions[0].trackID = 99;
    for (auto* vc : {&withGap, &overlapping, &short_, &emptySize, &huge, &zeroFrame, &unknownTrack}) {
        auto read = readComposed(asset, *vc);
        ASSERT_TRUE(read.error);
        EXPECT_EQ(read.error->code(), int64_t(MediaErrorCode::InvalidSettings)) << read.error->debugDescription();
        EXPECT_TRUE(read.frames.empty());
    }
    EXPECT_FALSE(AssetReaderVideoCompositionOutput::make(asset->tracksWithMediaType(MediaType::Video),
                                                          Value{{std::string(kPixelFormatKey), Value("nope")}})
                     .ok());
    auto nv12 = readComposed(asset, good, Value{{std::string(kPixelFormatKey), Value("420v")}});
    ASSERT_FALSE(nv12.error);
    EXPECT_EQ(nv12.frames.at(0)->imageBuffer()->pixelFormat(), PixelFormat::NV12VideoRange);
}

TEST_F(VideoCompositionTest, LayersBlendByOpacityFirstOnTop) {
    // The same picture twice: on top a copy shifted right by 32 at opacity 0.5 over the plain one.
    auto comp = MutableComposition::make();
    auto asset = gradient(64, 96);
    auto* a = comp->addMutableTrack(MediaType::Video);
    auto* b = comp->addMutableTrack(MediaType::Video);
    auto track = asset->tracksWithMediaType(MediaType::Video)[0];
    ASSERT_TRUE(a->insertTimeRange(MediaTimeRange::make(vt(0, 1), asset->duration()), asset, track, vt(0, 1)).ok());
    ASSERT_TRUE(b->insertTimeRange(MediaTimeRange::make(vt(0, 1), asset->duration()), asset, track, vt(0, 1)).ok());
    auto snapshot = comp->copy();
    VideoComposition vc = oneLayer(snapshot, {64, 96}, {}, Color::rgb255(0, 0, 255));
    auto top = VideoCompositionLayerInstruction::forTrack(a->trackID());
    top.setTransform(AffineTransform::translation(32, 0));
    top.setOpacity(0.5);
    vc.instructions[0].layerInstructions = {top, VideoCompositionLayerInstruction::forTrack(b->trackID())};
    auto read = readComposed(snapshot, vc);
    ASSERT_FALSE(read.error);
    EXPECT_EQ(read.direct, 0) << "two layers are blended the general way";
    // At x = 48: half of source x 16 (top) over source x 48 (bottom).
    Color mixed = probe(read.frames[0], 48, 48);
    EXPECT_NEAR(mixed.red * 255, (16 * 255.0 / 63 + 48 * 255.0 / 63) / 2, 8);
    // At x = 8 only the bottom layer shows.
    EXPECT_NEAR(probe(read.frames[0], 8, 48).red * 255, 8.5 * 255 / 63, 8);
}

// The direct path against the general one on the same compositions: the general path is forced by
// an opacity a hair under 1 (which blends exactly as opaque). The pictures agree up to the scaling
// filter and whole-pixel edges, in BGRA and in the encoder's NV12.
TEST_F(VideoCompositionTest, DirectPathShowsWhatTheGeneralPathShows) {
    // The whole-frame look: a backdrop, a 60 % black veil, the frame stretched into a fitted slot
    // at a fractional height.
    const auto wholeFrameTool = [](Size render, double slotHeight) {
        auto parent = CompositionLayer::make();
        parent->frame = Rect(0, 0, render.width, render.height);
        auto backdrop = CompositionLayer::make();
        backdrop->frame = parent->frame;
        backdrop->contents = Image::fromBitmap(Bitmap(8, 8, Color::rgb255(40, 160, 90)));
        backdrop->contentsGravity = LayerContentsGravity::ResizeAspectFill;
        auto veil = CompositionLayer::make();
        veil->frame = parent->frame;
        veil->backgroundColor = Color::rgba(0, 0, 0, 0.6);
        auto video = CompositionLayer::make();
        video->frame = Rect(0, (render.height - slotHeight) / 2, render.width, slotHeight);
        parent->addSublayer(backdrop);
        parent->addSublayer(veil);
        parent->addSublayer(video);
        return VideoCompositionAnimationTool::make(video, parent);
    };
    struct Case {
        const char* name;
        int w, h;
        Size render;
        AffineTransform transform;
        Color background;
        double slotHeight;  // > 0: the whole-frame tool with a slot this high
        // The mean difference allowed; measured 0.4-2.8 here, while a picture one output pixel off
        // measures 1.9-4.6 (the slot, mostly backdrop, moves least).
        double meanLimit;
    } cases[] = {
        {"portrait fill", 1080, 1920, {540, 960}, AffineTransform::scale(0.5, 0.5), Color::black(), 0, 2.5},
        {"landscape crop", 1920, 1080, {540, 960},
         AffineTransform::scale(960.0 / 1080, 960.0 / 1080).concat(AffineTransform::translation(-583.333333, 0)),
         Color::black(), 0, 2.5},
        {"small picture on white", 1080, 1920, {480, 480},
         AffineTransform::scale(0.25, 0.25).concat(AffineTransform::translation(105, 0)), Color::white(), 0, 3.5},
        {"whole frame slot", 1920, 1080, {540, 960}, AffineTransform::scale(540.0 / 1920, 960.0 / 1080), Color::black(),
         303.75, 1.5},
    };
    for (const auto& c : cases) {
        for (const char* format : {"BGRA", "420v"}) {
            SCOPED_TRACE(std::string(c.name) + " as " + format);
            auto asset = gradient(c.w, c.h, true);
            VideoComposition vc = oneLayer(asset, c.render, c.transform, c.background);
            if (c.slotHeight > 0) vc.animationTool = wholeFrameTool(c.render, c.slotHeight);
            VideoComposition general = vc;
            general.instructions[0].layerInstructions[0].setOpacity(0.9999);
            const Value settings{{std::string(kPixelFormatKey), Value(format)}};
            auto direct = readComposed(asset, vc, settings);
            auto reference = readComposed(asset, general, settings);
            ASSERT_FALSE(direct.error);
            ASSERT_FALSE(reference.error);
            ASSERT_EQ(direct.frames.size(), 3u);
            ASSERT_EQ(reference.frames.size(), 3u);
            EXPECT_EQ(direct.direct, 3);
            EXPECT_EQ(reference.direct, 0);
            auto diff = test::comparePictures(*direct.frames[1]->imageBuffer(), *reference.frames[1]->imageBuffer());
            EXPECT_LT(diff.mean, c.meanLimit);
            EXPECT_LT(diff.farShare, 0.01);
        }
    }
}

// The colour of pixel (x, y) of a frame of any format, turned to BGRA by its own tags (matrix and
// range) as a reader or the filter layer turns it.
Color shownColour(const SampleBufferRef& frame, int x, int y) {
    auto bitmap = FilterImage::withPixelBuffer(frame->imageBuffer()).bitmap();
    EXPECT_TRUE(bitmap.ok());
    if (!bitmap.ok()) return Color::clear();
    const uint8_t* p = bitmap->row(y) + size_t(x) * 4;
    return Color::rgb255(p[2], p[1], p[0], p[3] / 255.0);
}

// A BT.709 source composed in its own matrix goes the direct way (its planes scaled as they are,
// the frames tagged BT.709) and shows the colours of the general path, whichever matrix and range
// the output is in; composed into BT.601 it goes the general way.
TEST_F(VideoCompositionTest, Bt709SourcesKeepTheirMatrixOnTheDirectPath) {
    const std::string path = dir_->file("blocks709.mp4");
    test::SyntheticMovie spec;
    spec.width = 320;
    spec.height = 576;
    spec.frames = 3;
    spec.audioSeconds = 0;
    // Blocks of 80 x 96 of saturated colours, where the two matrices differ most (read by the other
    // matrix they are 10-25 levels off).
    static const uint8_t colours[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 220}, {230, 210, 30}};
    spec.paint = [](PixelBuffer& pb, int) {
        for (int y = 0; y < pb.height(); ++y) {
            uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
            for (int x = 0; x < pb.width(); ++x) {
                const uint8_t* c = colours[(x / 80 + y / 96) % 4];
                row[x * 4 + 0] = c[2];
                row[x * 4 + 1] = c[1];
                row[x * 4 + 2] = c[0];
                row[x * 4 + 3] = 255;
            }
        }
    };
    spec.videoSettings = test::bt709VideoSettings(spec.width, spec.height);
    ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());
    auto asset = URLAsset::make(path);
    auto tracks = asset->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_TRUE(tracks[0].formatDescription);
    EXPECT_EQ(tracks[0].formatDescription->colorYCbCrMatrix(), kVideoYCbCrMatrixITU_R_709_2);
    EXPECT_EQ(gradient(64, 96)->tracksWithMediaType(MediaType::Video)[0].formatDescription->colorYCbCrMatrix(), "");

    const VideoComposition base = oneLayer(asset, {160, 288}, AffineTransform::scale(0.5, 0.5));
    struct Case {
        const char* name;
        const char* format;
        std::string matrix;
        double opacity;
        int64_t direct;
    } cases[] = {
        {"BT.709 video range, direct", "420v", std::string(kVideoYCbCrMatrixITU_R_709_2), 1, 3},
        {"BT.709 full range, direct", "420f", std::string(kVideoYCbCrMatrixITU_R_709_2), 1, 3},
        {"BT.709 through the general path", "420v", std::string(kVideoYCbCrMatrixITU_R_709_2), 0.9999, 0},
        {"BT.601 output, general path", "420v", "", 1, 0},
        {"BGRA, direct", "BGRA", "", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoComposition vc = base;
        vc.colorYCbCrMatrix = c.matrix;
        vc.instructions[0].layerInstructions[0].setOpacity(c.opacity);
        auto read = readComposed(asset, vc, Value{{std::string(kPixelFormatKey), Value(c.format)}});
        ASSERT_FALSE(read.error);
        ASSERT_EQ(read.frames.size(), 3u);
        EXPECT_EQ(read.direct, c.direct);
        // The middle of each block (40 x 48 in the frame) shows its colour; measured within 4 levels.
        for (int bx = 0; bx < 4; ++bx) {
            for (int by = 0; by < 6; by += 2) {
                const uint8_t* want = colours[(bx + by) % 4];
                Color got = shownColour(read.frames[1], 20 + 40 * bx, 24 + 48 * by);
                EXPECT_NEAR(got.red * 255, want[0], 5) << "block " << bx << "," << by;
                EXPECT_NEAR(got.green * 255, want[1], 5) << "block " << bx << "," << by;
                EXPECT_NEAR(got.blue * 255, want[2], 5) << "block " << bx << "," << by;
            }
        }
    }
}

// Compositions the direct path does not take still show what they should, the general way.
TEST_F(VideoCompositionTest, CompositionsOutsideTheDirectPathStillShowCorrectly) {
    auto asset = gradient(64, 96);
    const Size render{64, 96};
    // A tool whose video layer covers the canvas, plus an optional bar drawn after it.
    const auto tool = [&](double videoOpacity, bool barOnTop) {
        auto parent = CompositionLayer::make();
        parent->frame = Rect(0, 0, render.width, render.height);
        parent->backgroundColor = Color::white();
        auto video = CompositionLayer::make();
        video->frame = parent->frame;
        video->opacity = videoOpacity;
        parent->addSublayer(video);
        if (barOnTop) {
            auto bar = CompositionLayer::make();
            bar->frame = Rect(0, 86, 64, 10);  // the top 10 rows
            bar->backgroundColor = Color::rgb255(0, 0, 255);
            parent->addSublayer(bar);
        }
        return VideoCompositionAnimationTool::make(video, parent);
    };
    struct Case {
        const char* name;
        std::function<void(VideoComposition&)> change;
        std::function<void(const SampleBufferRef&)> check;  // on the second frame
        int64_t direct = 0;  // frames that may go the direct way
    } cases[] = {
        {"mirrored", [](VideoComposition& vc) {
             vc.instructions[0].layerInstructions[0].setTransform(
                 AffineTransform::scale(-1, 1).concat(AffineTransform::translation(64, 0)));
         },
         [](const SampleBufferRef& f) { expectSourcePixel(f, 10, 50, 53, 50, 64, 96); }},
        {"half opacity over blue", [](VideoComposition& vc) {
             vc.instructions[0].backgroundColor = Color::rgb255(0, 0, 255);
             vc.instructions[0].layerInstructions[0].setOpacity(0.5);
         },
         [](const SampleBufferRef& f) {
             Color c = probe(f, 40, 50);
             EXPECT_NEAR(c.red, 0.5 * 40 / 63, 0.03);
             EXPECT_NEAR(c.blue, 0.5, 0.03);
         }},
        {"half opacity stepping to full on the third frame", [](VideoComposition& vc) {
             vc.instructions[0].layerInstructions[0].setOpacity(0.5);
             vc.instructions[0].layerInstructions[0].setOpacity(1, vt(2, 30));
         },
         [](const SampleBufferRef& f) { EXPECT_NEAR(probe(f, 40, 50).red, 0.5 * 40 / 63, 0.03); }, 1},
        {"a bar over the picture", [&](VideoComposition& vc) { vc.animationTool = tool(1, true); },
         [](const SampleBufferRef& f) {
             Color bar = probe(f, 20, 3);
             EXPECT_NEAR(bar.blue, 1, 0.02);
             EXPECT_NEAR(bar.red, 0, 0.02);
             expectSourcePixel(f, 20, 50, 20, 50, 64, 96);
         }},
        {"a half-transparent video layer over white", [&](VideoComposition& vc) { vc.animationTool = tool(0.5, false); },
         [](const SampleBufferRef& f) {
             Color c = probe(f, 40, 50);
             EXPECT_NEAR(c.blue, 0.5, 0.03);  // white half through, the gradient has no blue
             EXPECT_NEAR(c.red, 0.5 + 0.5 * 40 / 63, 0.03);
         }},
        {"a frame only partly picture", [&](VideoComposition& vc) {
             vc.instructions[0].backgroundColor = Color::rgb255(255, 0, 0);
             vc.instructions[0].layerInstructions[0].setTransform(AffineTransform::scale(0.5, 0.5));
             vc.animationTool = tool(1, false);
         },
         [](const SampleBufferRef& f) {
             EXPECT_NEAR(probe(f, 50, 80).red, 1, 0.02);  // the composed frame's background, stretched
             EXPECT_NEAR(probe(f, 50, 80).green, 0, 0.02);
             expectSourcePixel(f, 10, 20, 20.5, 40.5, 64, 96);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoComposition vc = oneLayer(asset, render, {});
        c.change(vc);
        auto read = readComposed(asset, vc);
        ASSERT_FALSE(read.error) << read.error->debugDescription();
        ASSERT_EQ(read.frames.size(), 3u);
        EXPECT_EQ(read.direct, c.direct);
        c.check(read.frames[1]);
    }
}

TEST_F(VideoCompositionTest, AnimationToolLayersUseALowerLeftOrigin) {
    auto parent = CompositionLayer::make();
    parent->frame = Rect(0, 0, 100, 100);
    auto video = CompositionLayer::make();
    video->frame = Rect(0, 0, 100, 100);
    auto bottomLeft = CompositionLayer::make();
    bottomLeft->frame = Rect(0, 0, 20, 10);
    bottomLeft->backgroundColor = Color::rgb255(255, 0, 0);
    auto fading = CompositionLayer::make();
    fading->frame = Rect(50, 50, 10, 10);
    fading->backgroundColor = Color::white();
    fading->opacity = 0;
    fading->addOpacityAnimation({0, 1, 4.85, 1});
    auto covering = CompositionLayer::make();  // added later: on top of the red one
    covering->frame = Rect(10, 0, 20, 10);
    covering->backgroundColor = Color::rgb255(0, 255, 0);
    parent->addSublayer(video);
    parent->addSublayer(bottomLeft);
    parent->addSublayer(fading);
    parent->addSublayer(covering);
    auto tool = VideoCompositionAnimationTool::make(video, parent);

    Canvas canvas(Size{100, 100});
    auto frame = Image::fromBitmap(Bitmap(100, 100, Color::black()));
    tool->render(canvas, *frame, 5.35);
    auto at = [&](int x, int y) { return canvas.bitmap().colorAt(x, y); };
    EXPECT_NEAR(at(5, 95).red, 1, 0.01);     // red at the bottom left
    EXPECT_NEAR(at(15, 95).green, 1, 0.01);  // the later layer on top
    EXPECT_NEAR(at(5, 5).red, 0, 0.01);      // top left is the black frame
    EXPECT_NEAR(at(55, 45).red, 0.5, 0.02);  // half-way through the fade

    struct Step {
        double t, opacity;
    } steps[] = {{0, 0}, {4.849, 0}, {4.85, 0}, {5.35, 0.5}, {5.85, 1}, {9, 1}};
    for (auto s : steps) EXPECT_NEAR(fading->opacityAt(s.t), s.opacity, 1e-9) << s.t;
    // A 0.001 s step at 9.85 over a fade that ended: the latest begun wins.
    fading->addOpacityAnimation({1, 0, 9.85, 0.001});
    EXPECT_NEAR(fading->opacityAt(9.8499), 1, 1e-9);
    EXPECT_NEAR(fading->opacityAt(9.851), 0, 1e-9);
    fading->addOpacityAnimation({0, 1, kBeginAtVideoZero, 0.001});
    EXPECT_NEAR(fading->opacityAt(0.0005), 0.5, 1e-9);
}

TEST_F(VideoCompositionTest, VideoLayerGravityAndTextLayers) {
    auto parent = CompositionLayer::make();
    auto video = CompositionLayer::make();
    video->frame = Rect(0, 25, 100, 50);  // a wide slot in the middle
    video->contentsGravity = LayerContentsGravity::ResizeAspect;
    parent->addSublayer(video);
    auto text = CompositionLayer::make();
    text->frame = Rect(0, 80, 100, 20);
    text->string = "Hi";
    text->font = Font::appFont(FontWeight::DemiBold, 16);
    text->alignmentMode = TextAlignment::Right;
    parent->addSublayer(text);
    auto tool = VideoCompositionAnimationTool::make(video, parent);
    Canvas canvas(Size{100, 100});
    tool->render(canvas, *Image::fromBitmap(Bitmap(10, 10, Color::white())), 0);
    // A square frame fitted into 100 x 50 is 50 wide, centred.
    EXPECT_EQ(canvas.bitmap().pixel(50, 50).a, 255);
    EXPECT_EQ(canvas.bitmap().pixel(20, 50).a, 0);
    // The text sits at the top right.
    int ink = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 60; x < 100; ++x) ink += canvas.bitmap().pixel(x, y).a > 128;
    EXPECT_GT(ink, 10);
    EXPECT_EQ(canvas.bitmap().pixel(5, 5).a, 0);
}

// A layer's shadow: its own drawing's alpha, blurred, in the shadow colour at the shadow opacity,
// moved by the offset (y up), under the layer; none at opacity 0 or from the video layer.
TEST_F(VideoCompositionTest, ShadowsFollowTheLayersOwnDrawingBlurredAndMoved) {
    auto build = [](double opacity, Point offset, bool onVideo) {
        auto parent = CompositionLayer::make();
        parent->frame = Rect(0, 0, 100, 100);
        auto video = CompositionLayer::make();
        video->frame = Rect(0, 0, 100, 100);
        parent->addSublayer(video);
        auto square = CompositionLayer::make();
        square->frame = Rect(40, 40, 20, 20);
        square->contents = Image::fromBitmap(Bitmap(20, 20, Color::white()));
        auto& caster = onVideo ? video : square;
        caster->shadowColor = Color::black();
        caster->shadowOpacity = opacity;
        caster->shadowRadius = 2;
        caster->shadowOffset = offset;
        parent->addSublayer(square);
        return VideoCompositionAnimationTool::make(video, parent);
    };
    const auto frame = Image::fromBitmap(Bitmap(100, 100, Color::white()));
    auto draw = [&](double opacity, Point offset, bool onVideo = false) {
        Canvas canvas(Size{100, 100});
        build(opacity, offset, onVideo)->render(canvas, *frame, 0);
        return canvas.takeBitmap();
    };
    // 15 points down-right of the square (x 40-60, rows 40-60 from the top): the shadow's middle
    // at (65, 65) from the top, far past the blur of the square's own edge.
    const Bitmap moved = draw(0.5, {15, -15});
    EXPECT_NEAR(moved.colorAt(69, 69).red, 0.5, 0.03) << "half-opaque black over the white frame";
    EXPECT_NEAR(moved.colorAt(50, 50).red, 1, 0.01) << "the square itself on top";
    EXPECT_NEAR(moved.colorAt(30, 30).red, 1, 0.01) << "nothing up-left";
    EXPECT_LT(moved.colorAt(70, 76).red, 0.99) << "blurred past its edge";
    EXPECT_NEAR(moved.colorAt(70, 84).red, 1, 0.01);
    EXPECT_EQ(draw(0, {15, -15}), draw(0, {0, 0})) << "opacity 0 casts nothing";
    EXPECT_EQ(draw(0.5, {15, -15}, true), draw(0, {0, 0})) << "the video layer casts none";
}

// The layers under the video picture are painted once and copied while they stay the same; any
// change to them between frames (they are public fields) shows on the next frame exactly as a
// fresh render draws it.
TEST_F(VideoCompositionTest, AnimationToolKeepsUnchangedUnderLayersAndRedrawsChangedOnes) {
    struct Tree {
        CompositionLayerRef parent, backdrop, dimming, video, title;
        std::shared_ptr<VideoCompositionAnimationTool> tool;
    };
    auto makeTree = [] {
        Tree t;
        t.parent = CompositionLayer::make();
        t.backdrop = CompositionLayer::make();
        t.backdrop->frame = Rect(0, 0, 60, 80);
        t.backdrop->contents = Image::fromBitmap(Bitmap(30, 20, Color::rgb255(200, 40, 40)));
        t.backdrop->contentsGravity = LayerContentsGravity::ResizeAspectFill;
        t.dimming = CompositionLayer::make();
        t.dimming->frame = Rect(0, 0, 60, 80);
        t.dimming->backgroundColor = Color::rgba(0, 0, 0, 0.6);
        t.video = CompositionLayer::make();
        t.video->frame = Rect(10, 20, 40, 30);
        t.title = CompositionLayer::make();  // above the picture: always painted
        t.title->frame = Rect(0, 70, 60, 10);
        t.title->backgroundColor = Color::rgb255(0, 0, 255);
        t.parent->addSublayer(t.backdrop);
        t.parent->addSublayer(t.dimming);
        t.parent->addSublayer(t.video);
        t.parent->addSublayer(t.title);
        t.tool = VideoCompositionAnimationTool::make(t.video, t.parent);
        return t;
    };
    auto frameAt = [](int k) { return Image::fromBitmap(Bitmap(40, 30, Color::rgb255(0, uint8_t(40 * k), 0))); };
    auto fresh = [&](const Tree& t, int k, double seconds) {
        Canvas canvas(Size{60, 80});
        t.tool->render(canvas, *frameAt(k), seconds);
        return canvas.takeBitmap();
    };

    // Unchanged layers: the second and third frames reuse the first's under-layers, pixel for pixel.
    {
        Tree t = makeTree();
        AnimationRenderCache cache;
        for (int k = 0; k < 3; ++k) {
            Canvas canvas(Size{60, 80});
            t.tool->render(canvas, *frameAt(k), k / 30.0, cache);
            EXPECT_EQ(canvas.bitmap(), fresh(t, k, k / 30.0)) << "frame " << k;
        }
        EXPECT_EQ(cache.reuses(), 2);
    }

    struct Change {
        const char* what;
        std::function<void(Tree&)> apply;
        bool reused;  // whether the second frame may still copy the first's under-layers
    };
    const Change changes[] = {
        {"new backdrop picture", [](Tree& t) { t.backdrop->contents = Image::fromBitmap(Bitmap(30, 20, Color::white())); }, false},
        {"dimming colour", [](Tree& t) { t.dimming->backgroundColor = Color::rgba(1, 1, 0, 0.5); }, false},
        {"backdrop moved", [](Tree& t) { t.backdrop->frame = Rect(5, 5, 40, 40); }, false},
        {"backdrop hidden", [](Tree& t) { t.backdrop->hidden = true; }, false},
        {"dimming fades", [](Tree& t) { t.dimming->addOpacityAnimation({1, 0, 0, 1}); }, false},
        {"gravity", [](Tree& t) { t.backdrop->contentsGravity = LayerContentsGravity::ResizeAspect; }, false},
        {"text on the backdrop", [](Tree& t) { t.backdrop->string = "Hi"; }, false},
        {"layer added under the picture",
         [](Tree& t) {
             auto extra = CompositionLayer::make();
             extra->frame = Rect(0, 0, 10, 10);
             extra->backgroundColor = Color::white();
             t.dimming->addSublayer(extra);
         },
         false},
        {"picture slot moved", [](Tree& t) { t.video->frame = Rect(0, 0, 40, 30); }, false},
        {"picture slot coloured", [](Tree& t) { t.video->backgroundColor = Color::rgb255(255, 0, 255); }, false},
        {"layer above the picture changed", [](Tree& t) { t.title->backgroundColor = Color::rgb255(255, 255, 0); }, true},
    };
    for (const Change& c : changes) {
        Tree t = makeTree();
        AnimationRenderCache cache;
        Canvas first(Size{60, 80});
        t.tool->render(first, *frameAt(0), 0, cache);
        c.apply(t);
        Canvas second(Size{60, 80});
        t.tool->render(second, *frameAt(1), 0.5, cache);
        const Bitmap expected = fresh(t, 1, 0.5);
        EXPECT_EQ(second.bitmap(), expected) << c.what;
        EXPECT_NE(second.bitmap(), first.bitmap()) << c.what;
        EXPECT_EQ(cache.reuses(), c.reused ? 1 : 0) << c.what;
        // The frame after the change reuses the changed layers (those that do not change with time).
        Canvas third(Size{60, 80});
        t.tool->render(third, *frameAt(2), 0.5, cache);
        EXPECT_EQ(third.bitmap(), fresh(t, 2, 0.5)) << c.what;
    }

    // A canvas that already holds a picture is drawn over, never replaced by the kept one.
    {
        Tree t = makeTree();
        t.backdrop->contents = nullptr;
        t.dimming->backgroundColor = Color::rgba(0, 0, 0, 0.5);
        AnimationRenderCache cache;
        Canvas blank(Size{60, 80});
        t.tool->render(blank, *frameAt(0), 0, cache);
        Canvas painted(Size{60, 80});
        painted.clear(Color::white());
        t.tool->render(painted, *frameAt(0), 0, cache);
        Canvas expected(Size{60, 80});
        expected.clear(Color::white());
        t.tool->render(expected, *frameAt(0), 0);
        EXPECT_EQ(painted.bitmap(), expected.bitmap());
        EXPECT_EQ(cache.reuses(), 0);
    }
}

// Amplitude of `freq` in `n` samples (Goertzel).
double amplitudeAt(const std::vector<float>& s, size_t from, size_t n, double freq, int rate) {
    double w = 2 * M_PI * freq / rate, coeff = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s0 = s[from + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(n);
}

TEST_F(VideoCompositionTest, AudioMixAppliesEachTracksVolume) {
    // Track 1 plays the tone from 0 (window k at k / 10 s); track 2 the tone from 0.5 s on.
    auto clip = toneClip();
    auto comp = MutableComposition::make();
    auto audio = clip->tracksWithMediaType(MediaType::Audio)[0];
    auto* voice = comp->addMutableTrack(MediaType::Audio);
    auto* song = comp->addMutableTrack(MediaType::Audio);
    ASSERT_TRUE(voice->insertTimeRange(MediaTimeRange::make(vt(0, 1), vt(1, 2)), clip, audio, vt(0, 1)).ok());
    ASSERT_TRUE(song->insertTimeRange(MediaTimeRange::make(vt(1, 2), vt(1, 2)), clip, audio, vt(0, 1)).ok());
    auto snapshot = comp->copy();
    AudioMix mix;
    auto v = AudioMixInputParameters::forTrack(voice->trackID());
    v.setVolume(0.4);
    mix.inputParameters.push_back(v);
    auto s = AudioMixInputParameters::forTrack(song->trackID());
    s.setVolume(1.6);
    mix.inputParameters.push_back(s);

    auto reader = *AssetReader::make(snapshot);
    auto output = *AssetReaderAudioMixOutput::make(snapshot->tracksWithMediaType(MediaType::Audio),
                                                   Value{{std::string(kAudioFormatIDKey), Value("lpcm")},
                                                         {std::string(kAudioSampleRateKey), Value(44100)},
                                                         {std::string(kAudioNumberOfChannelsKey), Value(2)},
                                                         {std::string(kLinearPCMBitDepthKey), Value(32)},
                                                         {std::string(kLinearPCMIsFloatKey), Value(true)},
                                                         {std::string(kLinearPCMIsNonInterleavedKey), Value(true)}});
    output->setAudioMix(mix);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    std::vector<float> pcm;
    MediaTime first = MediaTime::invalid();
    while (auto sample = output->copyNextSampleBuffer()) {
        if (!first.isValid()) first = sample->presentationTimeStamp();
        const float* p = sample->audioBufferList().channelFloats(0);
        pcm.insert(pcm.end(), p, p + sample->numSamples());
    }
    EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    EXPECT_EQ(first, MediaTime::zero());
    EXPECT_NEAR(double(pcm.size()), 0.5 * 44100, 1);
    // In [0.02, 0.08) s: window 0 of the voice and window 5 of the song.
    size_t from = 882, n = 2646;
    EXPECT_NEAR(amplitudeAt(pcm, from, n, test::toneFrequency(0), 44100), 0.5 * 0.4, 0.03);
    EXPECT_NEAR(amplitudeAt(pcm, from, n, test::toneFrequency(5), 44100), 0.5 * 1.6, 0.06);
}

}  // namespace rh::video_composition_test

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/graphics/Canvas.h"

using namespace rh;

namespace {

void expectColor(const Canvas& canvas, int x, int y, Color want, double tolerance = 1.5 / 255) {
    Color got = canvas.bitmap().colorAt(x, y);
    EXPECT_NEAR(got.red, want.red, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.green, want.green, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.blue, want.blue, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(got.alpha, want.alpha, tolerance) << "at " << x << "," << y;
}

}  // namespace

TEST(CanvasTest, RectanglesCoverPixelsByArea) {
    Canvas canvas(Size{4, 4});
    canvas.fillRect(Rect(0.5, 0, 2, 1), Color::white());
    EXPECT_EQ(canvas.bitmap().pixel(0, 0).a, 128);
    EXPECT_EQ(canvas.bitmap().pixel(1, 0).a, 255);
    EXPECT_EQ(canvas.bitmap().pixel(2, 0).a, 128);
    EXPECT_EQ(canvas.bitmap().pixel(3, 0).a, 0);
    EXPECT_EQ(canvas.bitmap().pixel(1, 1).a, 0);
}

TEST(CanvasTest, ScaleMapsPointsToPixels) {
    Canvas canvas(Size{2, 2}, 2);
    EXPECT_EQ(canvas.bitmap().width(), 4);
    canvas.fillRect(Rect(0, 0, 1, 1), Color::rgb255(255, 0, 0));
    EXPECT_EQ(canvas.bitmap().pixel(1, 1), (PixelBGRA{0, 0, 255, 255}));
    EXPECT_EQ(canvas.bitmap().pixel(2, 2).a, 0);
    auto image = canvas.makeImage();
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size(), (Size{2, 2}));
}

TEST(CanvasTest, BlendModesFollowTheirFormulas) {
    const Color backdrop = Color::rgba(0.2, 0.6, 0.8);
    struct Case {
        BlendMode mode;
        Color source;
        double alpha;
        Color want;
    } cases[] = {
        {BlendMode::Normal, Color::rgba(1, 0, 0), 1, Color::rgba(1, 0, 0)},
        {BlendMode::Normal, Color::rgba(1, 0, 0), 0.5, Color::rgba(0.6, 0.3, 0.4)},
        {BlendMode::Normal, Color::rgba(1, 0, 0, 0.25), 1, Color::rgba(0.4, 0.45, 0.6)},
        {BlendMode::Multiply, Color::rgba(0.5, 0.5, 0.5), 1, Color::rgba(0.1, 0.3, 0.4)},
        // Overlay: backdrop <= 0.5 multiplies (2 s b), above screens (1 - 2 (1 - s)(1 - b)).
        {BlendMode::Overlay, Color::rgba(0.5, 0.5, 0.5), 1, Color::rgba(0.2, 0.6, 0.8)},
        {BlendMode::Overlay, Color::rgba(1, 0, 0.25), 1, Color::rgba(0.4, 0.2, 0.7)},
        {BlendMode::Overlay, Color::rgba(1, 1, 1), 0.2, Color::rgba(0.2 * 0.8 + 0.4 * 0.2, 0.6 * 0.8 + 1 * 0.2, 0.8 * 0.8 + 1 * 0.2)},
        {BlendMode::Copy, Color::rgba(0, 0, 1, 0.5), 1, Color::rgba(0, 0, 1, 0.5)},
    };
    for (auto& c : cases) {
        Canvas canvas(Size{1, 1});
        canvas.clear(backdrop);
        canvas.setBlendMode(c.mode);
        canvas.setAlpha(c.alpha);
        canvas.fillRect(Rect(0, 0, 1, 1), c.source);
        SCOPED_TRACE(int(c.mode));
        expectColor(canvas, 0, 0, c.want, 2.0 / 255);
    }
}

TEST(CanvasTest, SourceAtopTintsOnlyOpaquePixels) {
    Canvas canvas(Size{2, 1});
    canvas.fillRect(Rect(0, 0, 1, 1), Color::white());
    canvas.setBlendMode(BlendMode::SourceAtop);
    canvas.fillRect(Rect(0, 0, 2, 1), Color::rgb255(255, 0, 0, 0.6));
    expectColor(canvas, 0, 0, Color::rgba(1, 0.4, 0.4));
    EXPECT_EQ(canvas.bitmap().pixel(1, 0).a, 0);
}

TEST(CanvasTest, ClipsAndStateAreSavedAndRestored) {
    Canvas canvas(Size{4, 4});
    canvas.save();
    canvas.clipToRect(Rect(0, 0, 2, 4));
    canvas.setAlpha(0.5);
    canvas.fillRect(Rect(0, 0, 4, 4), Color::white());
    canvas.restore();
    EXPECT_EQ(canvas.bitmap().pixel(1, 1).a, 128);
    EXPECT_EQ(canvas.bitmap().pixel(2, 1).a, 0);
    EXPECT_EQ(canvas.alpha(), 1);
    canvas.fillRect(Rect(3, 3, 1, 1), Color::white());
    EXPECT_EQ(canvas.bitmap().pixel(3, 3).a, 255);

    // An alpha mask: only its opaque left column lets paint through.
    Bitmap maskBits(2, 1);
    maskBits.setPixel(0, 0, {255, 255, 255, 255});
    Canvas masked(Size{4, 2});
    masked.clipToMask(*Image::fromBitmap(maskBits), Rect(0, 0, 4, 2));
    masked.fillRect(Rect(0, 0, 4, 2), Color::rgb255(0, 0, 255));
    EXPECT_EQ(masked.bitmap().pixel(0, 0).a, 255);
    EXPECT_EQ(masked.bitmap().pixel(3, 1).a, 0);
}

TEST(CanvasTest, RotatedClipAndFillCoverTheTurnedShape) {
    Canvas canvas(Size{10, 10});
    canvas.translate(5, 5);
    canvas.rotate(M_PI / 2);
    canvas.fillRect(Rect(0, 0, 4, 2), Color::white());  // turns onto x in [3, 5], y in [5, 9]
    EXPECT_EQ(canvas.bitmap().pixel(4, 7).a, 255);
    EXPECT_EQ(canvas.bitmap().pixel(6, 7).a, 0);
    EXPECT_EQ(canvas.bitmap().pixel(4, 4).a, 0);
}

TEST(CanvasTest, ImagesAreDrawnUprightStretchedAndTiled) {
    Bitmap bits(2, 1);
    bits.setPixel(0, 0, {0, 0, 255, 255});  // red
    bits.setPixel(1, 0, {255, 0, 0, 255});  // blue
    // Right: stored left-to-right becomes top-to-bottom.
    auto turned = Image::fromBitmap(bits, 1, ImageOrientation::Right);
    Canvas canvas(Size{1, 2});
    canvas.drawImage(*turned, Rect(0, 0, 1, 2));
    EXPECT_EQ(canvas.bitmap().pixel(0, 0), (PixelBGRA{0, 0, 255, 255}));
    EXPECT_EQ(canvas.bitmap().pixel(0, 1), (PixelBGRA{255, 0, 0, 255}));

    Canvas stretched(Size{8, 2});
    stretched.drawImage(*Image::fromBitmap(bits), Rect(0, 0, 8, 2));
    EXPECT_EQ(stretched.bitmap().pixel(0, 0), (PixelBGRA{0, 0, 255, 255}));
    EXPECT_EQ(stretched.bitmap().pixel(7, 1), (PixelBGRA{255, 0, 0, 255}));
    EXPECT_NEAR(stretched.bitmap().pixel(4, 0).r, 128, 40);  // bilinear between the two

    Canvas part(Size{2, 2});
    part.drawImage(*Image::fromBitmap(bits), Rect(0, 0, 2, 2), Rect(1, 0, 1, 1));
    EXPECT_EQ(part.bitmap().pixel(0, 0), (PixelBGRA{255, 0, 0, 255}));

    Canvas tiled(Size{5, 1});
    tiled.drawImageTiled(*Image::fromBitmap(bits), Rect(0, 0, 5, 1));
    for (int x = 0; x < 5; ++x) EXPECT_EQ(tiled.bitmap().pixel(x, 0).r, x % 2 == 0 ? 255 : 0) << x;
}

TEST(CanvasTest, BorderedCircle) {
    Canvas canvas(Size{20, 20});
    canvas.fillEllipse(Rect(0, 0, 20, 20), Color::rgb255(255, 0, 0));
    canvas.strokeEllipse(Rect(1, 1, 18, 18), Color::white(), 2);
    expectColor(canvas, 10, 10, Color::rgba(1, 0, 0));
    expectColor(canvas, 10, 1, Color::white());   // on the border
    EXPECT_EQ(canvas.bitmap().pixel(0, 0).a, 0);  // corner outside the circle
}

namespace rh {
namespace {

// Pixels mapped one to one (the video frame under a layer tree) take the copying path: opaque
// pixels copied, translucent ones blended, clips and alpha honoured, as the sampling path does.
TEST(CanvasTest, OneToOneImagesAreCopiedOrBlended) {
    Bitmap source(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            source.setPixel(x, y, x == 2 ? PixelBGRA{20, 30, 40, 128} : PixelBGRA{uint8_t(x * 40), uint8_t(y * 60), 200, 255});
    auto image = Image::fromBitmap(source);
    for (double alpha : {1.0, 0.5}) {
        SCOPED_TRACE(alpha);
        Canvas canvas(Size{10, 8});
        canvas.clear(Color::rgb255(10, 250, 10));
        canvas.setAlpha(alpha);
        canvas.clipToRect(Rect(0, 0, 7, 8));
        canvas.drawImage(*image, Rect(3, 2, 6, 4));
        const Bitmap& out = canvas.bitmap();
        EXPECT_EQ(out.pixel(2, 2), (PixelBGRA{10, 250, 10, 255})) << "left of the image";
        EXPECT_EQ(out.pixel(7, 3), (PixelBGRA{10, 250, 10, 255})) << "clipped";
        const PixelBGRA opaque = out.pixel(3, 3);
        if (alpha == 1) {
            EXPECT_EQ(opaque, (PixelBGRA{0, 60, 200, 255}));
        } else {
            EXPECT_NEAR(opaque.b, 5, 1);
            EXPECT_NEAR(opaque.g, 155, 1);
            EXPECT_NEAR(opaque.r, 105, 1);
        }
        // The translucent column: source over what was there.
        const PixelBGRA half = out.pixel(5, 4);
        const double a = 128 / 255.0 * alpha;
        EXPECT_NEAR(half.g, 30 * alpha + 250 * (1 - a), 1);
        EXPECT_EQ(half.a, 255);
    }
    EXPECT_FALSE(image->isOpaque());
    // An opaque picture (known so after one scan, kept by copies) is copied row by row.
    Bitmap opaqueSource = source;
    for (int y = 0; y < 4; ++y) opaqueSource.setPixel(2, y, PixelBGRA{20, 30, 40, 255});
    auto opaque = Image::fromBitmap(opaqueSource)->withScale(1);
    EXPECT_TRUE(opaque->isOpaque());
    EXPECT_TRUE(opaque->isOpaque()) << "the kept answer";
    Canvas canvas(Size{10, 8});
    canvas.clear(Color::rgb255(10, 250, 10));
    canvas.clipToRect(Rect(0, 0, 7, 8));
    canvas.drawImage(*opaque, Rect(3, 2, 6, 4));
    EXPECT_EQ(canvas.bitmap().pixel(5, 4), (PixelBGRA{20, 30, 40, 255}));
    EXPECT_EQ(canvas.bitmap().pixel(3, 3), (PixelBGRA{0, 60, 200, 255}));
    EXPECT_EQ(canvas.bitmap().pixel(7, 3), (PixelBGRA{10, 250, 10, 255})) << "clipped";
    EXPECT_EQ(canvas.bitmap().pixel(4, 6), (PixelBGRA{10, 250, 10, 255})) << "below the image";
}


// A picture with hard edges, gradients and translucent rows, for comparing drawing paths.
Bitmap edgesAndGradients(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t a = y >= h - 8 ? uint8_t(40 + x * 3) : 255;
            auto pre = [&](int v) { return uint8_t(std::min(v, 255) * a / 255); };
            b.setPixel(x, y, PixelBGRA{pre(x * 4), pre(y * 5), pre(x < w / 3 ? 0 : 230), a});
        }
    return b;
}

// The largest difference of any channel of any pixel.
int largestDifference(const Bitmap& a, const Bitmap& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const PixelBGRA p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r), std::abs(p.a - q.a)});
        }
    return most;
}

// Paints with `paint` (after the alpha and the blend mode are set) on a 64x64 canvas at `scale`,
// transparent and then filled with `ground`, in the normal mode and in the general blend that must
// give the same bytes there (the copy blend over transparent, source-atop over opaque), and expects
// them equal; over transparent, also that something was drawn.
void expectNormalBlendMatchesGeneral(double scale, double alpha, Color ground,
                                     const std::function<void(Canvas&)>& paint) {
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "over an opaque canvas" : "over a transparent canvas");
        auto draw = [&](BlendMode mode) {
            Canvas canvas(Size{64, 64}, scale);
            if (opaque) canvas.fillRect(Rect(0, 0, 64, 64), ground);
            canvas.setAlpha(alpha);
            canvas.setBlendMode(mode);
            paint(canvas);
            return canvas.takeBitmap();
        };
        const Bitmap normal = draw(BlendMode::Normal);
        const Bitmap general = draw(opaque ? BlendMode::SourceAtop : BlendMode::Copy);
        const Bitmap nothing = Canvas(Size{64, 64}, scale).takeBitmap();
        if (!opaque) { EXPECT_GT(largestDifference(normal, nothing), 100) << "the picture was drawn"; }
        EXPECT_EQ(largestDifference(normal, general), 0);
    }
}

// A one-colour image (the dimming over a slideshow) and a colour rectangle are filled a row at a
// time; an image of the same pixels that is not known to be one colour takes the general per-pixel
// path. Both must give the same picture within one step a channel, over edges, gradients and
// translucent pixels, with fractional edges, clips (aligned and masked), alpha and blend modes.
TEST(CanvasTest, OneColourLayersMatchThePerPixelPath) {
    const int w = 64, h = 48;
    const Bitmap backdrop = edgesAndGradients(w, h);
    struct Case {
        const char* name;
        Color color;
        Rect rect;
        Size imageSize;  // the one-colour image's pixels
        double alpha;
        BlendMode mode;
        int clip;  // 0 none, 1 pixel-aligned rectangle, 2 fractional rectangle (a mask)
    };
    const Color dim = Color::rgba(0, 0, 0, 0.6);
    const Color red = Color::rgb255(200, 30, 60).withAlpha(0.6);
    const Case cases[] = {
        {"dimming over the whole frame, one to one", dim, Rect(0, 0, w, h), Size(w, h), 1, BlendMode::Normal, 0},
        {"dimming stretched from one pixel", dim, Rect(0, 0, w, h), Size(1, 1), 1, BlendMode::Normal, 0},
        {"fractional edges", red, Rect(3.25, 5.5, 40.5, 30.75), Size(8, 6), 1, BlendMode::Normal, 0},
        {"half alpha, aligned clip", red, Rect(0, 0, w, h), Size(w, h), 0.5, BlendMode::Normal, 1},
        {"masked clip", dim, Rect(2, 1, 60, 44), Size(60, 44), 1, BlendMode::Normal, 2},
        {"opaque copy", Color::white(), Rect(4.5, 4, 20, 20), Size(2, 2), 1, BlendMode::Copy, 0},
        {"opaque, whole rows copied", Color::rgb255(30, 200, 90), Rect(1.5, 2.25, 50, 30.5), Size(3, 3), 1, BlendMode::Normal, 0},
        {"opaque under a mask", Color::rgb255(30, 200, 90), Rect(0, 0, w, h), Size(w, h), 1, BlendMode::Normal, 2},
        {"multiply (no tables)", red, Rect(0.5, 0.5, 50, 40), Size(5, 4), 0.8, BlendMode::Multiply, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto draw = [&](auto&& paintLayer) {
            Canvas canvas{Bitmap(backdrop)};
            canvas.setAlpha(c.alpha);
            canvas.setBlendMode(c.mode);
            if (c.clip == 1) canvas.clipToRect(Rect(10, 8, 30, 30));
            if (c.clip == 2) canvas.clipToRect(Rect(6.5, 3.25, 40.5, 33.5));
            paintLayer(canvas);
            return canvas.takeBitmap();
        };
        const ImagePtr marked = Image::filledWithColor(c.color, c.imageSize);
        ASSERT_TRUE(marked->uniformPixel());
        const ImagePtr unmarked = Image::fromBitmap(Bitmap(int(c.imageSize.width), int(c.imageSize.height), c.color));
        ASSERT_FALSE(unmarked->uniformPixel());
        const Bitmap general = draw([&](Canvas& canvas) { canvas.drawImage(*unmarked, c.rect); });
        const Bitmap oneColour = draw([&](Canvas& canvas) { canvas.drawImage(*marked, c.rect); });
        const Bitmap filled = draw([&](Canvas& canvas) { canvas.fillRect(c.rect, c.color); });
        EXPECT_GT(largestDifference(general, backdrop), 20) << "the layer was drawn";
        EXPECT_LE(largestDifference(oneColour, general), 1);
        EXPECT_LE(largestDifference(filled, general), 1);
    }
    // The mark survives a new scale or orientation; pixels are never scanned for it.
    EXPECT_TRUE(Image::filledWithColor(dim, Size(2, 2))->withScale(2)->uniformPixel());
    EXPECT_EQ(*Image::filledWithColor(dim, Size(2, 2))->uniformPixel(), (PixelBGRA{0, 0, 0, 153}));
}


// A picture's memory can be taken back for the next picture only from its last owner; a picture
// made as opaque says so without a scan, and is drawn as a copy.
TEST(CanvasTest, PicturesTakenBackOnlyFromTheirLastOwnerAndKnownOpaque) {
    ImagePtr picture = Image::fromOpaqueBitmap(Bitmap(3, 2, Color::rgb255(1, 2, 3)), 2);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->isOpaque());
    EXPECT_DOUBLE_EQ(picture->scale(), 2);
    ImagePtr other = picture;
    EXPECT_TRUE(Image::takeBitmapIfUnshared(picture).empty()) << "someone else holds it";
    ASSERT_EQ(picture, other);
    EXPECT_EQ(other->bitmap().pixel(2, 1), (PixelBGRA{3, 2, 1, 255}));
    other.reset();
    Bitmap back = Image::takeBitmapIfUnshared(picture);
    EXPECT_EQ(picture, nullptr);
    ASSERT_EQ(back.width(), 3);
    EXPECT_EQ(back.pixel(2, 1), (PixelBGRA{3, 2, 1, 255}));
    ImagePtr none;
    EXPECT_TRUE(Image::takeBitmapIfUnshared(none).empty());
    EXPECT_EQ(Image::fromOpaqueBitmap(Bitmap()), nullptr);
}

// Translucent pixels drawn one to one are blended in integers; over every kind of backdrop
// (nothing, translucent, opaque) they give the bytes of the general per-pixel blend, which a clip
// mask that covers everything takes.
TEST(CanvasTest, OneToOneTranslucentPixelsBlendAsTheGeneralPathDoes) {
    const int w = 64, h = 48;
    uint32_t seed = 99;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const auto premultiplied = [&](uint8_t a) {
        const auto c = [&] { return uint8_t((next() & 255) * a / 255); };
        return PixelBGRA{c(), c(), c(), a};
    };
    Bitmap picture(w, h), backdrop(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Every alpha from 0 to 255 in the picture; runs of opaque and clear pixels among them.
            const uint8_t a = x < 8 ? 255 : x < 12 ? 0 : uint8_t((x * 64 + y * 7) & 255);
            picture.setPixel(x, y, premultiplied(a));
            const uint8_t under = y < 16 ? 0 : y < 32 ? uint8_t(next() & 255) : 255;
            backdrop.setPixel(x, y, premultiplied(under));
        }
    auto image = Image::fromBitmap(picture);
    Bitmap full(w, h, Color::white());
    auto everything = Image::fromBitmap(full);
    Canvas oneToOne(backdrop), general(backdrop);
    oneToOne.drawImage(*image, Rect(0, 0, w, h));
    general.clipToMask(*everything, Rect(0, 0, w, h));
    general.drawImage(*image, Rect(0, 0, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(oneToOne.bitmap().pixel(x, y), general.bitmap().pixel(x, y)) << x << "," << y;
}


// A scaled picture in the normal mode goes through its own row-at-a-time path (each source row
// mixed once, four channels at once). Over a transparent canvas the normal blend is the copy blend,
// and over an opaque one it is source-atop; those modes take the general per-pixel path, so each
// pair must give the same bytes: scaled up and down (far enough that only some source columns are
// read), turned and mirrored (rows read bottom up), a part of the picture, fractional edges,
// alpha, clips (aligned and masked), and pictures with transparent and translucent pixels.
TEST(CanvasTest, ScaledPicturesInTheNormalModeMatchTheGeneralBlend) {
    const int w = 48, h = 40;
    Bitmap picture(w, h);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Opaque in the middle, transparent in a band, translucent towards the edges.
            const uint8_t a = (x >= 20 && x < 24) ? 0 : (x > 6 && x < 40 && y > 6 && y < 34) ? 255 : uint8_t(seed >> 24);
            auto pre = [&](uint32_t v) { return uint8_t((v & 255) * a / 255); };
            picture.setPixel(x, y, PixelBGRA{pre(seed >> 8), pre(seed >> 16), pre(uint32_t(x * 5 + y * 3)), a});
        }
    const ImagePtr image = Image::fromBitmap(picture);
    struct Case {
        const char* name;
        Rect rect;
        std::optional<Rect> source;
        ImageOrientation orientation;
        double scale;  // the canvas's
        double alpha;
        int clip;  // 0 none, 1 pixel-aligned rectangle, 2 fractional rectangle (a mask)
    };
    const Case cases[] = {
        {"up 1.25 times", Rect(0, 0, 60, 50), std::nullopt, ImageOrientation::Up, 1, 1, 0},
        {"up at scale 2, fractional edges", Rect(1.25, 2.5, 37.5, 31.25), std::nullopt, ImageOrientation::Up, 2, 1, 0},
        {"up, aspect fill (a part)", Rect(0, 0, 64, 64), Rect(4, 0, 40, 40), ImageOrientation::Up, 1, 1, 0},
        {"down a little", Rect(3, 3, 40, 30), std::nullopt, ImageOrientation::Up, 1, 1, 0},
        {"down ten times (some columns)", Rect(0.5, 0.5, 4.75, 4), std::nullopt, ImageOrientation::Up, 1, 1, 0},
        {"turned over, rows bottom up", Rect(0, 0, 60, 50), std::nullopt, ImageOrientation::Down, 1, 1, 0},
        {"mirrored", Rect(2, 1, 58, 47), std::nullopt, ImageOrientation::UpMirrored, 1, 1, 0},
        {"alpha", Rect(0, 0, 60, 50), std::nullopt, ImageOrientation::Up, 1, 0.6, 0},
        {"aligned clip", Rect(0, 0, 60, 50), std::nullopt, ImageOrientation::Up, 1, 1, 1},
        {"masked clip, alpha", Rect(0.5, 0, 61, 49.5), std::nullopt, ImageOrientation::Up, 1, 0.8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr drawn = c.orientation == ImageOrientation::Up ? image : image->withOrientation(c.orientation);
        expectNormalBlendMatchesGeneral(c.scale, c.alpha, Color::rgb255(90, 140, 30), [&](Canvas& canvas) {
            if (c.clip == 1) canvas.clipToRect(Rect(10, 8, 30, 30));
            if (c.clip == 2) canvas.clipToRect(Rect(6.5, 3.25, 40.5, 33.5));
            canvas.drawImage(*drawn, c.rect, c.source);
        });
    }
}

// A turned (rotated or skewed) picture in the normal mode takes its own four-channel loop; over a
// transparent canvas the copy blend, and over an opaque one source-atop, give the same bytes through
// the general per-channel path: turns small and large, a skew, the canvas's scale, alpha, a part of
// the picture, clips (aligned and masked), a picture turned over, and transparent and translucent
// pixels (the edges sampled from both).
TEST(CanvasTest, TurnedPicturesInTheNormalModeMatchTheGeneralBlend) {
    const int w = 40, h = 36;
    Bitmap picture(w, h);
    uint32_t seed = 777;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint8_t a = (y >= 16 && y < 19) ? 0 : (x > 5 && x < 34 && y > 5 && y < 30) ? 255 : uint8_t(seed >> 24);
            auto pre = [&](uint32_t v) { return uint8_t((v & 255) * a / 255); };
            picture.setPixel(x, y, PixelBGRA{pre(seed >> 8), pre(seed >> 16), pre(uint32_t(x * 7 + y)), a});
        }
    const ImagePtr image = Image::fromBitmap(picture);
    struct Case {
        const char* name;
        AffineTransform turn;  // about the drawn rectangle's centre
        Rect rect;
        std::optional<Rect> source;
        ImageOrientation orientation;
        double scale, alpha;
        int clip;  // 0 none, 1 pixel-aligned rectangle, 2 fractional rectangle (a mask)
    };
    const Case cases[] = {
        {"a small turn", AffineTransform::rotation(0.2), Rect(8, 8, 40, 36), std::nullopt, ImageOrientation::Up, 1, 1, 0},
        {"a large turn at scale 2", AffineTransform::rotation(2.1), Rect(10.5, 9.25, 37, 33), std::nullopt,
         ImageOrientation::Up, 2, 1, 0},
        {"a skew", AffineTransform{1, 0.15, -0.4, 1, 0, 0}, Rect(6, 6, 44, 40), std::nullopt, ImageOrientation::Up, 1, 1, 0},
        {"turned, scaled up, alpha", AffineTransform::rotation(-0.7), Rect(4, 4, 52, 50), std::nullopt,
         ImageOrientation::Up, 1, 0.55, 0},
        {"a part, turned over", AffineTransform::rotation(0.4), Rect(12, 10, 30, 30), Rect(5, 4, 24, 20),
         ImageOrientation::Down, 1, 1, 0},
        {"aligned clip", AffineTransform::rotation(0.3), Rect(8, 8, 40, 36), std::nullopt, ImageOrientation::Up, 1, 1, 1},
        {"masked clip, alpha", AffineTransform::rotation(-0.25), Rect(8, 8, 40, 36), std::nullopt, ImageOrientation::Up,
         1, 0.8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr drawn = c.orientation == ImageOrientation::Up ? image : image->withOrientation(c.orientation);
        expectNormalBlendMatchesGeneral(c.scale, c.alpha, Color::rgb255(30, 120, 200), [&](Canvas& canvas) {
            if (c.clip == 1) canvas.clipToRect(Rect(12, 10, 30, 30));
            if (c.clip == 2) canvas.clipToRect(Rect(9.5, 7.25, 36.5, 35.5));
            const double cx = c.rect.x() + c.rect.width() / 2, cy = c.rect.y() + c.rect.height() / 2;
            canvas.translate(cx, cy);
            canvas.concat(c.turn);
            canvas.translate(-cx, -cy);
            canvas.drawImage(*drawn, c.rect, c.source);
        });
    }
}

}  // namespace
}  // namespace rh

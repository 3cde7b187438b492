/*
 * Runs the picture helpers on small bitmaps whose result can be worked out by hand, then reads
 * single pixels back. Turning is checked with a picture of six lettered pixels, so that each
 * orientation gives a different string. Blurs are checked by size, by a pixel beside a hard colour
 * edge, and by comparing a preset with the general blur called with the same settings. Where a
 * helper might take its scale from the screen, the test first sets a screen scale that differs
 * from the picture's.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageEffects.h"
#include "support/TestHome.h"
#include "widgets/ImageHelpers.h"

namespace rh {
namespace {

class ImageHelpersTest : public test::TestHomeTest {};

// A 3 x 2 picture whose six pixels are told apart by their red value: a=10, b=20, ... f=60.
ImagePtr helpersLetterImage(ImageOrientation orientation, double scale = 1) {
    // The pixels are stored in this order whatever the orientation; the orientation is a label
    // saying how they are to be shown.
    Bitmap bitmap(3, 2, Color::clear());
    int v = 10;
    // PixelBGRA lists blue first, so v in third place is the red value. At x = 1, y = 1 it is 50,
    // the letter e.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x, v += 10) bitmap.setPixel(x, y, PixelBGRA{0, 0, uint8_t(v), 255});
    return Image::fromBitmap(std::move(bitmap), scale, orientation);
}

// Reads the stored pixels row by row and ignores the orientation label, so it shows whether a
// helper really moved them. Red 30 gives 30 / 10 - 1 = 2, the letter c. The division drops the
// remainder, so a red slightly too high still reads as the same letter, but 29 would read as b.
std::string helpersLetters(const Image& image) {
    std::string out;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        if (y) out += "/";
        for (int x = 0; x < image.pixelWidth(); ++x) out += char('a' + image.bitmap().pixel(x, y).r / 10 - 1);
    }
    return out;
}

TEST_F(ImageHelpersTest, EightOrientationsComeOutUpright) {
    struct Case {
        ImageOrientation orientation;
        const char* upright;
    };
    // The stored picture is "abc/def". For Right it is turned clockwise: the first column read
    // from the bottom, d then a, becomes the top row, giving "da/eb/fc" and a picture 2 wide and 3
    // high.
    for (auto c : {Case{ImageOrientation::Up, "abc/def"}, Case{ImageOrientation::Down, "fed/cba"},
                   Case{ImageOrientation::Left, "cf/be/ad"}, Case{ImageOrientation::Right, "da/eb/fc"},
                   Case{ImageOrientation::UpMirrored, "cba/fed"}, Case{ImageOrientation::DownMirrored, "def/abc"},
                   Case{ImageOrientation::LeftMirrored, "ad/be/cf"},
                   Case{ImageOrientation::RightMirrored, "fc/eb/da"}}) {
        auto image = helpersLetterImage(c.orientation);
        auto fixed = fixOrientation(image);
        auto normal = normalizedImage(image);
        // Both are dereferenced below, so a null result has to end the test here.
        ASSERT_TRUE(fixed && normal) << int(c.orientation);
        EXPECT_EQ(helpersLetters(*fixed), c.upright) << int(c.orientation);
        EXPECT_EQ(helpersLetters(*normal), c.upright) << int(c.orientation);
        EXPECT_EQ(fixed->orientation(), ImageOrientation::Up);
        if (c.orientation == ImageOrientation::Up) {
            EXPECT_EQ(fixed, image);  // the very same image
            EXPECT_EQ(normal, image);
        }
    }
    // fixOrientation draws at the size in points, scale 1; normalizedImage keeps the scale.
    auto big = Image::fromBitmap(Bitmap(40, 20, Color::white()), 2, ImageOrientation::Right);
    // 40 x 20 pixels at scale 2 are 20 x 10 points, and the turn makes that 10 x 20 points. Drawn
    // at scale 1 the width is 10 pixels, at scale 2 it is 20.
    EXPECT_EQ(fixOrientation(big)->pixelWidth(), 10);
    EXPECT_EQ(fixOrientation(big)->scale(), 1);
    EXPECT_EQ(normalizedImage(big)->pixelWidth(), 20);
    EXPECT_EQ(normalizedImage(big)->scale(), 2);
}

TEST_F(ImageHelpersTest, ColourAndCircleImages) {
    // With a screen scale of 3, the pixel sizes below show that these helpers draw at scale 1 and
    // not at the screen's.
    Device::setScreen(Size(375, 667), 3);
    auto one = imageWithColor(Color::rgb255(10, 20, 30));
    EXPECT_EQ(one->pixelWidth(), 1);
    EXPECT_EQ(one->scale(), 1);
    EXPECT_EQ(imageWithColor(Color::white(), Size(4, 2))->pixelHeight(), 2);

    // A fill of radius 10 with a border 2 wide. Pixel (10, 3) has its centre at (10.5, 3.5), about
    // 6.5 from the middle at (10, 10); the other radii noted below are found the same way.
    auto ring = imageBorderCircleWithColor(Color::rgb255(255, 0, 0), 10, 2, Color::rgb255(0, 0, 255));
    ASSERT_EQ(ring->pixelWidth(), 20);
    auto at = [&](int x, int y) { return ring->bitmap().pixel(x, y); };
    EXPECT_EQ(at(10, 10).r, 255);  // the centre: fill
    EXPECT_EQ(at(10, 3).r, 255);   // radius 6.5: fill
    EXPECT_EQ(at(10, 1).b, 255);   // radius 8.5: ring
    EXPECT_EQ(at(10, 1).r, 0);
    EXPECT_EQ(at(0, 0).a, 0);      // the corner: outside
    auto disc = imageCircleWithColor(Color::rgb255(255, 0, 0), 10);
    EXPECT_EQ(disc->bitmap().pixel(10, 1).r, 255);  // no ring: the fill reaches the edge
}

TEST_F(ImageHelpersTest, SilhouetteAndOpacity) {
    Device::setScreen(Size(375, 667), 2);
    // The left half is opaque and the right half clear, so a helper that paints the whole
    // rectangle instead of the shape is caught at x = 3.
    Canvas canvas(Size(4, 4), 1);
    canvas.fillRect(Rect(0, 0, 2, 4), Color::rgb255(10, 200, 10));
    auto half = canvas.makeImage();
    auto shape = imageWithOverColor(*half, Color::rgb255(255, 0, 0));
    EXPECT_EQ(shape->bitmap().pixel(0, 0).r, 255);
    EXPECT_EQ(shape->bitmap().pixel(0, 0).g, 0);
    EXPECT_EQ(shape->bitmap().pixel(3, 0).a, 0);

    // Unlike the source, the result has the screen's scale: 4 points at scale 2 are 8 pixels. Half
    // of 255 is 127.5, hence the tolerance of 1.
    auto faded = imageByApplyingAlpha(*half, 0.5);
    EXPECT_EQ(faded->scale(), 2);
    EXPECT_EQ(faded->pixelWidth(), 8);
    EXPECT_NEAR(faded->bitmap().pixel(0, 0).a, 128, 1);
}

TEST_F(ImageHelpersTest, BlurPresetsAndTheMask) {
    // The s = 1.8 matrix (x256): 446 -15 -15 / -146 314 -146 / -44 -44 417.
    Bitmap one(1, 1, Color::clear());
    one.setPixel(0, 0, PixelBGRA{40, 60, 120, 255});
    // Radius 0 with no tint and no mask leaves the saturation step as the one thing that changes
    // the pixel.
    auto saturated = imageByApplyingBlurToImage(*Image::fromBitmap(one), 0, std::nullopt, 1.8, nullptr);
    ASSERT_TRUE(saturated);
    // Each output channel takes one column of the matrix, in the order blue, green, red, and is
    // cut down to a whole number. Blue: (40 x 446 - 60 x 146 - 120 x 44) / 256 = 14.8, so 14.
    // Green comes to 50.6 and red to 158.9.
    EXPECT_EQ(saturated->bitmap().pixel(0, 0), (PixelBGRA{14, 50, 158, 255}));

    // At scale 2 this is 40 x 40 pixels, with the red and blue halves meeting at x = 20.
    Canvas canvas(Size(20, 20), 2);
    canvas.fillRect(Rect(0, 0, 10, 20), Color::rgb255(200, 40, 40));
    canvas.fillRect(Rect(10, 0, 10, 20), Color::rgb255(40, 40, 200));
    auto input = canvas.makeImage();
    struct Case {
        const char* name;
        ImagePtr out;
    };
    for (auto& c : {Case{"light", imageByApplyingLightEffectToImage(*input)},
                    Case{"extra light", imageByApplyingExtraLightEffectToImage(*input)},
                    Case{"dark", imageByApplyingDarkEffectToImage(*input)},
                    Case{"tint", imageByApplyingTintEffectWithColor(Color::rgb255(0, 255, 0, 0.1), *input)},
                    Case{"frosted", guaussianBlurImage(input)}}) {
        ASSERT_TRUE(c.out) << c.name;
        EXPECT_EQ(c.out->pixelWidth(), 40) << c.name;
        EXPECT_EQ(c.out->scale(), 2) << c.name;
    }
    // Each preset is the blur with its own radius, tint and saturation: a swapped radius or tint
    // draws other pixels.
    struct Preset {
        const char* name;
        ImagePtr out;
        double radius;
        Color tint;
        double saturation;
    };
    const Color green = Color::rgb255(0, 255, 0, 0.1);
    for (const auto& p : {Preset{"light", imageByApplyingLightEffectToImage(*input), 60, Color::white(1.0, 0.3), 1.8},
                          Preset{"extra light", imageByApplyingExtraLightEffectToImage(*input), 40, Color::white(0.97, 0.82), 1.8},
                          Preset{"dark", imageByApplyingDarkEffectToImage(*input), 40, Color::white(0.11, 0.73), 1.8},
                          Preset{"tint", imageByApplyingTintEffectWithColor(green, *input), 20, green.withAlpha(0.6), -1}}) {
        SCOPED_TRACE(p.name);
        // The bitmaps are compared exactly, so this relies on the blur giving the same pixels for
        // the same arguments.
        auto expected = imageByApplyingBlurToImage(*input, p.radius, p.tint, p.saturation, nullptr);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(p.out->bitmap() == expected->bitmap());
        // Picks a radius other than the preset's own: 40 is compared with 20, while 60 and 20 are
        // compared with 40.
        auto otherRadius = imageByApplyingBlurToImage(*input, p.radius == 40 ? 20 : 40, p.tint, p.saturation, nullptr);
        EXPECT_FALSE(p.out->bitmap() == otherRadius->bitmap()) << "the radius shows";
        auto otherTint = imageByApplyingBlurToImage(*input, p.radius, Color::white(0.5, 0.5), p.saturation, nullptr);
        EXPECT_FALSE(p.out->bitmap() == otherTint->bitmap()) << "the tint shows";
    }
    // Dark is darker than light; the tint keeps the colour but uses alpha 0.6 (green wins).
    auto light = imageByApplyingLightEffectToImage(*input)->bitmap().pixel(20, 20);
    auto dark = imageByApplyingDarkEffectToImage(*input)->bitmap().pixel(20, 20);
    EXPECT_GT(int(light.r) + light.g + light.b, int(dark.r) + dark.g + dark.b);
    auto tint = imageByApplyingTintEffectWithColor(Color::rgb255(0, 255, 0, 0.1), *input)->bitmap().pixel(20, 20);
    // At alpha 0.6 the tint alone adds 255 x 0.6 = 153 green; at the 0.1 passed in it would add
    // about 26.
    EXPECT_GT(tint.g, 140);

    // The mask: the input where the mask is clear, the effect where it is opaque.
    Canvas maskCanvas(Size(20, 20), 1);
    // The mask covers the upper 10 of 20 points, which is rows 0 to 19 of the 40 in the input,
    // although its own scale is 1.
    maskCanvas.fillRect(Rect(0, 0, 20, 10), Color::white());
    auto mask = maskCanvas.makeImage();
    auto masked = imageByApplyingBlurToImage(*input, 10, std::nullopt, 1, mask.get());
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->bitmap().pixel(0, 39), input->bitmap().pixel(0, 39));     // unmasked half: the input
    // Column 19 is the last red one, so any spread brings in blue from its neighbour.
    EXPECT_NE(masked->bitmap().pixel(19, 5), input->bitmap().pixel(19, 5));     // masked half near the edge: blurred

    // Under one point a side: nothing (half a point wide at scale 2).
    auto thin = Image::fromBitmap(Bitmap(1, 10, Color::white()), 2);
    EXPECT_EQ(imageByApplyingBlurToImage(*thin, 5, std::nullopt, 1.8, nullptr), nullptr);
    EXPECT_EQ(imageByApplyingBlurToImage(*thin, 5, std::nullopt, 1.8, mask.get()), nullptr);
    // The argument is the radius in pixels, points times scale. Both sizes are odd, which gives
    // the box a middle pixel.
    EXPECT_EQ(imageEffectsBoxSize(1 * 2.0), 3);
    EXPECT_EQ(imageEffectsBoxSize(20 * 2.0), 37);
}

TEST_F(ImageHelpersTest, GaussianBlursKeepTheSizeAndSpreadAnEdge) {
    Canvas canvas(Size(20, 10), 1);
    canvas.fillRect(Rect(0, 0, 10, 10), Color::white());
    canvas.fillRect(Rect(10, 0, 10, 10), Color::black());
    auto input = canvas.makeImage();
    for (auto out : {iOSBlur(*input, 3), iOSBlurStillImage(*input, 3), blurredImageWithImage(*input)}) {
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixelWidth(), 20);
        EXPECT_EQ(out->pixelHeight(), 10);
        // The first black column. Without a blur it would be 0; the upper bound rules out a result
        // that is simply white.
        auto edge = out->bitmap().pixel(10, 5);
        EXPECT_GT(edge.r, 10);
        EXPECT_LT(edge.r, 245);
    }
    // Radius 0 blurs nothing but still turns the picture upright: its pixels, not only its label.
    auto turned = helpersLetterImage(ImageOrientation::Right, 2);
    // The same string as for Right in the orientation test. Had the label alone been changed, the
    // stored pixels would still read "abc/def".
    for (auto out : {iOSBlur(*turned, 0), iOSBlurStillImage(*turned, 0)}) {
        ASSERT_TRUE(out);
        EXPECT_EQ(out->orientation(), ImageOrientation::Up);
        EXPECT_EQ(helpersLetters(*out), "da/eb/fc");
        EXPECT_EQ(out->scale(), 2);
    }
}

TEST_F(ImageHelpersTest, TheLiveMomentLookBrightensAndAddsNoise) {
    auto grey = Image::filledWithColor(Color::rgb255(100, 100, 100), Size(16, 16), 1);
    auto look = applyLiveMomentBaseEffect(*grey);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->pixelWidth(), 16);
    // Adds up the red of all 256 pixels, because noise makes a single pixel unfit to judge the
    // brightness by.
    int sum = 0;
    bool varies = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            sum += look->bitmap().pixel(x, y).r;
            varies |= look->bitmap().pixel(x, y).r != look->bitmap().pixel(0, 0).r;
        }
    EXPECT_GT(sum / 256, 110);  // 100 x 2^0.3 = 123 before the noise
    EXPECT_TRUE(varies);
    // The same input gives the same look (the noise is fixed).
    EXPECT_EQ(applyLiveMomentBaseEffect(*grey)->bitmap().pixel(3, 3), look->bitmap().pixel(3, 3));
}

}  // namespace
}  // namespace rh

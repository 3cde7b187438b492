// The frosted blur: box sizes by radius, the blur spreading an edge within the picture, the
// saturation matrix, the tint, the preset, and pictures too small to blur.
#include <gtest/gtest.h>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageEffects.h"

namespace rh::image_effects_test {

struct Pixel {
    int b, g, r, a;
};
Pixel pixelAt(const Image& image, int x, int y) {
    const uint8_t* p = image.bitmap().row(y) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Black on the left half, white on the right.
ImagePtr edgeImage(int w, int h, double scale = 1) {
    Canvas canvas(Size{double(w), double(h)});
    canvas.fillRect(Rect{0, 0, double(w) / 2, double(h)}, Color::black());
    canvas.fillRect(Rect{double(w) / 2, 0, double(w) / 2, double(h)}, Color::white());
    return Image::fromBitmap(canvas.takeBitmap(), scale);
}

TEST(ImageEffectsTest, BoxSizeByRadius) {
    struct Case {
        double radius;
        int size;
    };
    for (const Case& c : {Case{0.5, 3}, Case{2, 3}, Case{2.5, 3}, Case{10, 9}, Case{20, 19}, Case{60, 57}, Case{120, 113}}) {
        SCOPED_TRACE(c.radius);
        EXPECT_EQ(imageEffectsBoxSize(c.radius), c.size);
    }
}

TEST(ImageEffectsTest, BlurSpreadsAnEdgeAndKeepsSizeAndScale) {
    auto input = edgeImage(80, 20, 2);
    auto out = imageByApplyingBlurToImage(*input, 5, std::nullopt, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 80);
    EXPECT_EQ(out->pixelHeight(), 20);
    EXPECT_DOUBLE_EQ(out->scale(), 2);
    // Far from the edge the sides keep their colour (edges are extended, not faded); across it a
    // ramp rises steadily.
    EXPECT_EQ(pixelAt(*out, 0, 10).g, 0);
    EXPECT_EQ(pixelAt(*out, 79, 10).g, 255);
    EXPECT_EQ(pixelAt(*out, 79, 10).a, 255);
    int previous = -1;
    for (int x = 30; x < 50; ++x) {
        const int g = pixelAt(*out, x, 10).g;
        EXPECT_GE(g, previous);
        previous = g;
    }
    const int mid = pixelAt(*out, 40, 10).g;
    EXPECT_GT(mid, 60);
    EXPECT_LT(mid, 200);
    EXPECT_GT(pixelAt(*out, 37, 10).g, 0) << "the box reaches past the edge";
}

TEST(ImageEffectsTest, SaturationAndTint) {
    Canvas canvas(Size{4, 4});
    canvas.fillRect(Rect{0, 0, 2, 4}, Color::rgb255(200, 100, 50));
    canvas.fillRect(Rect{2, 0, 2, 4}, Color::rgb255(128, 128, 128));
    auto input = Image::fromBitmap(canvas.takeBitmap());
    auto saturated = imageByApplyingBlurToImage(*input, 0, std::nullopt, 1.8);
    ASSERT_TRUE(saturated);
    const Pixel colour = pixelAt(*saturated, 0, 0);
    EXPECT_EQ(colour.r, 255) << "red moves away from the luma";
    EXPECT_LT(colour.b, 50);
    const Pixel grey = pixelAt(*saturated, 3, 0);
    EXPECT_NEAR(grey.r, 128, 1);
    EXPECT_NEAR(grey.g, 128, 1);
    EXPECT_NEAR(grey.b, 128, 1);

    auto unchanged = imageByApplyingBlurToImage(*input, 0, std::nullopt, 1);
    EXPECT_EQ(pixelAt(*unchanged, 0, 0).r, 200);
    auto tinted = imageByApplyingBlurToImage(*input, 0, Color::black(0.5), 1);
    EXPECT_NEAR(pixelAt(*tinted, 0, 0).r, 100, 1);
    EXPECT_NEAR(pixelAt(*tinted, 3, 0).g, 64, 1);
}

TEST(ImageEffectsTest, ThePresetAndTooSmallPictures) {
    auto input = edgeImage(200, 40);
    auto out = guaussianBlur(*input);
    ASSERT_TRUE(out);
    // Under white 0.7 at 0.3: black becomes 0.21, white 0.91.
    EXPECT_NEAR(pixelAt(*out, 0, 20).g, 54, 2);
    EXPECT_NEAR(pixelAt(*out, 199, 20).g, 232, 2);
    const int mid = pixelAt(*out, 100, 20).g;
    EXPECT_GT(mid, 100);
    EXPECT_LT(mid, 230);
    EXPECT_GT(pixelAt(*out, 60, 20).g, pixelAt(*out, 0, 20).g) << "radius 60 reaches far";

    auto tiny = Image::fromBitmap(Bitmap(1, 1), 2);  // half a point
    EXPECT_FALSE(imageByApplyingBlurToImage(*tiny, 1, std::nullopt, 1));
}

}  // namespace rh::image_effects_test

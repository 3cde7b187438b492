// The filter layer against its formulas: colour cubes (identity within 1/255, a channel swap exact
// on grid points, look-up pictures that do not tile), colour controls, exposure, colour matrix,
// blurs fading at the edges, seeded noise, overlay blending; values from text; images over pixel
// buffers without a copy; the context's operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/media/Filter.h"
#include "platform/media/MediaError.h"

namespace rh::filter_test {

// A cube of dimension n through `f` on 0..1 colours.
FilterCubeData cubeOf(int n, const std::function<std::array<float, 3>(float, float, float)>& f) {
    // Four floats per entry, red, green, blue and alpha; the cast comes first so that the product
    // is worked out in size_t rather than int. n must be at least 2, because the colours are
    // divided by n - 1.
    auto cube = std::make_shared<std::vector<float>>(size_t(n) * n * n * 4);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                auto c = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                // Red varies fastest, then green, then blue. For n = 64 the entry r = 1, g = 2, b
                // = 0 is number (0 x 64 + 2) x 64 + 1 = 129 and starts at float 516.
                size_t i = ((size_t(b) * n + size_t(g)) * n + size_t(r)) * 4;
                (*cube)[i] = c[0];
                (*cube)[i + 1] = c[1];
                (*cube)[i + 2] = c[2];
                (*cube)[i + 3] = 1;
            }
    return cube;
}

// Every 8-bit level of red, green and blue across a 256 x 3 opaque picture, plus a half-transparent row.
Bitmap levels() {
    Bitmap b(256, 4);
    for (int x = 0; x < 256; ++x) {
        // Pixels are written in the order blue, green, red, alpha, so this row is the red ramp.
        b.setPixel(x, 0, {0, 0, uint8_t(x), 255});
        b.setPixel(x, 1, {0, uint8_t(x), 0, 255});
        b.setPixel(x, 2, {uint8_t(x), uint8_t(255 - x), uint8_t(x / 2), 255});
        // Colours are premultiplied and so may not exceed alpha: x / 2 reaches 127 at most, under
        // the alpha of 128.
        b.setPixel(x, 3, {uint8_t(x / 2), 0, uint8_t(x / 2), 128});
    }
    return b;
}

// Each refused value is reported under its key. Keys that are not listed keep what the filter
// starts with, which some tests rely on.
FilterRef filterNamed(const char* name, std::vector<std::pair<const char*, FilterValue>> values) {
    auto f = Filter::make(name);
    EXPECT_TRUE(f.ok()) << name;
    for (auto& [k, v] : values) EXPECT_TRUE((*f)->setValue(std::move(v), k).ok()) << k;
    return *f;
}

// Renders over the input's own rect, whatever extent the filter gives, so the result has the
// input's size and the two can be compared byte by byte.
Bitmap applyFilter(const FilterRef& f, const Bitmap& in) {
    auto out = f->outputImageForInput(FilterImage::withBitmap(in));
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().debugDescription());
    return *out->render(Rect(0, 0, in.width(), in.height()));
}

// A look-up picture of 8 x 8 tiles of 64 x 64 through `f`.
ImagePtr lutPicture(const std::function<std::array<double, 3>(double, double, double)>& f, int w = 512, int h = 512) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Tiles run left to right, then down, one for each blue level; inside a tile x is red
            // and y is green. Pixel (70, 130) lies in tile 2 x 8 + 1 = 17, so it stands for red
            // 6/63, green 2/63, blue 17/63.
            int blue = (y / 64) * 8 + x / 64;
            auto c = f((x % 64) / 63.0, (y % 64) / 63.0, blue / 63.0);
            uint8_t px[4];
            Color::rgba(c[0], c[1], c[2]).toPremultipliedBGRA(px);
            b.setPixel(x, y, {px[0], px[1], px[2], px[3]});
        }
    return Image::fromBitmap(std::move(b));
}

TEST(FilterTest, ColorCubesFollowTheTable) {
    Bitmap in = levels();
    auto identity = filterNamed("CIColorCube", {{"inputCubeDimension", 64.0},
                                                {"inputCubeData", cubeOf(64, [](float r, float g, float b) { return std::array{r, g, b}; })}});
    Bitmap same = applyFilter(identity, in);
    // Stops at the first wrong byte, since one bad table would otherwise report thousands of them.
    for (size_t i = 0; i < in.byteCount(); ++i) ASSERT_NEAR(same.data()[i], in.data()[i], 1) << "byte " << i;

    // Red and blue swapped: exact where the levels fall on the grid (0, 85, 170, 255 for 64).
    auto swap = colorCubeFilterFromLUTImage(*lutPicture([](double r, double g, double b) { return std::array{b, g, r}; }));
    ASSERT_TRUE(swap.ok());
    Bitmap swapped = applyFilter(*swap, in);
    // A level x sits at x / 255 x 63 in the table: 85 gives 21 and 170 gives 42, so no
    // interpolation blurs these.
    for (int x : {0, 85, 170, 255}) {
        EXPECT_EQ(swapped.pixel(x, 0), (PixelBGRA{uint8_t(x), 0, 0, 255})) << x;
        // Row 2 went in with blue x and red x / 2, so they come out exchanged. For 85 and 255 the
        // halves, 42 and 127, fall between grid points and also check the interpolation.
        EXPECT_EQ(swapped.pixel(x, 2).r, uint8_t(x)) << x;
        EXPECT_EQ(swapped.pixel(x, 2).b, uint8_t(x / 2 == 42 ? 42 : x / 2)) << x;
    }
    // Alpha is kept; colours of a half-transparent pixel stay premultiplied.
    EXPECT_EQ(swapped.pixel(254, 3).a, 128);
    // Red and blue were both 127 here, so the swap leaves red where it was, give or take a
    // rounding step.
    EXPECT_NEAR(swapped.pixel(254, 3).r, 127, 1);

    // 500 is not a multiple of 64; 512 x 448 holds only 8 x 7 = 56 tiles and 256 x 256 only 16,
    // where 64 are needed.
    for (auto [w, h] : {std::pair{500, 512}, {512, 448}, {256, 256}}) {
        auto bad = colorCubeFilterFromLUTImage(*lutPicture([](double r, double g, double b) { return std::array{r, g, b}; }, w, h));
        EXPECT_FALSE(bad.ok()) << w << "x" << h;
    }
    auto tall = colorCubeFromLUTImage(*Image::fromBitmap(Bitmap(64, 4096, Color::white())));
    EXPECT_TRUE(tall.ok()) << "64 tiles in one column still tile";
}

TEST(FilterTest, ColorFormulas) {
    // These are whole bytes, 51, 102 and 153, so the input itself adds no rounding error.
    Bitmap in(1, 1, Color::rgba(0.2, 0.4, 0.6));
    auto colorOf = [](const Bitmap& b) { return b.colorAt(0, 0); };
    // Expected values are clamped because an 8-bit picture can't hold anything outside 0..1. The
    // tolerance is one and a half 8-bit levels.
    auto expectRGB = [&](const Bitmap& b, double r, double g, double bl, const char* what) {
        Color c = colorOf(b);
        EXPECT_NEAR(c.red, std::clamp(r, 0.0, 1.0), 1.5 / 255) << what;
        EXPECT_NEAR(c.green, std::clamp(g, 0.0, 1.0), 1.5 / 255) << what;
        EXPECT_NEAR(c.blue, std::clamp(bl, 0.0, 1.0), 1.5 / 255) << what;
    };
    double r = 0.2, g = 0.4, b = 0.6, luma = 0.2125 * r + 0.7154 * g + 0.0721 * b;
    // Saturation spreads the channel around luma, brightness is added, and contrast then stretches
    // around 0.5. With contrast 1.4 alone, red becomes (0.2 - 0.5) x 1.4 + 0.5 = 0.08. With
    // saturation 1.8 and brightness 0.1 it becomes 0.372 - 0.172 x 1.8 + 0.1, about 0.162.
    auto cc = [&](double c, double sat, double bri, double con) { return ((luma + (c - luma) * sat + bri) - 0.5) * con + 0.5; };
    expectRGB(applyFilter(filterNamed("CIColorControls", {{"inputContrast", 1.4}}), in), cc(r, 1, 0, 1.4), cc(g, 1, 0, 1.4),
              cc(b, 1, 0, 1.4), "contrast 1.4");
    expectRGB(applyFilter(filterNamed("CIColorControls", {{"inputSaturation", 1.8}, {"inputBrightness", 0.1}}), in),
              cc(r, 1.8, 0.1, 1), cc(g, 1.8, 0.1, 1), cc(b, 1.8, 0.1, 1), "saturation and brightness");
    expectRGB(applyFilter(filterNamed("CIExposureAdjust", {{"inputEV", 0.3}}), in), r * std::pow(2, 0.3), g * std::pow(2, 0.3),
              b * std::pow(2, 0.3), "exposure");
    // Each vector holds the weights of the input's channels for one output channel, and the bias
    // is added afterwards. Red takes the 0.6 of blue, blue takes the 0.2 of red, and green, whose
    // vector is not set, only gains its bias: 0.5.
    expectRGB(applyFilter(filterNamed("CIColorMatrix", {{"inputRVector", std::vector<double>{0, 0, 1, 0}},
                                                  {"inputBVector", std::vector<double>{1, 0, 0, 0}},
                                                  {"inputBiasVector", std::vector<double>{0, 0.1, 0, 0}}}),
                    in),
              b, g + 0.1, r, "colour matrix");
    // Only the direction of the shift is checked. Comparing the ratio of red to blue, 1/3 in the
    // input, keeps a change in overall brightness from counting.
    Bitmap warmer = applyFilter(filterNamed("CITemperatureAndTint", {{"inputNeutral", std::vector<double>{6500, 0}},
                                                               {"inputTargetNeutral", std::vector<double>{4000, 0}}}),
                          in);
    EXPECT_LT(colorOf(warmer).red / colorOf(warmer).blue, r / b) << "a lower target neutral shifts towards blue";
    expectRGB(applyFilter(filterNamed("CITemperatureAndTint", {}), in), r, g, b, "neutral to the same neutral");
}

TEST(FilterTest, BlursGrowTheExtentAndFadeAtTheEdges) {
    Bitmap in(40, 40, Color::white());
    // At radius 5 the Gaussian reaches three radii beyond the picture and the box one, hence 15
    // and 5 on each side.
    for (auto [name, grow] : {std::pair{"CIGaussianBlur", 15}, {"CIBoxBlur", 5}}) {
        auto f = filterNamed(name, {{"inputRadius", 5.0}});
        auto out = *f->outputImageForInput(FilterImage::withBitmap(in));
        EXPECT_EQ(out.extent(), Rect(-grow, -grow, 40 + 2 * grow, 40 + 2 * grow)) << name;
        Bitmap inside = *out.render(Rect(0, 0, 40, 40));
        // The centre is 20 pixels from the nearest edge, out of reach of the transparent
        // surroundings. At an edge pixel about half the blur's weight falls outside, so alpha
        // lands near the middle.
        EXPECT_GT(inside.pixel(20, 20).a, 250) << name;
        EXPECT_LT(inside.pixel(0, 20).a, 200) << name << ": the edge fades";
        EXPECT_GT(inside.pixel(0, 20).a, 100) << name;
        // Premultiplied: faded pixels stay white in colour.
        EXPECT_NEAR(inside.colorAt(0, 20).red, 1, 0.02) << name;
    }
    // Setting the negative radius succeeds, as filterNamed expects; the refusal comes when the
    // output image is asked for.
    EXPECT_FALSE(filterNamed("CIGaussianBlur", {{"inputRadius", -1.0}})->outputImageForInput(FilterImage::withBitmap(in)).ok());
}

TEST(FilterTest, NoiseIsSeededAndOverlayBlendsByItsFormula) {
    auto noise = *filterNamed("CIRandomGenerator", {})->outputImage();
    EXPECT_TRUE(noise.isInfinite());
    Bitmap a = *noise.render(Rect(10, 10, 8, 8));
    // A second, separate filter must give the same noise for the same rect, so the pattern can't
    // depend on the instance or on earlier renders.
    Bitmap b = *(*Filter::make("CIRandomGenerator"))->outputImage()->render(Rect(10, 10, 8, 8));
    EXPECT_EQ(a, b);
    // Differing neighbours rule out a flat picture, which would pass the comparison above.
    EXPECT_NE(a.pixel(0, 0), a.pixel(1, 0));
    EXPECT_EQ(a.pixel(3, 3).a, 255);

    // Overlay of 0.5 grey over a picture leaves it; white over dark doubles it.
    Bitmap picture(2, 1);
    picture.setPixel(0, 0, {0, 0, 51, 255});    // red 0.2
    picture.setPixel(1, 0, {0, 0, 204, 255});   // red 0.8
    auto overlay = filterNamed("CIOverlayBlendMode", {{"inputBackgroundImage", FilterImage::withBitmap(picture)}});
    Bitmap out = *overlay->outputImageForInput(FilterImage::withColor(Color::white()))->render(Rect(0, 0, 2, 1));
    // A background of 0.2 is in the dark half: 2 x 0.2 x 1 = 0.4. The other pixel's 0.8 is in the
    // light half: 1 - 2 x (1 - 0.8) x (1 - 1) = 1.
    EXPECT_NEAR(out.colorAt(0, 0).red, 0.4, 1.5 / 255);
    EXPECT_NEAR(out.colorAt(1, 0).red, 1.0, 1.5 / 255);
    EXPECT_EQ(out.colorAt(0, 0).green, 0);
    auto over = filterNamed("CISourceOverCompositing", {{"inputBackgroundImage", FilterImage::withBitmap(picture)}});
    Bitmap half = *over->outputImageForInput(FilterImage::withColor(Color::white(1, 0.5)))->render(Rect(0, 0, 2, 1));
    // Half-transparent white over red 0.2: 0.5 x 1 + (1 - 0.5) x 0.2 = 0.6.
    EXPECT_NEAR(half.colorAt(0, 0).red, 0.6, 1.5 / 255);
}

TEST(FilterTest, ValuesKeysAndNames) {
    struct Case {
        const char* text;
        bool ok;
        // Set when the text is a single number. When it is empty and ok is true, the text must
        // parse as a list equal to vector, which for "[]" is an empty one.
        std::optional<double> number;
        std::vector<double> vector;
    } cases[] = {
        {"0.8", true, 0.8, {}},        {" -2 ", true, -2, {}},         {"[1 0 0 1]", true, {}, {1, 0, 0, 1}},
        {"[0.5  0.5\t0.5 1]", true, {}, {0.5, 0.5, 0.5, 1}},          {"[]", true, {}, {}},
        {"", false, {}, {}},           {"abc", false, {}, {}},         {"[1 x]", false, {}, {}},
        {"[1 2", false, {}, {}},       {"1.5.2", false, {}, {}},       {"nan", false, {}, {}},
    };
    for (const auto& c : cases) {
        auto v = parseFilterValue(c.text);
        // Must stop the test on a mismatch, because the value is read below only on the strength
        // of c.ok.
        ASSERT_EQ(v.ok(), c.ok) << c.text;
        if (!c.ok) continue;
        if (c.number) {
            EXPECT_EQ(std::get<double>(*v), *c.number) << c.text;
        } else {
            EXPECT_EQ(std::get<std::vector<double>>(*v), c.vector) << c.text;
        }
    }
    EXPECT_FALSE(Filter::make("CISepiaTone").ok());
    auto f = *Filter::make("CIColorControls");
    // A key the filter doesn't have and a value of the wrong kind are both refused at once, when
    // set.
    EXPECT_FALSE(f->setValue(1.0, "inputHue").ok());
    EXPECT_FALSE(f->setValue(std::vector<double>{1}, "inputContrast").ok());
    EXPECT_FALSE(f->outputImage().ok()) << "no input image";
    auto cube = *Filter::make("CIColorCube");
    // Dimension and data are set separately, so they are not checked against each other until the
    // output is made. Dimension 4 needs 4 x 4 x 4 x 4 = 256 floats, while a cube of 3 brings 108.
    ASSERT_TRUE(cube->setValue(4.0, "inputCubeDimension").ok());
    ASSERT_TRUE(cube->setValue(cubeOf(3, [](float r, float g, float b) { return std::array{r, g, b}; }), "inputCubeData").ok());
    EXPECT_FALSE(cube->outputImageForInput(FilterImage::withBitmap(levels())).ok()) << "data of the wrong size";
    // 65 is also accepted when set and refused only at the output.
    ASSERT_TRUE(cube->setValue(65.0, "inputCubeDimension").ok());
    EXPECT_FALSE(cube->outputImageForInput(FilterImage::withBitmap(levels())).ok());
}

TEST(FilterTest, GroupsRunInOrder) {
    auto group = FilterGroup::make("two", {filterNamed("CIExposureAdjust", {{"inputEV", 1.0}}),
                                           filterNamed("CIColorMatrix", {{"inputBiasVector", std::vector<double>{-0.1, 0, 0, 0}}})});
    Bitmap in(1, 1, Color::rgba(0.3, 0.3, 0.3));
    Bitmap out = *group->process(FilterImage::withBitmap(in))->render(Rect(0, 0, 1, 1));
    // The other order would give 0.4, far outside the tolerance.
    EXPECT_NEAR(out.colorAt(0, 0).red, 0.5, 1.5 / 255);   // (0.3 x 2) - 0.1, not (0.3 - 0.1) x 2
    EXPECT_NEAR(out.colorAt(0, 0).green, 0.6, 1.5 / 255);
    // A group without filters hands its input through, byte for byte.
    Bitmap same = *FilterGroup::make("none")->process(FilterImage::withBitmap(in))->render(Rect(0, 0, 1, 1));
    EXPECT_EQ(same, in);
}

TEST(FilterTest, ImagesWrapPixelBuffersAndRenderBack) {
    auto bgra = *PixelBuffer::make(4, 2, PixelFormat::BGRA);
    // Clears whole rows by their stride, so any padding behind the four pixels is covered too.
    std::memset(bgra->baseAddress(0), 0, size_t(bgra->bytesPerRow(0)) * 2);
    FilterImage wrapped = FilterImage::withPixelBuffer(bgra);
    EXPECT_EQ(wrapped.extent(), Rect(0, 0, 4, 2));
    // No copy: a change to the buffer shows through the image.
    bgra->baseAddress(0)[0] = 200;
    bgra->baseAddress(0)[3] = 255;
    EXPECT_EQ(wrapped.render(Rect(0, 0, 1, 1))->pixel(0, 0), (PixelBGRA{200, 0, 0, 255}));

    // NV12 video range: luma 235 is white, 16 black.
    auto nv12 = *PixelBuffer::make(4, 2, PixelFormat::NV12VideoRange);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) nv12->baseAddress(0)[y * nv12->bytesPerRow(0) + x] = x < 2 ? 235 : 16;
    // 128 is neutral chroma, so luma alone decides the colour. Two picture rows share a single
    // chroma row, hence one stride.
    std::memset(nv12->baseAddress(1), 128, size_t(nv12->bytesPerRow(1)));
    Bitmap converted = *FilterImage::withPixelBuffer(nv12).bitmap();
    EXPECT_NEAR(converted.pixel(0, 0).r, 255, 2);
    EXPECT_NEAR(converted.pixel(3, 1).g, 0, 2);

    // Crop, transform and composite.
    FilterImage pic = FilterImage::withBitmap(Bitmap(4, 4, Color::rgb255(255, 0, 0)));
    // The crop asks for 10 rows, but the picture ends at y = 4, which leaves 3.
    EXPECT_EQ(pic.cropped(Rect(1, 1, 2, 10)).extent(), Rect(1, 1, 2, 3));
    // Scaling is applied first and the move second, so the offset stays 10; the other way round it
    // would be doubled to 20.
    FilterImage moved = pic.transformed(AffineTransform::scale(2, 2).concat(AffineTransform::translation(10, 0)));
    EXPECT_EQ(moved.extent(), Rect(10, 0, 8, 8));
    EXPECT_EQ(moved.render(Rect(13, 3, 1, 1))->pixel(0, 0), (PixelBGRA{0, 0, 255, 255}));
    // The white square covers -2..0 and the red one 0..4, so together they span 6 in each
    // direction.
    FilterImage both = pic.compositedOver(FilterImage::withBitmap(Bitmap(2, 2, Color::white()), {-2, -2}));
    EXPECT_EQ(both.extent(), Rect(-2, -2, 6, 6));

    // The context renders into an NV12 buffer and draws into a bitmap.
    auto target = *PixelBuffer::make(4, 4, PixelFormat::NV12VideoRange);
    ASSERT_TRUE(FilterContext::render(FilterImage::withColor(Color::white()), *target).ok());
    EXPECT_NEAR(target->baseAddress(0)[0], 235, 1);
    Bitmap canvas(8, 8);
    // The first rect is the place on the canvas, the second the part of the image. Outside the
    // first the canvas stays transparent.
    ASSERT_TRUE(FilterContext::draw(pic, Rect(4, 4, 4, 4), Rect(0, 0, 4, 4), canvas).ok());
    EXPECT_EQ(canvas.pixel(5, 5), (PixelBGRA{0, 0, 255, 255}));
    EXPECT_EQ(canvas.pixel(1, 1).a, 0);
    auto image = FilterContext::createImage(pic, Rect(0, 0, 2, 2));
    ASSERT_TRUE(image.ok());
    EXPECT_EQ((*image)->pixelWidth(), 2);
}

// A crop shows exactly the pixels of its rect, however it was made: inside or across the edge of a
// bitmap, a crop of a crop, on half pixels, and of wrapped buffers. A crop of a BGRA buffer shows
// the buffer as it was when cropped (it is read in place until then); a crop of an NV12 buffer
// too (converted when cropped).
TEST(FilterTest, CropsShowTheirRectsPixelsAndKeepWhatBuffersShowedWhenCropped) {
    // Every pixel its own: b = x, g = y.
    Bitmap numbered(16, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) numbered.setPixel(x, y, PixelBGRA{uint8_t(x), uint8_t(y), 7, 255});
    // Placed at (10, 20), the picture covers x 10..26 and y 20..32, and the pixel at (x, y) holds
    // blue x - 10 and green y - 20.
    const FilterImage pic = FilterImage::withBitmap(numbered, {10, 20});
    struct Case {
        const char* name;
        FilterImage crop;
        Rect extent;
    };
    // Expected extents are cut to the picture: from (20, 28) only 6 x 4 pixels remain. Half pixels
    // widen outwards, so 12.5..14.5 becomes 12..15.
    const Case cases[] = {
        {"inside", pic.cropped(Rect(13, 22, 5, 4)), Rect(13, 22, 5, 4)},
        {"across the edge", pic.cropped(Rect(20, 28, 20, 20)), Rect(20, 28, 6, 4)},
        {"a crop of a crop", pic.cropped(Rect(11, 21, 12, 9)).cropped(Rect(14, 25, 3, 3)), Rect(14, 25, 3, 3)},
        {"on half pixels", pic.cropped(Rect(12.5, 23.5, 2, 2)), Rect(12, 23, 3, 3)},
        {"the whole", pic.cropped(Rect(0, 0, 100, 100)), Rect(10, 20, 16, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.crop.extent(), c.extent);
        Bitmap bits = *c.crop.bitmap();
        ASSERT_EQ(bits.width(), int(c.extent.width()));
        for (int y = 0; y < bits.height(); ++y)
            for (int x = 0; x < bits.width(); ++x)
                ASSERT_EQ(bits.pixel(x, y), (PixelBGRA{uint8_t(c.extent.x() - 10 + x), uint8_t(c.extent.y() - 20 + y), 7, 255}))
                    << x << "," << y;
        // Rendered over a wider rect: transparent outside the crop, not the picture around it.
        Bitmap wide = *c.crop.render(Rect(c.extent.x() - 1, c.extent.y(), c.extent.width() + 1, 1));
        // The rect starts one column left of the crop. For the inner crops the picture has opaque
        // pixels there, so any leak would show as alpha 255.
        EXPECT_EQ(wide.pixel(0, 0).a, 0);
        EXPECT_EQ(wide.pixel(1, 0), (PixelBGRA{uint8_t(c.extent.x() - 10), uint8_t(c.extent.y() - 20), 7, 255}));
    }
    EXPECT_TRUE(pic.cropped(Rect(40, 40, 2, 2)).isEmpty());

    // A BGRA buffer changed after the crop: the crop keeps what it showed.
    auto bgra = *PixelBuffer::make(4, 2, PixelFormat::BGRA);
    std::memset(bgra->baseAddress(0), 0, size_t(bgra->bytesPerRow(0)) * 2);
    // Bytes 4 to 7 are pixel (1, 0), the first one in the crop below; its alpha goes in here and
    // its blue next.
    bgra->baseAddress(0)[4 + 3] = 255;
    bgra->baseAddress(0)[4] = 90;
    const FilterImage bgraCrop = FilterImage::withPixelBuffer(bgra).cropped(Rect(1, 0, 2, 2));
    bgra->baseAddress(0)[4] = 200;
    EXPECT_EQ(bgraCrop.render(Rect(1, 0, 1, 1))->pixel(0, 0), (PixelBGRA{90, 0, 0, 255}));

    // An NV12 buffer (video range) changed after the crop: white when cropped, white after.
    auto nv12 = *PixelBuffer::make(4, 2, PixelFormat::NV12VideoRange);
    // Filled row by row, because the stride may be wider than the four pixels.
    for (int y = 0; y < 2; ++y) std::memset(nv12->baseAddress(0) + y * nv12->bytesPerRow(0), 235, 4);
    std::memset(nv12->baseAddress(1), 128, size_t(nv12->bytesPerRow(1)));
    const FilterImage nv12Crop = FilterImage::withPixelBuffer(nv12).cropped(Rect(2, 1, 2, 1));
    // Turns the second luma row black, the very row the crop was taken from.
    std::memset(nv12->baseAddress(0) + nv12->bytesPerRow(0), 16, 4);
    Bitmap kept = *nv12Crop.bitmap();
    EXPECT_NEAR(kept.pixel(0, 0).r, 255, 2);
    EXPECT_NEAR(kept.pixel(1, 0).g, 255, 2);
}

}  // namespace rh::filter_test

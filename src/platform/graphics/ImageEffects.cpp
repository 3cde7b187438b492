/*
 * Softens, saturates and tints a picture in one working bitmap that each stage rewrites in turn.
 * The entry point takes the upright pixels, runs the box filter three times with shared scratch
 * buffers, then the colour matrix, then a canvas fill. The pixel helpers expect 4 bytes per pixel,
 * colour premultiplied by alpha, and do no size checks of their own, so the entry point rejects
 * empty pictures first.
 */
#include "platform/graphics/ImageEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/Log.h"
#include "platform/graphics/Canvas.h"

namespace rh {

namespace image_effects {

constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// One horizontal box pass of `size` (odd) over rows of 4-byte pixels, edges extended.
void boxRows(const uint8_t* src, uint8_t* dst, int w, int h, size_t srcStride, size_t dstStride, int size) {
    // `src` and `dst` must not overlap, because the sliding sum still reads source pixels to the
    // left of those already written.
    const int half = size / 2;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + size_t(y) * srcStride;
        uint8_t* d = dst + size_t(y) * dstStride;
        for (int c = 0; c < 4; ++c) {
            auto at = [&](int x) { return int(s[size_t(std::clamp(x, 0, w - 1)) * 4 + size_t(c)]); };
            int sum = 0;
            // The window for x = 0 is summed in full; each later step adds the entering pixel and
            // drops the leaving one, so the cost per pixel does not grow with `size`.
            for (int k = -half; k <= half; ++k) sum += at(k);
            for (int x = 0; x < w; ++x) {
                // Adding `half` rounds to nearest: with size 3, a sum of 11 gives 12 / 3 = 4,
                // while 10 gives 3.
                d[size_t(x) * 4 + size_t(c)] = uint8_t((sum + half) / size);
                sum += at(x + half + 1) - at(x - half);
            }
        }
    }
}

// Transposes 4-byte pixels (w x h into h x w).
void transpose(const uint8_t* src, uint8_t* dst, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(dst + (size_t(x) * size_t(h) + size_t(y)) * 4, src + (size_t(y) * size_t(w) + size_t(x)) * 4, 4);
}

// A 2-D box of `size` in place: rows, then columns through a transposed copy.
void box2D(Bitmap& bitmap, int size, std::vector<uint8_t>& scratchA, std::vector<uint8_t>& scratchB) {
    const int w = bitmap.width(), h = bitmap.height();
    const size_t bytes = size_t(w) * size_t(h) * 4;
    scratchA.resize(bytes);
    scratchB.resize(bytes);
    boxRows(bitmap.data(), scratchA.data(), w, h, size_t(bitmap.bytesPerRow()), size_t(w) * 4, size);
    transpose(scratchA.data(), scratchB.data(), w, h);
    // Width and height swap here because the rows of the transposed copy are the picture's
    // columns.
    boxRows(scratchB.data(), scratchA.data(), h, w, size_t(h) * 4, size_t(h) * 4, size);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            std::memcpy(bitmap.row(y) + size_t(x) * 4, scratchA.data() + (size_t(x) * size_t(h) + size_t(y)) * 4, 4);
}

void saturate(Bitmap& bitmap, double s) {
    // Rows: input blue, green, red, alpha; columns: output blue, green, red, alpha.
    const double m[4][4] = {
        {0.0722 + 0.9278 * s, 0.0722 - 0.0722 * s, 0.0722 - 0.0722 * s, 0},
        {0.7152 - 0.7152 * s, 0.7152 + 0.2848 * s, 0.7152 - 0.7152 * s, 0},
        {0.2126 - 0.2126 * s, 0.2126 - 0.2126 * s, 0.2126 + 0.7873 * s, 0},
        {0, 0, 0, 1},
    };
    int fixed[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) fixed[i][j] = int(std::lround(m[i][j] * 256));
    for (int y = 0; y < bitmap.height(); ++y) {
        uint8_t* p = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 4) {
            int out[4];
            // All four outputs are computed before `p` is written, since each one reads every
            // input channel.
            for (int j = 0; j < 4; ++j) {
                int sum = 0;
                for (int i = 0; i < 4; ++i) sum += int(p[i]) * fixed[i][j];
                out[j] = sum / 256;
            }
            // Premultiplied colour never exceeds its alpha.
            const int a = std::clamp(out[3], 0, 255);
            // With s = 1.8, a pixel of blue 100, green 0, red 0, alpha 100 gives blue 174, cut to
            // 100, and green -5, raised to 0.
            for (int j = 0; j < 3; ++j) p[j] = uint8_t(std::clamp(out[j], 0, a));
            p[3] = uint8_t(a);
        }
    }
}

}  // namespace image_effects

int imageEffectsBoxSize(double radiusPixels) {
    int size = 2;
    // Radii up to about 2 keep size 2, which the final `| 1` makes 3. A radius of 60 gives
    // floor(113.3 / 2) = 56, made 57, so the window has a centre pixel.
    if (radiusPixels - 2 >= image_effects::kEpsilon)
        size = int(std::floor((radiusPixels * 3 * std::sqrt(2 * M_PI) / 4 + 0.5) / 2));
    return size | 1;
}

ImagePtr imageByApplyingBlurToImage(const Image& image, double radius, std::optional<Color> tintColor,
                                    double saturationDeltaFactor) {
    const Size size = image.size();
    if (size.width < 1 || size.height < 1 || image.pixelWidth() < 1 || image.pixelHeight() < 1) {
        RH_LOG(Error) << "*** error: invalid size: (" << size.width << " x " << size.height
                      << "). Both dimensions must be >= 1";
        return nullptr;
    }
    Bitmap pixels = image.uprightBitmap();
    // The radius is tested in points, before scaling; zero or negative means no blur.
    const bool blur = radius > image_effects::kEpsilon;
    const bool saturation = std::abs(saturationDeltaFactor - 1) > image_effects::kEpsilon;
    if (blur) {
        const int box = imageEffectsBoxSize(radius * image.scale());
        std::vector<uint8_t> a, b;
        for (int pass = 0; pass < 3; ++pass) image_effects::box2D(pixels, box, a, b);
    }
    if (saturation) image_effects::saturate(pixels, saturationDeltaFactor);
    if (tintColor) {
        // The canvas owns the pixels during the fill, so `pixels` must be reassigned from
        // `takeBitmap` before it is used again. Filling last keeps the tint itself from being
        // saturated.
        Canvas canvas(std::move(pixels));
        canvas.fillRect(Rect{0, 0, canvas.size().width, canvas.size().height}, *tintColor);
        pixels = canvas.takeBitmap();
    }
    return Image::fromBitmap(std::move(pixels), image.scale());
}

ImagePtr guaussianBlur(const Image& image) {
    return imageByApplyingBlurToImage(image, 60, Color::white(0.7, 0.3), 1.8);
}

}  // namespace rh

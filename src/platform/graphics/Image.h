// Image: an immutable, shared picture (the UI's image, media's bitmaps, the loader's results).
//
// Pixels are a `Bitmap` (8-bit BGRA, premultiplied) at a scale (points = pixels / scale) with an
// orientation tag (the platform's eight values): the stored pixels are drawn turned or mirrored by
// it, and `size()` is the upright size in points. An animated image (animated WebP) keeps its encoded
// bytes and frame durations and holds its first frame decoded; `frameAtIndex` decodes any other
// frame on demand. Any thread may read an image.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/foundation/AffineTransform.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Bitmap.h"

namespace rh {

// The platform's orientation values. Persisted in nothing; the numbers match the platform's.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,           // turned 180 degrees
    Left = 2,           // turned 90 degrees counter-clockwise to be upright
    Right = 3,          // turned 90 degrees clockwise to be upright
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// The orientation a JPEG's EXIF tag (1..8) stands for; Up for anything else.
ImageOrientation imageOrientationFromExif(int exifValue);
// True for Left, Right and their mirrored forms (width and height swap when drawn upright).
bool orientationSwapsSides(ImageOrientation o);

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image {
public:
    struct Private {};
    Image(Private, Bitmap bitmap, double scale, ImageOrientation orientation);

    // nullptr for an empty bitmap.
    static ImagePtr fromBitmap(Bitmap bitmap, double scale = 1, ImageOrientation orientation = ImageOrientation::Up);
    // fromBitmap for pixels the caller knows to be opaque (a decoded video frame): isOpaque answers
    // so without scanning them.
    static ImagePtr fromOpaqueBitmap(Bitmap bitmap, double scale = 1);
    // The pixels of an image nobody else holds (the caller's pointer is its only owner), moved out
    // for reuse, and the pointer reset; an empty bitmap, the pointer kept, while anyone else holds
    // it. For a maker of pictures that follow one another (video frames) that no one keeps by a
    // weak pointer.
    static Bitmap takeBitmapIfUnshared(ImagePtr& image);
    // An animated image: its encoded bytes, its first frame and every frame's duration in seconds.
    static ImagePtr animated(std::vector<uint8_t> encoded, Bitmap firstFrame, std::vector<double> frameDurations,
                             double scale = 1);
    // A `size` in points filled with `color` at `scale` (the platform's 1x1 colour images). It
    // knows it is one colour (`uniformPixel`), so a canvas draws it as a filled rectangle.
    static ImagePtr filledWithColor(Color color, Size size, double scale = 1);

    const Bitmap& bitmap() const { return bitmap_; }
    int pixelWidth() const { return bitmap_.width(); }
    int pixelHeight() const { return bitmap_.height(); }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    // Upright size in points.
    Size size() const;
    // Bytes the decoded pixels take (what a memory cache counts).
    size_t byteCost() const { return bitmap_.byteCount(); }
    // The one pixel every pixel is, for an image made as one colour (`filledWithColor`); nothing
    // for any other image, whatever its pixels (they are never scanned for it).
    const std::optional<PixelBGRA>& uniformPixel() const { return uniform_; }
    // Whether every pixel is opaque: the pixels are scanned on the first call and the answer kept
    // (a layer's picture drawn on every frame of an export is scanned once).
    bool isOpaque() const;

    bool isAnimated() const { return !frameDurations_.empty(); }
    size_t frameCount() const { return isAnimated() ? frameDurations_.size() : 1; }
    const std::vector<double>& frameDurations() const { return frameDurations_; }
    double duration() const;
    // The encoded bytes of an animated image (empty for a still one).
    const std::vector<uint8_t>& encodedData() const { return encoded_; }
    // Frame `index` as a still image (index 0 is the held first frame).
    Result<ImagePtr> frameAtIndex(size_t index) const;

    ImagePtr withOrientation(ImageOrientation orientation) const;
    ImagePtr withScale(double scale) const;
    // The pixels turned upright by the orientation tag.
    Bitmap uprightBitmap() const;
    // The transform that maps stored-pixel coordinates to upright-pixel coordinates (origin top left).
    AffineTransform orientationTransform() const;
    // Upright pixels scaled to (w, h) pixels, orientation Up, same scale (area averaging when shrinking).
    ImagePtr scaledToPixelSize(int w, int h) const;

private:
    Bitmap bitmap_;
    double scale_ = 1;
    ImageOrientation orientation_ = ImageOrientation::Up;
    std::vector<uint8_t> encoded_;
    std::vector<double> frameDurations_;
    std::optional<PixelBGRA> uniform_;
    // isOpaque's answer once known: -1 not yet, 0 no, 1 yes. Copies (a new scale or orientation)
    // keep it: they have the same pixels.
    struct OpaqueAnswer {
        std::atomic<int8_t> value{-1};
        OpaqueAnswer() = default;
        OpaqueAnswer(const OpaqueAnswer& other) : value(other.value.load(std::memory_order_relaxed)) {}
        OpaqueAnswer& operator=(const OpaqueAnswer& other) {
            value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };
    mutable OpaqueAnswer opaque_;
};

}  // namespace rh

#include "platform/graphics/Image.h"

#include <cmath>
#include <numeric>

#include "platform/graphics/ImageCodec.h"

namespace rh {

ImageOrientation imageOrientationFromExif(int v) {
    switch (v) {
    case 2: return ImageOrientation::UpMirrored;
    case 3: return ImageOrientation::Down;
    case 4: return ImageOrientation::DownMirrored;
    case 5: return ImageOrientation::LeftMirrored;
    case 6: return ImageOrientation::Right;
    case 7: return ImageOrientation::RightMirrored;
    case 8: return ImageOrientation::Left;
    default: return ImageOrientation::Up;
    }
}

bool orientationSwapsSides(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

Image::Image(Private, Bitmap bitmap, double scale, ImageOrientation orientation)
    : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1), orientation_(orientation) {}

ImagePtr Image::fromBitmap(Bitmap bitmap, double scale, ImageOrientation orientation) {
    if (bitmap.empty()) return nullptr;
    // Made as a non-const object (handed out as const): takeBitmapIfUnshared may move its pixels.
    return std::make_shared<Image>(Private{}, std::move(bitmap), scale, orientation);
}

ImagePtr Image::fromOpaqueBitmap(Bitmap bitmap, double scale) {
    if (bitmap.empty()) return nullptr;
    auto image = std::make_shared<Image>(Private{}, std::move(bitmap), scale, ImageOrientation::Up);
    image->opaque_.value.store(1, std::memory_order_relaxed);
    return image;
}

Bitmap Image::takeBitmapIfUnshared(ImagePtr& image) {
    if (!image || image.use_count() != 1) return {};
    // The only owner: no one else can read the pixels any more. Every image is made by this file's
    // factories as a non-const object, so its pixels may be moved.
    Bitmap pixels = std::move(const_cast<Image&>(*image).bitmap_);
    image.reset();
    return pixels;
}

ImagePtr Image::animated(std::vector<uint8_t> encoded, Bitmap firstFrame, std::vector<double> durations,
                         double scale) {
    if (firstFrame.empty()) return nullptr;
    auto image = std::make_shared<Image>(Private{}, std::move(firstFrame), scale, ImageOrientation::Up);
    image->encoded_ = std::move(encoded);
    image->frameDurations_ = std::move(durations);
    return image;
}

ImagePtr Image::filledWithColor(Color color, Size size, double scale) {
    if (scale <= 0) scale = 1;
    Bitmap filled(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)), color);
    if (filled.empty()) return nullptr;
    const PixelBGRA pixel = filled.pixel(0, 0);
    auto image = std::make_shared<Image>(Private{}, std::move(filled), scale, ImageOrientation::Up);
    image->uniform_ = pixel;
    return image;
}

bool Image::isOpaque() const {
    const int8_t known = opaque_.value.load(std::memory_order_relaxed);
    if (known >= 0) return known == 1;
    bool opaque = true;
    for (int y = 0; y < bitmap_.height() && opaque; ++y) {
        const uint8_t* row = bitmap_.row(y);
        for (int x = 0; x < bitmap_.width(); ++x)
            if (row[size_t(x) * 4 + 3] != 255) {
                opaque = false;
                break;
            }
    }
    // Two threads asking at once both scan and store the same answer.
    opaque_.value.store(opaque ? 1 : 0, std::memory_order_relaxed);
    return opaque;
}

Size Image::size() const {
    double w = bitmap_.width() / scale_, h = bitmap_.height() / scale_;
    return orientationSwapsSides(orientation_) ? Size{h, w} : Size{w, h};
}

double Image::duration() const { return std::accumulate(frameDurations_.begin(), frameDurations_.end(), 0.0); }

Result<ImagePtr> Image::frameAtIndex(size_t index) const {
    if (index >= frameCount()) return imageError(ImageErrorCode::InvalidArgument, "frame index out of range");
    if (index == 0) return fromBitmap(bitmap_, scale_, orientation_);
    return ImageCodec::decodeAnimatedFrame(encoded_, index, scale_);
}

ImagePtr Image::withOrientation(ImageOrientation orientation) const {
    auto copy = std::make_shared<Image>(*this);
    copy->orientation_ = orientation;
    return copy;
}

ImagePtr Image::withScale(double scale) const {
    auto copy = std::make_shared<Image>(*this);
    copy->scale_ = scale > 0 ? scale : 1;
    return copy;
}

AffineTransform Image::orientationTransform() const {
    double w = bitmap_.width(), h = bitmap_.height();
    switch (orientation_) {
    case ImageOrientation::Up: return {};
    case ImageOrientation::Down: return {-1, 0, 0, -1, w, h};
    // Stored pixels turned 90 degrees clockwise into place: (x, y) -> (h - y, x).
    case ImageOrientation::Right: return {0, 1, -1, 0, h, 0};
    // Turned counter-clockwise: (x, y) -> (y, w - x).
    case ImageOrientation::Left: return {0, -1, 1, 0, 0, w};
    case ImageOrientation::UpMirrored: return {-1, 0, 0, 1, w, 0};
    case ImageOrientation::DownMirrored: return {1, 0, 0, -1, 0, h};
    // Mirrored forms of Left and Right: (x, y) -> (y, x) and (h - y, w - x).
    case ImageOrientation::LeftMirrored: return {0, 1, 1, 0, 0, 0};
    case ImageOrientation::RightMirrored: return {0, -1, -1, 0, h, w};
    }
    return {};
}

Bitmap Image::uprightBitmap() const {
    if (orientation_ == ImageOrientation::Up) return bitmap_;
    bool swap = orientationSwapsSides(orientation_);
    int w = swap ? bitmap_.height() : bitmap_.width(), h = swap ? bitmap_.width() : bitmap_.height();
    Bitmap out(w, h);
    AffineTransform t = orientationTransform();
    for (int y = 0; y < bitmap_.height(); ++y) {
        for (int x = 0; x < bitmap_.width(); ++x) {
            // Pixel centres map to pixel centres.
            Point p = t.apply({x + 0.5, y + 0.5});
            out.setPixel(int(std::floor(p.x)), int(std::floor(p.y)), bitmap_.pixel(x, y));
        }
    }
    return out;
}

ImagePtr Image::scaledToPixelSize(int w, int h) const {
    // An upright picture scales straight from its own pixels, without a full-size copy first.
    if (orientation_ == ImageOrientation::Up) return fromBitmap(bitmap_.resized(w, h), scale_);
    return fromBitmap(uprightBitmap().resized(w, h), scale_);
}

}  // namespace rh

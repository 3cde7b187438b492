#include "platform/media/FilterImage.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "platform/graphics/Canvas.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"

namespace rh {

struct FilterImage::Rep {
    Rect extent;
    bool infinite = false;
    std::function<void(int, int, Bitmap&)> fill;  // infinite images
    Bitmap bits;                                   // owned pixels, or
    PixelBufferRef buffer;                         // a wrapped buffer (BGRA read in place)
    mutable std::once_flag convertOnce;
    mutable PixelBufferRef converted;              // a YUV buffer as BGRA, made on first read
    mutable std::optional<Error> convertError;
    // A crop of another image's pixels that never change (its own bitmap, or a YUV buffer's
    // converted copy): read in place through that image, at the offset of this extent.
    std::shared_ptr<const Rep> within;

    // Whether the pixels, once read, stay as they are: a bitmap of its own or a converted copy
    // (a BGRA buffer is read in place, so a crop of it copies what it shows at that moment).
    bool pixelsSettled() const { return within || !buffer || buffer->pixelFormat() != PixelFormat::BGRA; }

    // The finite pixels as (data, stride); converts a YUV buffer once.
    Result<std::pair<const uint8_t*, size_t>> pixels() const {
        if (within) {
            RH_ASSIGN_OR_RETURN(auto px, within->pixels());
            const size_t dx = size_t(extent.x() - within->extent.x()), dy = size_t(extent.y() - within->extent.y());
            return std::pair<const uint8_t*, size_t>{px.first + dy * px.second + dx * 4, px.second};
        }
        if (!buffer) return std::pair<const uint8_t*, size_t>{bits.data(), bits.bytesPerRow()};
        if (buffer->pixelFormat() == PixelFormat::BGRA)
            return std::pair<const uint8_t*, size_t>{buffer->baseAddress(0), size_t(buffer->bytesPerRow(0))};
        std::call_once(convertOnce, [this] {
            auto made = PixelBuffer::make(buffer->width(), buffer->height(), PixelFormat::BGRA);
            if (!made.ok()) {
                convertError = made.error();
                return;
            }
            PixelConverter converter;
            Status s = converter.convert(buffer->frame(), const_cast<AVFrame*>((*made)->frame()));
            if (!s.ok()) {
                convertError = s.error();
                return;
            }
            converted = *made;
        });
        if (convertError) return *convertError;
        return std::pair<const uint8_t*, size_t>{converted->baseAddress(0), size_t(converted->bytesPerRow(0))};
    }
};

namespace filter_image_detail {

constexpr double kInfiniteSide = 1e9;

Rect integral(const Rect& r) {
    double x0 = std::floor(r.x() + 1e-9), y0 = std::floor(r.y() + 1e-9);
    double x1 = std::ceil(r.maxX() - 1e-9), y1 = std::ceil(r.maxY() - 1e-9);
    return Rect(x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0));
}

Rect intersect(const Rect& a, const Rect& b) {
    double x0 = std::max(a.x(), b.x()), y0 = std::max(a.y(), b.y());
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    return Rect(x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0));
}

Rect unite(const Rect& a, const Rect& b) {
    if (a.width() <= 0 || a.height() <= 0) return b;
    if (b.width() <= 0 || b.height() <= 0) return a;
    double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
    return Rect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

std::shared_ptr<FilterImage::Rep> owned(Bitmap bits, Point origin) {
    auto rep = std::make_shared<FilterImage::Rep>();
    rep->extent = Rect(origin.x, origin.y, bits.width(), bits.height());
    rep->bits = std::move(bits);
    return rep;
}

}  // namespace filter_image_detail

FilterImage FilterImage::withPixelBuffer(PixelBufferRef buffer) {
    if (!buffer) return {};
    auto rep = std::make_shared<Rep>();
    rep->extent = Rect(0, 0, buffer->width(), buffer->height());
    rep->buffer = std::move(buffer);
    return FilterImage(std::move(rep));
}

FilterImage FilterImage::withImage(const Image& image) { return withBitmap(image.uprightBitmap()); }

FilterImage FilterImage::withBitmap(Bitmap bitmap, Point origin) {
    if (bitmap.empty()) return {};
    return FilterImage(filter_image_detail::owned(std::move(bitmap), origin));
}

FilterImage FilterImage::withColor(Color color) {
    return generated([color](int, int, Bitmap& out) { out.fill(color); });
}

FilterImage FilterImage::generated(std::function<void(int x, int y, Bitmap& out)> fill) {
    auto rep = std::make_shared<Rep>();
    double s = filter_image_detail::kInfiniteSide;
    rep->extent = Rect(-s / 2, -s / 2, s, s);
    rep->infinite = true;
    rep->fill = std::move(fill);
    return FilterImage(std::move(rep));
}

bool FilterImage::isInfinite() const { return rep_ && rep_->infinite; }

Rect FilterImage::extent() const { return rep_ ? rep_->extent : Rect(); }

Result<Bitmap> FilterImage::render(const Rect& asked) const {
    Rect rect = filter_image_detail::integral(asked);
    Bitmap out(int(rect.width()), int(rect.height()));
    if (!rep_ || out.empty()) return out;
    if (rep_->infinite) {
        rep_->fill(int(rect.x()), int(rect.y()), out);
        return out;
    }
    Rect common = filter_image_detail::intersect(rect, rep_->extent);
    if (common.width() <= 0 || common.height() <= 0) return out;
    RH_ASSIGN_OR_RETURN(auto px, rep_->pixels());
    int sx = int(common.x() - rep_->extent.x()), sy = int(common.y() - rep_->extent.y());
    int dx = int(common.x() - rect.x()), dy = int(common.y() - rect.y());
    for (int r = 0; r < int(common.height()); ++r)
        std::memcpy(out.row(dy + r) + size_t(dx) * 4, px.first + size_t(sy + r) * px.second + size_t(sx) * 4,
                    size_t(common.width()) * 4);
    return out;
}

Result<Bitmap> FilterImage::bitmap() const {
    if (isInfinite()) return mediaError(MediaErrorCode::InvalidState, "an infinite image has no bitmap of its own");
    return render(extent());
}

FilterImage FilterImage::cropped(const Rect& rect) const {
    if (!rep_) return {};
    Rect r = filter_image_detail::integral(rep_->infinite ? rect : filter_image_detail::intersect(rect, rep_->extent));
    if (r.width() <= 0 || r.height() <= 0) return {};
    if (!rep_->infinite && rep_->pixelsSettled()) {
        // Pixels that never change are shared, not copied (the swipe view crops every frame into
        // the parts its filter groups cover), when the crop lies on whole pixels inside them.
        const std::shared_ptr<const Rep>& source = rep_->within ? rep_->within : rep_;
        const Rect& e = source->extent;
        const bool onPixels = r.x() - e.x() == std::floor(r.x() - e.x()) && r.y() - e.y() == std::floor(r.y() - e.y());
        if (onPixels && r.x() >= e.x() && r.y() >= e.y() && r.maxX() <= e.maxX() && r.maxY() <= e.maxY() &&
            rep_->pixels().ok()) {  // converts a YUV buffer now, as a copy would read it now
            auto rep = std::make_shared<Rep>();
            rep->extent = r;
            rep->within = source;
            return FilterImage(std::move(rep));
        }
    }
    auto bits = render(r);
    if (!bits.ok()) return {};
    return withBitmap(std::move(bits).value(), r.origin);
}

FilterImage FilterImage::transformed(const AffineTransform& t) const {
    if (!rep_ || t.isIdentity()) return *this;
    if (rep_->infinite) {
        // Generators here are uniform in space (a colour, noise): moving them changes nothing seen.
        return *this;
    }
    Rect dst = filter_image_detail::integral(t.applyToRect(rep_->extent));
    auto src = render(rep_->extent);
    if (!src.ok() || dst.width() <= 0 || dst.height() <= 0) return {};
    // Mat coordinates: source pixel (x, y) is image (x + ex, y + ey); destination pixel (X, Y) is
    // image (X + dx, Y + dy). Pixel centres map onto pixel centres.
    AffineTransform m = AffineTransform::translation(rep_->extent.x(), rep_->extent.y())
                            .concat(t)
                            .concat(AffineTransform::translation(-dst.x(), -dst.y()));
    cv::Mat warp(2, 3, CV_64F);
    warp.at<double>(0, 0) = m.a;
    warp.at<double>(0, 1) = m.c;
    warp.at<double>(0, 2) = m.tx + 0.5 * m.a + 0.5 * m.c - 0.5;
    warp.at<double>(1, 0) = m.b;
    warp.at<double>(1, 1) = m.d;
    warp.at<double>(1, 2) = m.ty + 0.5 * m.b + 0.5 * m.d - 0.5;
    Bitmap out(int(dst.width()), int(dst.height()));
    cv::Mat s(src->height(), src->width(), CV_8UC4, src->data());
    cv::Mat d(out.height(), out.width(), CV_8UC4, out.data());
    cv::warpAffine(s, d, warp, d.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    return withBitmap(std::move(out), dst.origin);
}

FilterImage FilterImage::compositedOver(const FilterImage& background) const {
    if (!rep_) return background;
    if (background.isEmpty()) return *this;
    FilterImage fg = *this, bg = background;
    auto draw = [fg, bg](const Rect& rect, Bitmap& out) {
        auto back = bg.render(rect);
        auto front = fg.render(rect);
        if (!back.ok() || !front.ok()) return;
        Canvas canvas(std::move(back).value());
        canvas.drawImage(*Image::fromBitmap(std::move(front).value()), Rect(0, 0, rect.width(), rect.height()));
        out = canvas.takeBitmap();
    };
    if (isInfinite() || background.isInfinite()) {
        return generated([draw](int x, int y, Bitmap& out) { draw(Rect(x, y, out.width(), out.height()), out); });
    }
    Rect u = filter_image_detail::integral(filter_image_detail::unite(extent(), background.extent()));
    Bitmap out;
    draw(u, out);
    return withBitmap(std::move(out), u.origin);
}

}  // namespace rh

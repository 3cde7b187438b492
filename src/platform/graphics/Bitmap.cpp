/*
 * Creates, reads, fills, crops and scales packed premultiplied BGRA rasters. Cropping and scaling
 * build a new raster and leave the source unchanged; pixel access does no bounds check.
 */
#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "platform/graphics/GraphicsError.h"

namespace rh {

Error imageError(ImageErrorCode code, std::string_view description) {
    return Error(kImageErrorDomain, code, description);
}

std::string Color::description() const {
    char buf[64];
    // Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    auto c = [](double v) { return int(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3g)", c(red), c(green), c(blue), alpha);
    return buf;
}

Bitmap::Bitmap(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4, 0) {
    // A 5 x 0 raster becomes 0 x 0, so all empty bitmaps compare equal.
    if (width_ == 0 || height_ == 0) width_ = height_ = 0;
}

Bitmap::Bitmap(int width, int height, Color color) : Bitmap(width, height) { fill(color); }

PixelBGRA Bitmap::pixel(int x, int y) const {
    const uint8_t* p = row(y) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void Bitmap::setPixel(int x, int y, PixelBGRA px) {
    uint8_t* p = row(y) + size_t(x) * 4;
    p[0] = px.b;
    p[1] = px.g;
    p[2] = px.r;
    p[3] = px.a;
}

Color Bitmap::colorAt(int x, int y) const {
    PixelBGRA p = pixel(x, y);
    // Avoids dividing by zero below; otherwise red 64 at alpha 128 gives 64 / 128 = 0.5.
    if (p.a == 0) return Color::clear();
    double a = p.a / 255.0;
    return {p.r / 255.0 / a, p.g / 255.0 / a, p.b / 255.0 / a, a};
}

void Bitmap::fill(Color color) {
    uint8_t px[4];
    color.toPremultipliedBGRA(px);
    for (size_t i = 0; i < pixels_.size(); i += 4) std::memcpy(&pixels_[i], px, 4);
}

Bitmap Bitmap::cropped(int x, int y, int w, int h) const {
    int x0 = std::clamp(x, 0, width_), y0 = std::clamp(y, 0, height_);
    // With width 10, x = -2 and w = 5 keep columns 0 to 2; an area wholly outside gives an empty
    // bitmap.
    int x1 = std::clamp(x + std::max(w, 0), 0, width_), y1 = std::clamp(y + std::max(h, 0), 0, height_);
    Bitmap out(x1 - x0, y1 - y0);
    for (int r = 0; r < out.height(); ++r) std::memcpy(out.row(r), row(y0 + r) + size_t(x0) * 4, out.bytesPerRow());
    return out;
}

Bitmap Bitmap::resized(int w, int h) const {
    Bitmap out(w, h);
    if (out.empty() || empty()) return out;
    if (w == width_ && h == height_) return *this;
    // Both Mats wrap existing memory; dst already has the target size and type, so cv::resize
    // writes straight into `out`.
    cv::Mat src(height_, width_, CV_8UC4, const_cast<uint8_t*>(data()));
    cv::Mat dst(h, w, CV_8UC4, out.data());
    // Growing either side selects bilinear, even if the other shrinks.
    bool shrinking = w <= width_ && h <= height_;
    cv::resize(src, dst, dst.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

}  // namespace rh

// Bitmap: a mutable raster of 8-bit BGRA pixels with premultiplied alpha, rows packed (4 bytes a
// pixel, no padding). What images hold and canvases draw into. Owned by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/Color.h"

namespace rh {

struct PixelBGRA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
    bool operator==(const PixelBGRA&) const = default;
};

class Bitmap {
public:
    Bitmap() = default;
    // A transparent raster; sizes below 0 count as 0.
    Bitmap(int width, int height);
    // Filled with `color`.
    Bitmap(int width, int height, Color color);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    size_t bytesPerRow() const { return size_t(width_) * 4; }
    size_t byteCount() const { return pixels_.size(); }
    uint8_t* data() { return pixels_.data(); }
    const uint8_t* data() const { return pixels_.data(); }
    uint8_t* row(int y) { return pixels_.data() + size_t(y) * bytesPerRow(); }
    const uint8_t* row(int y) const { return pixels_.data() + size_t(y) * bytesPerRow(); }

    // Premultiplied pixel; (x, y) must lie inside.
    PixelBGRA pixel(int x, int y) const;
    void setPixel(int x, int y, PixelBGRA p);
    // The pixel as a colour with alpha divided out (0..1 components).
    Color colorAt(int x, int y) const;
    void fill(Color color);

    // A copy of the pixels in (x, y, w, h), clipped to the raster.
    Bitmap cropped(int x, int y, int w, int h) const;
    // A copy at (w, h): area averaging when shrinking, bilinear when growing.
    Bitmap resized(int w, int h) const;

    bool operator==(const Bitmap&) const = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace rh

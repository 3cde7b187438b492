// stretchFrameInto: the window's picture of the frame, a part at a time.
//
// The frame (device pixels at the screen's scale) is shown stretched over a target rectangle of
// the window (window pixels; the phone's shape between bars). Each window pixel is worked out from
// its own place alone (bilinear, from the source pixels around its centre), so drawing only the
// parts that changed, one by one, gives the pixels drawing the whole target gives: a display
// stretches just the damage of each frame. The same size is a plain copy.
//
// Pure function, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Bitmap.h"

namespace rh {

// Whole window pixels, [x0, x1) x [y0, y1).
struct PixelArea {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// The window pixels of `target` that show device pixels of `deviceRect` (with a pixel to spare at
// each side for the filter's reach), inside `target`.
PixelArea windowAreaOfFrameRect(Size framePixels, const PixelArea& target, const Rect& deviceRect);

// Writes the window pixels of `area` (clipped to `target`) of `frame` stretched over `target`
// into `pixels`: 32-bit pixels in the frame's byte order (B, G, R, A: the desktop's XRGB8888 and
// ARGB8888), rows `pitch` bytes apart, the window's pixel (0, 0) at `pixels`. The frame is opaque;
// what it holds is copied as it is.
void stretchFrameInto(const Bitmap& frame, const PixelArea& target, const PixelArea& area, uint8_t* pixels, int pitch);

// Rectangles, none overlapping another, that hold exactly the window pixels lying both in some
// area of `within` and in some area of `marked` (each pixel once, whatever the overlaps).
std::vector<PixelArea> disjointAreas(const std::vector<PixelArea>& within, const std::vector<PixelArea>& marked);

// stretchFrameInto for a frame of premultiplied pixels over what `pixels` hold: each stretched
// pixel s is put over the window's d as s + d x (255 - alpha of s) / 255 (rounded), so a clear
// pixel leaves the window's as it is and an opaque one replaces it. `scratch` is working memory
// kept by the caller between calls.
void stretchFrameOver(const Bitmap& frame, const PixelArea& target, const PixelArea& area, uint8_t* pixels, int pitch,
                      std::vector<uint8_t>& scratch);

}  // namespace rh

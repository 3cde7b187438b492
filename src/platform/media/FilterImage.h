// FilterImage: the picture type of the filter layer (Filter.h), a Core-Image-like image with colour
// management off.
//
// An image has an extent in pixels (origin at the top left, y down, like every picture here) and
// premultiplied BGRA pixels. It wraps a pixel buffer without copying it (BGRA as it is; NV12 and
// the other YUV formats are converted by the frame's own matrix and range when first read) or a
// bitmap. Generators (a colour, noise) have an infinite extent until cropped. Operations answer new
// images; an image never changes. Any thread may read an image; the pixel buffer it wraps must not
// change while it is used.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/Result.h"
#include "platform/foundation/AffineTransform.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/media/PixelBuffer.h"

namespace rh {

class FilterImage {
public:
    FilterImage() = default;  // empty: no pixels, empty extent

    static FilterImage withPixelBuffer(PixelBufferRef buffer);
    // The bitmap's upright pixels at scale 1.
    static FilterImage withImage(const Image& image);
    static FilterImage withBitmap(Bitmap bitmap, Point origin = {});
    // An infinite image of one colour.
    static FilterImage withColor(Color color);
    // An infinite image whose pixels a function fills: (x, y) of the top-left pixel of the rect
    // asked, and the bitmap to fill (premultiplied BGRA).
    static FilterImage generated(std::function<void(int x, int y, Bitmap& out)> fill);

    bool isEmpty() const { return !rep_; }
    bool isInfinite() const;
    // Pixels covered (an empty rect for an empty image; huge for an infinite one).
    Rect extent() const;

    FilterImage cropped(const Rect& rect) const;
    // Pixels mapped by `t` (x' = a x + c y + tx, ...), bilinear; the extent becomes the bounding box.
    FilterImage transformed(const AffineTransform& t) const;
    // This image over `background` (source over); the extent is the union.
    FilterImage compositedOver(const FilterImage& background) const;

    // The pixels of `rect` (transparent outside the extent).
    Result<Bitmap> render(const Rect& rect) const;
    // The pixels of the whole (finite) extent.
    Result<Bitmap> bitmap() const;

    struct Rep;
    explicit FilterImage(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
    const std::shared_ptr<const Rep>& rep() const { return rep_; }

private:
    std::shared_ptr<const Rep> rep_;
};

}  // namespace rh

// Canvas: drawing into a `Bitmap` the way the platform's bitmap contexts draw.
//
// User space is in points with the origin at the top left and y growing down; the canvas starts
// with a transform that scales points to pixels (`scale`). State that `save`/`restore` keep: the
// transform, the clip (rectangles and alpha masks, intersected), the global alpha and the blend
// mode. Blends are computed on premultiplied pixels by the usual separable formulas (normal = source
// over, multiply, overlay, source-in, source-atop, destination-in, copy); edges of axis-aligned
// rectangles and images get exact area coverage, other edges are sampled. Images are sampled
// bilinearly, drawn upright by their orientation tag. One thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/AffineTransform.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextMeasurer.h"

namespace rh {

namespace canvas_detail {
struct PixelF;
}

enum class BlendMode { Normal, Multiply, Overlay, SourceIn, SourceAtop, DestinationIn, Copy };

class Canvas {
public:
    // A transparent canvas of `size` points at `scale` pixels a point (pixel sizes rounded up).
    Canvas(Size size, double scale = 1);
    // Draws over an existing raster at scale 1.
    explicit Canvas(Bitmap bitmap);

    Size size() const { return size_; }
    double scale() const { return scale_; }
    const Bitmap& bitmap() const { return bitmap_; }
    Bitmap& bitmap() { return bitmap_; }
    Bitmap takeBitmap() { return std::move(bitmap_); }
    // The picture so far at the canvas's scale.
    ImagePtr makeImage() const;

    void save();
    void restore();

    const AffineTransform& transform() const { return state_.ctm; }
    void translate(double x, double y);
    void scaleBy(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& t);
    // Replaces the transform (user space to device pixels), e.g. identity to draw in device pixels.
    void setTransform(const AffineTransform& t) { state_.ctm = t; }

    void setAlpha(double alpha);
    double alpha() const { return state_.alpha; }
    void setBlendMode(BlendMode mode) { state_.blend = mode; }
    BlendMode blendMode() const { return state_.blend; }

    void clipToRect(const Rect& rect);
    // Keeps only what lies under the mask image's alpha, the mask drawn into `rect`.
    void clipToMask(const Image& mask, const Rect& rect);

    // Every pixel of the canvas to `color` (ignores clip, blend and alpha).
    void clear(Color color = Color::clear());
    void fillRect(const Rect& rect, Color color);
    void fillEllipse(const Rect& rect, Color color);
    // A stroke of `lineWidth` centred on the outline.
    void strokeRect(const Rect& rect, Color color, double lineWidth);
    void strokeEllipse(const Rect& rect, Color color, double lineWidth);

    // The image upright, stretched into `rect`; `source` picks a part of the upright image in its
    // points.
    void drawImage(const Image& image, const Rect& rect, std::optional<Rect> source = std::nullopt);
    // The image repeated at its own size from `rect`'s origin, clipped to `rect`.
    void drawImageTiled(const Image& image, const Rect& rect);

    // One line of text with its line box's top left at `origin`.
    void drawText(std::string_view text, Point origin, const Font& font, Color color);
    // Text wrapped into `rect` (one line when `numberOfLines` is 1; 0 is unlimited), aligned,
    // shrunk down to `minimumScale` of the font size when a single line is too wide (1 = never);
    // vertically centred like a label. Returns the point size used.
    double drawTextInRect(std::string_view text, const Rect& rect, const Font& font, Color color,
                          TextAlignment alignment, int numberOfLines = 1, double minimumScale = 1);

private:
    struct State {
        AffineTransform ctm;
        double alpha = 1;
        BlendMode blend = BlendMode::Normal;
        // Device-pixel clip box (x0, y0, x1, y1), and a coverage mask of the canvas size when a
        // clip is not a pixel-aligned rectangle.
        int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
        std::shared_ptr<const std::vector<uint8_t>> mask;
    };
    // Shapes the rasteriser fills: coverage of a device pixel (x, y) in 0..1.
    template <class CoverageFn, class SourceFn>
    void paint(const Rect& deviceBounds, CoverageFn coverage, SourceFn source);
    void fillShape(const Rect& rect, Color color, bool ellipse, double strokeWidth);
    // One premultiplied colour over the device rectangle `dev` with exact area coverage (an
    // axis-aligned rectangle, or a one-colour image drawn without rotation or skew).
    void fillAxisAligned(const Rect& dev, canvas_detail::PixelF color);
    // The fast path of drawImage for a one-to-one pixel mapping; false when it does not apply.
    // `opaque`: every pixel of `bm` is known to be opaque (rows are copied without looking).
    bool drawImageOneToOne(const Bitmap& bm, const Rect& dev, const AffineTransform& devToSource, bool opaque);
    // drawImage of a turned image in the normal mode (each pixel as paint would draw it).
    template <class InsideFn>
    void drawImageTurnedNormal(const Bitmap& bm, const Rect& dev, const AffineTransform& devToSource, const Rect& src,
                               InsideFn inside);
    // drawImage for a mapping without rotation or skew (each pixel as paint would draw it).
    void drawImageAxisAligned(const Bitmap& bm, const Rect& dev, const AffineTransform& devToSource, const Rect& src);
    void intersectClipMask(std::vector<uint8_t> coverage);
    // Area of device pixel (x, y) inside the device rectangle `dev`.
    static double overlapArea(const Rect& dev, int x, int y);

    Bitmap bitmap_;
    Size size_;
    double scale_ = 1;
    State state_;
    std::vector<State> stack_;
};

}  // namespace rh

#include "platform/graphics/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rh {

namespace canvas_detail {

struct PixelF {
    float b, g, r, a;  // premultiplied, 0..1
};

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A byte as a fraction of 255, looked up: the same values the division gives (both are correctly
// rounded), without a division per channel of every painted pixel.
struct UnitTable {
    float v[256]{};
    constexpr UnitTable() {
        for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.f;
    }
};
constexpr UnitTable kUnitTable;
inline float unit(uint8_t b) { return kUnitTable.v[b]; }

float separable(BlendMode mode, float cb, float cs) {
    switch (mode) {
    case BlendMode::Multiply: return cb * cs;
    case BlendMode::Overlay:
        return cb <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    default: return cs;
    }
}

// Source `s` over backdrop `d` (both premultiplied) by `mode`. Always inlined: the callers pass a
// mode fixed for a whole draw, so the switch folds away in their loops.
[[gnu::always_inline]] inline PixelF blend(BlendMode mode, PixelF d, PixelF s) {
    float as = s.a, ab = d.a;
    switch (mode) {
    case BlendMode::Normal:
        return {s.b + d.b * (1 - as), s.g + d.g * (1 - as), s.r + d.r * (1 - as), as + ab * (1 - as)};
    case BlendMode::Copy: return s;
    case BlendMode::SourceIn: return {s.b * ab, s.g * ab, s.r * ab, as * ab};
    case BlendMode::SourceAtop:
        return {s.b * ab + d.b * (1 - as), s.g * ab + d.g * (1 - as), s.r * ab + d.r * (1 - as), ab};
    case BlendMode::DestinationIn: return {d.b * as, d.g * as, d.r * as, ab * as};
    case BlendMode::Multiply:
    case BlendMode::Overlay: {
        auto channel = [&](float cs, float cb) {
            float us = as > 0 ? cs / as : 0, ub = ab > 0 ? cb / ab : 0;
            return cs * (1 - ab) + cb * (1 - as) + as * ab * separable(mode, ub, us);
        };
        return {channel(s.b, d.b), channel(s.g, d.g), channel(s.r, d.r), as + ab * (1 - as)};
    }
    }
    return s;
}

// Area of [a0, a1] within [b0, b1].
double overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// Bilinear sample of `bm` at pixel coordinates (x, y) (pixel centres at +0.5), clamped to the edges.
PixelF sample(const Bitmap& bm, double x, double y) {
    double fx = x - 0.5, fy = y - 0.5;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float tx = float(fx - x0), ty = float(fy - y0);
    auto at = [&](int xx, int yy) {
        xx = std::clamp(xx, 0, bm.width() - 1);
        yy = std::clamp(yy, 0, bm.height() - 1);
        const uint8_t* p = bm.row(yy) + size_t(xx) * 4;
        return PixelF{unit(p[0]), unit(p[1]), unit(p[2]), unit(p[3])};
    };
    PixelF p00 = at(x0, y0), p10 = at(x0 + 1, y0), p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
    auto mix = [&](float a, float b, float c, float d) {
        return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
    };
    return {mix(p00.b, p10.b, p01.b, p11.b), mix(p00.g, p10.g, p01.g, p11.g), mix(p00.r, p10.r, p01.r, p11.r),
            mix(p00.a, p10.a, p01.a, p11.a)};
}

// Source `s` at `alpha` blended over the pixel at `p` by `mode`; partial coverage mixes the result
// with what was there.
inline void putPixel(uint8_t* p, PixelF s, float alpha, BlendMode mode, float cov) {
    s = {s.b * alpha, s.g * alpha, s.r * alpha, s.a * alpha};
    PixelF d{unit(p[0]), unit(p[1]), unit(p[2]), unit(p[3])};
    PixelF o = blend(mode, d, s);
    auto out = [&](float dv, float ov) { return uint8_t(clamp01(dv + (ov - dv) * std::min(cov, 1.f)) * 255.f + 0.5f); };
    p[0] = out(d.b, o.b);
    p[1] = out(d.g, o.g);
    p[2] = out(d.r, o.r);
    p[3] = out(d.a, o.a);
}

// The four channels of a pixel as one vector; each operation on it is the scalar operation on
// every lane, so the results are the scalar code's to the bit.
using V4 = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));
using V4b = uint8_t __attribute__((vector_size(4)));

// unit() of each byte: the division is correctly rounded, as the table's is.
[[gnu::always_inline]] inline V4 unitPixel(const uint8_t* p) {
    V4b b;
    std::memcpy(&b, p, 4);
    return __builtin_convertvector(b, V4) / V4{255.f, 255.f, 255.f, 255.f};
}

// The premultiplied pixel `s` over the one at `p` (the normal mode at full alpha and coverage) in
// integers: each channel s + d x (255 - alpha) / 255 rounded to the nearest and kept to 255, which
// is putPixelNormal's result to the bit (checked over every value of alpha, channel and backdrop).
[[gnu::always_inline]] inline void putPixelOver(uint8_t* p, const uint8_t* s) {
    const uint32_t keep = 255u - s[3];
#if defined(__SSE2__)
    // The same sums in 16-bit lanes (none goes past 65,407).
    int32_t under, over;
    std::memcpy(&under, p, 4);
    std::memcpy(&over, s, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(under), zero);
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(int16_t(keep))), _mm_set1_epi16(127));
    const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    const __m128i v = _mm_add_epi16(q, _mm_unpacklo_epi8(_mm_cvtsi32_si128(over), zero));
    const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(v, zero));  // kept to 255
    std::memcpy(p, &out, 4);
#else
    for (int i = 0; i < 4; ++i) {
        const uint32_t x = uint32_t(p[i]) * keep + 127;  // at most 65,152: the division below holds
        const uint32_t v = s[i] + ((x + 1 + (x >> 8)) >> 8);
        p[i] = uint8_t(v < 255 ? v : 255);
    }
#endif
}

// Where the run of pixels from `x` (of `n` in the row at `p`) whose alpha is `alpha` ends.
[[gnu::always_inline]] inline int runOfAlpha(const uint8_t* p, int x, int n, uint8_t alpha) {
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i want = _mm_set1_epi32(int32_t(uint32_t(alpha) << 24));
    for (; x + 4 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(x) * 4));
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, mask), want)));
        if (same != 0xF) return x + __builtin_ctz(unsigned(~same));
    }
#endif
    while (x < n && p[size_t(x) * 4 + 3] == alpha) ++x;
    return x;
}

// putPixel in the normal mode with `s` already at the canvas's alpha, on the four channels at once.
[[gnu::always_inline]] inline void putPixelNormal(uint8_t* p, V4 s, float cov) {
    uint32_t under;
    std::memcpy(&under, p, 4);
    V4 v;
    if (under == 0) {
        // Over nothing (d = 0) the blend below is s * min(cov, 1) exactly: s + 0 * (1 - a) is s,
        // and 0 + (s - 0) * c is s * c.
        v = s * std::min(cov, 1.f);
    } else {
        const V4 d = unitPixel(p);
        const V4 o = s + d * (1 - s[3]);
        v = d + (o - d) * std::min(cov, 1.f);
    }
    const V4 zero{0, 0, 0, 0}, one{1, 1, 1, 1};
    v = v < zero ? zero : v > one ? one : v;
    // 0.5 to 255.5 truncated: 0 to 255, so the saturating packs below change nothing.
    const V4i q = __builtin_convertvector(v * 255.f + 0.5f, V4i);
#if defined(__SSE2__)
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(__m128i(q), __m128i(q)), _mm_setzero_si128());
    const uint32_t packed = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(p, &packed, 4);
#else
    p[0] = uint8_t(q[0]);
    p[1] = uint8_t(q[1]);
    p[2] = uint8_t(q[2]);
    p[3] = uint8_t(q[3]);
#endif
}

// The four pixels sample() mixes at (x, y) and its weights.
struct SampleTaps {
    const uint8_t *p00, *p10, *p01, *p11;
    float tx, ty;
    // All four fully transparent: the sample is 0, which blends to what was there in the normal mode.
    bool clear() const {
        uint32_t a, b, c, d;
        std::memcpy(&a, p00, 4);
        std::memcpy(&b, p10, 4);
        std::memcpy(&c, p01, 4);
        std::memcpy(&d, p11, 4);
        return (a | b | c | d) == 0;
    }
    // sample() on the four channels at once: the same operations in every lane, so the same values.
    V4 mix() const {
        return (unitPixel(p00) * (1 - tx) + unitPixel(p10) * tx) * (1 - ty) +
               (unitPixel(p01) * (1 - tx) + unitPixel(p11) * tx) * ty;
    }
};
[[gnu::always_inline]] inline SampleTaps sampleTaps(const Bitmap& bm, double x, double y) {
    const double fx = x - 0.5, fy = y - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const int lastX = bm.width() - 1, lastY = bm.height() - 1;
    const size_t left = size_t(std::clamp(x0, 0, lastX)) * 4, right = size_t(std::clamp(x0 + 1, 0, lastX)) * 4;
    const uint8_t* top = bm.row(std::clamp(y0, 0, lastY));
    const uint8_t* bottom = bm.row(std::clamp(y0 + 1, 0, lastY));
    return {top + left, top + right, bottom + left, bottom + right, float(fx - x0), float(fy - y0)};
}

PixelF colorPixel(Color c) {
    float a = clamp01(float(c.alpha));
    return {clamp01(float(c.blue)) * a, clamp01(float(c.green)) * a, clamp01(float(c.red)) * a, a};
}

}  // namespace canvas_detail

Canvas::Canvas(Size size, double scale)
    : bitmap_(int(std::ceil(size.width * (scale > 0 ? scale : 1) - 1e-9)),
              int(std::ceil(size.height * (scale > 0 ? scale : 1) - 1e-9))),
      size_(size), scale_(scale > 0 ? scale : 1) {
    state_.ctm = AffineTransform::scale(scale_, scale_);
    state_.clipX1 = bitmap_.width();
    state_.clipY1 = bitmap_.height();
}

Canvas::Canvas(Bitmap bitmap) : bitmap_(std::move(bitmap)), size_{double(bitmap_.width()), double(bitmap_.height())} {
    state_.clipX1 = bitmap_.width();
    state_.clipY1 = bitmap_.height();
}

ImagePtr Canvas::makeImage() const { return Image::fromBitmap(bitmap_, scale_); }

void Canvas::save() { stack_.push_back(state_); }

void Canvas::restore() {
    if (stack_.empty()) return;
    state_ = std::move(stack_.back());
    stack_.pop_back();
}

void Canvas::translate(double x, double y) { state_.ctm = state_.ctm.translated(x, y); }
void Canvas::scaleBy(double sx, double sy) { state_.ctm = state_.ctm.scaled(sx, sy); }
void Canvas::rotate(double radians) { state_.ctm = state_.ctm.rotated(radians); }
void Canvas::concat(const AffineTransform& t) { state_.ctm = t.concat(state_.ctm); }
void Canvas::setAlpha(double alpha) { state_.alpha = std::clamp(alpha, 0.0, 1.0); }

void Canvas::clear(Color color) { bitmap_.fill(color); }

template <class CoverageFn, class SourceFn>
void Canvas::paint(const Rect& deviceBounds, CoverageFn coverage, SourceFn source) {
    int x0 = std::max(state_.clipX0, int(std::floor(deviceBounds.x())));
    int y0 = std::max(state_.clipY0, int(std::floor(deviceBounds.y())));
    int x1 = std::min(state_.clipX1, int(std::ceil(deviceBounds.maxX())));
    int y1 = std::min(state_.clipY1, int(std::ceil(deviceBounds.maxY())));
    const std::vector<uint8_t>* mask = state_.mask.get();
    float alpha = float(state_.alpha);
    BlendMode mode = state_.blend;
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = bitmap_.row(y);
        for (int x = x0; x < x1; ++x) {
            float cov = float(coverage(x, y));
            if (mask) cov *= canvas_detail::unit((*mask)[size_t(y) * size_t(bitmap_.width()) + size_t(x)]);
            if (cov <= 0) continue;
            canvas_detail::putPixel(row + size_t(x) * 4, source(x, y), alpha, mode, cov);
        }
    }
}

void Canvas::intersectClipMask(std::vector<uint8_t> coverage) {
    if (state_.mask) {
        const auto& old = *state_.mask;
        for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = uint8_t((coverage[i] * old[i] + 127) / 255);
    }
    state_.mask = std::make_shared<const std::vector<uint8_t>>(std::move(coverage));
}

void Canvas::clipToRect(const Rect& rect) {
    const AffineTransform& t = state_.ctm;
    Rect dev = t.applyToRect(rect);
    bool pixelAligned = t.isAxisAligned() && std::floor(dev.x()) == dev.x() && std::floor(dev.y()) == dev.y() &&
                        std::floor(dev.maxX()) == dev.maxX() && std::floor(dev.maxY()) == dev.maxY();
    state_.clipX0 = std::max(state_.clipX0, int(std::floor(dev.x())));
    state_.clipY0 = std::max(state_.clipY0, int(std::floor(dev.y())));
    state_.clipX1 = std::min(state_.clipX1, int(std::ceil(dev.maxX())));
    state_.clipY1 = std::min(state_.clipY1, int(std::ceil(dev.maxY())));
    if (pixelAligned) return;
    // Anything else becomes a coverage mask: draw the rectangle into one with this same rasteriser.
    Canvas shape(Size{double(bitmap_.width()), double(bitmap_.height())}, 1);
    shape.state_.ctm = t;
    shape.fillRect(rect, Color::white());
    std::vector<uint8_t> coverage(size_t(bitmap_.width()) * size_t(bitmap_.height()));
    for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = shape.bitmap_.data()[i * 4 + 3];
    intersectClipMask(std::move(coverage));
}

void Canvas::clipToMask(const Image& mask, const Rect& rect) {
    // The mask is drawn only where it lands inside the clip box (nothing outside the box is ever
    // drawn while this clip holds): into a picture of that area, the rest of the coverage none.
    const Rect dev = state_.ctm.applyToRect(rect);
    const int w = bitmap_.width(), h = bitmap_.height();
    const auto box = [](double v, int lo, int hi) { return std::isfinite(v) ? int(std::clamp(v, double(lo), double(hi))) : lo; };
    const int x0 = std::max(state_.clipX0, box(std::floor(dev.x()), 0, w)), y0 = std::max(state_.clipY0, box(std::floor(dev.y()), 0, h));
    const int x1 = std::min(state_.clipX1, box(std::ceil(dev.maxX()), 0, w)), y1 = std::min(state_.clipY1, box(std::ceil(dev.maxY()), 0, h));
    std::vector<uint8_t> coverage(size_t(w) * size_t(h));
    if (x0 < x1 && y0 < y1) {
        Canvas shape(Bitmap(x1 - x0, y1 - y0));
        shape.state_.ctm = state_.ctm.concat(AffineTransform::translation(-x0, -y0));
        shape.drawImage(mask, rect);
        const std::vector<uint8_t>* old = state_.mask.get();
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = shape.bitmap_.row(y - y0);
            uint8_t* out = coverage.data() + size_t(y) * size_t(w);
            if (old) {
                const uint8_t* under = old->data() + size_t(y) * size_t(w);
                for (int x = x0; x < x1; ++x) out[x] = uint8_t((src[size_t(x - x0) * 4 + 3] * under[x] + 127) / 255);
            } else {
                for (int x = x0; x < x1; ++x) out[x] = src[size_t(x - x0) * 4 + 3];
            }
        }
    }
    state_.mask = std::make_shared<const std::vector<uint8_t>>(std::move(coverage));
    state_.clipX0 = std::max(state_.clipX0, int(std::floor(dev.x())));
    state_.clipY0 = std::max(state_.clipY0, int(std::floor(dev.y())));
    state_.clipX1 = std::min(state_.clipX1, int(std::ceil(dev.maxX())));
    state_.clipY1 = std::min(state_.clipY1, int(std::ceil(dev.maxY())));
}

void Canvas::fillShape(const Rect& rect, Color color, bool ellipse, double strokeWidth) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const AffineTransform& t = state_.ctm;
    auto inv = t.inverted();
    if (!inv) return;
    double half = strokeWidth / 2;
    Rect outer = strokeWidth > 0 ? Rect(rect.x() - half, rect.y() - half, rect.width() + strokeWidth,
                                        rect.height() + strokeWidth)
                                 : rect;
    Rect dev = t.applyToRect(outer);
    canvas_detail::PixelF src = canvas_detail::colorPixel(color);
    auto source = [&](int, int) { return src; };
    // Inside test in user space, with the stroke as the band between two outlines.
    auto insideRect = [&](Point p, const Rect& r) {
        return p.x >= r.x() && p.x < r.maxX() && p.y >= r.y() && p.y < r.maxY();
    };
    auto insideEllipse = [&](Point p, const Rect& r) {
        if (r.width() <= 0 || r.height() <= 0) return false;
        double nx = (p.x - (r.x() + r.width() / 2)) / (r.width() / 2);
        double ny = (p.y - (r.y() + r.height() / 2)) / (r.height() / 2);
        return nx * nx + ny * ny <= 1;
    };
    Rect inner = strokeWidth > 0 ? Rect(rect.x() + half, rect.y() + half, rect.width() - strokeWidth,
                                        rect.height() - strokeWidth)
                                 : Rect();
    auto inside = [&](Point p) {
        bool in = ellipse ? insideEllipse(p, outer) : insideRect(p, outer);
        if (in && strokeWidth > 0) in = !(ellipse ? insideEllipse(p, inner) : insideRect(p, inner));
        return in;
    };
    if (!ellipse && strokeWidth <= 0 && t.isAxisAligned()) {
        // Exact area coverage of an axis-aligned rectangle.
        fillAxisAligned(dev, src);
        return;
    }
    // 4 x 4 samples a pixel.
    paint(dev,
          [&](int x, int y) {
              int hits = 0;
              for (int sy = 0; sy < 4; ++sy)
                  for (int sx = 0; sx < 4; ++sx)
                      if (inside(inv->apply({x + (sx + 0.5) / 4, y + (sy + 0.5) / 4}))) ++hits;
              return hits / 16.0;
          },
          source);
}

void Canvas::fillRect(const Rect& rect, Color color) { fillShape(rect, color, false, 0); }
void Canvas::fillEllipse(const Rect& rect, Color color) { fillShape(rect, color, true, 0); }
void Canvas::strokeRect(const Rect& rect, Color color, double lineWidth) {
    if (lineWidth > 0) fillShape(rect, color, false, lineWidth);
}
void Canvas::strokeEllipse(const Rect& rect, Color color, double lineWidth) {
    if (lineWidth > 0) fillShape(rect, color, true, lineWidth);
}

// What paint draws for one colour over the device rectangle `dev` with its exact area coverage,
// with the coverage's column and row halves worked out once. In the modes where each output
// channel depends only on the same channel underneath (normal, copy), a fully covered pixel is
// looked up in tables made by putPixel itself from every byte value, so every pixel comes out as
// the per-pixel blend gives it: a translucent layer over a whole frame costs four look-ups a pixel
// instead of a floating-point blend.
void Canvas::fillAxisAligned(const Rect& dev, canvas_detail::PixelF color) {
    const int x0 = std::max(state_.clipX0, int(std::floor(dev.x())));
    const int y0 = std::max(state_.clipY0, int(std::floor(dev.y())));
    const int x1 = std::min(state_.clipX1, int(std::ceil(dev.maxX())));
    const int y1 = std::min(state_.clipY1, int(std::ceil(dev.maxY())));
    if (x0 >= x1 || y0 >= y1) return;
    const std::vector<uint8_t>* mask = state_.mask.get();
    const float alpha = float(state_.alpha);
    const BlendMode mode = state_.blend;
    const bool tabled = mode == BlendMode::Normal || mode == BlendMode::Copy;
    uint8_t table[4][256];
    if (tabled) {
        for (int v = 0; v < 256; ++v) {
            uint8_t p[4] = {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v)};
            canvas_detail::putPixel(p, color, alpha, mode, 1);
            for (int c = 0; c < 4; ++c) table[c][v] = p[c];
        }
    }
    // An opaque colour at full alpha replaces what is there: whole rows of it are copied.
    bool replaces = tabled;
    for (int c = 0; c < 4 && replaces; ++c)
        for (int v = 1; v < 256 && replaces; ++v) replaces = table[c][v] == table[c][0];
    std::vector<double> columns(size_t(x1 - x0));
    int fullX0 = x1, fullX1 = x1;  // the run of wholly covered columns (one run for a rectangle)
    for (int x = x0; x < x1; ++x) {
        const double cover = canvas_detail::overlap(x, x + 1, dev.x(), dev.maxX());
        columns[size_t(x - x0)] = cover;
        if (cover == 1 && fullX0 == x1) fullX0 = x;
        if (cover == 1) fullX1 = x + 1;
    }
    std::vector<uint8_t> run;
    if (replaces && fullX0 < fullX1) {
        run.resize(size_t(fullX1 - fullX0) * 4);
        for (size_t i = 0; i < run.size(); i += 4)
            for (size_t c = 0; c < 4; ++c) run[i + c] = table[c][0];
    }
    for (int y = y0; y < y1; ++y) {
        const double rowCover = canvas_detail::overlap(y, y + 1, dev.y(), dev.maxY());
        uint8_t* row = bitmap_.row(y);
        const uint8_t* maskRow = mask ? mask->data() + size_t(y) * size_t(bitmap_.width()) : nullptr;
        const bool copiesRun = !run.empty() && !maskRow && rowCover == 1;
        for (int x = x0; x < x1; ++x) {
            if (copiesRun && x == fullX0) {
                std::memcpy(row + size_t(fullX0) * 4, run.data(), run.size());
                x = fullX1 - 1;
                continue;
            }
            float cov = float(columns[size_t(x - x0)] * rowCover);
            if (maskRow) cov *= canvas_detail::unit(maskRow[x]);
            if (cov <= 0) continue;
            uint8_t* p = row + size_t(x) * 4;
            if (tabled && cov == 1) {
                p[0] = table[0][p[0]];
                p[1] = table[1][p[1]];
                p[2] = table[2][p[2]];
                p[3] = table[3][p[3]];
            } else {
                canvas_detail::putPixel(p, color, alpha, mode, cov);
            }
        }
    }
}

double Canvas::overlapArea(const Rect& dev, int x, int y) {
    return canvas_detail::overlap(x, x + 1, dev.x(), dev.maxX()) * canvas_detail::overlap(y, y + 1, dev.y(), dev.maxY());
}

void Canvas::drawImage(const Image& image, const Rect& rect, std::optional<Rect> source) {
    if (rect.width() <= 0 || rect.height() <= 0 || image.bitmap().empty()) return;
    Bitmap upright = image.orientation() == ImageOrientation::Up ? Bitmap() : image.uprightBitmap();
    const Bitmap& bm = image.orientation() == ImageOrientation::Up ? image.bitmap() : upright;
    double s = image.scale();
    Rect src = source ? Rect(source->x() * s, source->y() * s, source->width() * s, source->height() * s)
                      : Rect(0, 0, bm.width(), bm.height());
    if (src.width() <= 0 || src.height() <= 0) return;
    // User rect -> source pixels.
    AffineTransform toSource = AffineTransform::translation(-rect.x(), -rect.y())
                                   .concat(AffineTransform::scale(src.width() / rect.width(), src.height() / rect.height()))
                                   .concat(AffineTransform::translation(src.x(), src.y()));
    const AffineTransform& t = state_.ctm;
    auto inv = t.inverted();
    if (!inv) return;
    AffineTransform devToSource = inv->concat(toSource);
    Rect dev = t.applyToRect(rect);
    if (const std::optional<PixelBGRA> uniform = image.uniformPixel();
        uniform && t.isAxisAligned() && src.x() >= 0 && src.y() >= 0 && src.maxX() <= bm.width() && src.maxY() <= bm.height()) {
        // Every sample of a one-colour picture is that colour: drawn as a rectangle of it.
        fillAxisAligned(dev, {canvas_detail::unit(uniform->b), canvas_detail::unit(uniform->g),
                              canvas_detail::unit(uniform->r), canvas_detail::unit(uniform->a)});
        return;
    }
    if (drawImageOneToOne(bm, dev, devToSource, image.orientation() == ImageOrientation::Up && image.isOpaque()))
        return;
    auto sourceFn = [&](int x, int y) {
        Point p = devToSource.apply({x + 0.5, y + 0.5});
        // Stay inside the chosen part of the image.
        p.x = std::clamp(p.x, src.x() + 0.5, src.maxX() - 0.5);
        p.y = std::clamp(p.y, src.y() + 0.5, src.maxY() - 0.5);
        return canvas_detail::sample(bm, p.x, p.y);
    };
    if (t.isAxisAligned() && devToSource.isAxisAligned()) {
        drawImageAxisAligned(bm, dev, devToSource, src);
        return;
    }
    auto inside = [&](int x, int y) {
        Point p = inv->apply({x + 0.5, y + 0.5});
        return p.x >= rect.x() && p.x < rect.maxX() && p.y >= rect.y() && p.y < rect.maxY() ? 1.0 : 0.0;
    };
    if (state_.blend == BlendMode::Normal) {
        drawImageTurnedNormal(bm, dev, devToSource, src, inside);
        return;
    }
    paint(dev, inside, sourceFn);
}

// A turned (rotated or skewed) image in the normal mode: paint's loop with the sample and the blend
// on the four channels at once (SampleTaps::mix, putPixelNormal), every pixel the same bytes. Where
// the four source pixels are all clear the sample is 0, and a 0 source in the normal mode leaves each
// byte as it was (a byte's unit value times 255 rounds back to the byte): those pixels are skipped.
template <class InsideFn>
void Canvas::drawImageTurnedNormal(const Bitmap& bm, const Rect& dev, const AffineTransform& devToSource,
                                   const Rect& src, InsideFn inside) {
    const int x0 = std::max(state_.clipX0, int(std::floor(dev.x())));
    const int y0 = std::max(state_.clipY0, int(std::floor(dev.y())));
    const int x1 = std::min(state_.clipX1, int(std::ceil(dev.maxX())));
    const int y1 = std::min(state_.clipY1, int(std::ceil(dev.maxY())));
    const std::vector<uint8_t>* mask = state_.mask.get();
    const float alpha = float(state_.alpha);
    const double loX = src.x() + 0.5, hiX = src.maxX() - 0.5, loY = src.y() + 0.5, hiY = src.maxY() - 0.5;
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = bitmap_.row(y);
        for (int x = x0; x < x1; ++x) {
            float cov = float(inside(x, y));
            if (mask) cov *= canvas_detail::unit((*mask)[size_t(y) * size_t(bitmap_.width()) + size_t(x)]);
            if (cov <= 0) continue;
            Point p = devToSource.apply({x + 0.5, y + 0.5});
            p.x = std::clamp(p.x, loX, hiX);
            p.y = std::clamp(p.y, loY, hiY);
            const canvas_detail::SampleTaps taps = canvas_detail::sampleTaps(bm, p.x, p.y);
            if (taps.clear()) continue;
            canvas_detail::putPixelNormal(row + size_t(x) * 4, taps.mix() * alpha, cov);
        }
    }
}

// An axis-aligned image draw: what paint computes with the area coverage and the bilinear sample,
// with the per-column and per-row halves of the mapping and of the coverage worked out once (the
// mapping of x does not depend on y and the other way round), so every pixel comes out the same.
void Canvas::drawImageAxisAligned(const Bitmap& bm, const Rect& dev, const AffineTransform& devToSource, const Rect& src) {
    const int x0 = std::max(state_.clipX0, int(std::floor(dev.x())));
    const int y0 = std::max(state_.clipY0, int(std::floor(dev.y())));
    const int x1 = std::min(state_.clipX1, int(std::ceil(dev.maxX())));
    const int y1 = std::min(state_.clipY1, int(std::ceil(dev.maxY())));
    if (x0 >= x1 || y0 >= y1) return;
    struct Tap {
        int lo, hi;  // clamped neighbours
        float f;     // weight of hi
        double cover;
    };
    auto taps = [](double p, double lo, double hi, int size, double cover) {
        p = std::clamp(p, lo + 0.5, hi - 0.5);
        const double fp = p - 0.5;
        const int i = int(std::floor(fp));
        return Tap{std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), float(fp - i), cover};
    };
    std::vector<Tap> columns(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x)
        columns[size_t(x - x0)] = taps(devToSource.apply({x + 0.5, y0 + 0.5}).x, src.x(), src.maxX(), bm.width(),
                                       canvas_detail::overlap(x, x + 1, dev.x(), dev.maxX()));
    const std::vector<uint8_t>* mask = state_.mask.get();
    const float alpha = float(state_.alpha);
    const BlendMode mode = state_.blend;
    if (mode == BlendMode::Normal) {
        // The same arithmetic, lane by lane, on the four channels at once; the horizontal half of
        // the bilinear mix depends only on the source row, so each source row is mixed once for
        // the destination rows that read it (a picture scaled up 1.25 times has each read by two or
        // three rows).
        using canvas_detail::V4;
        const int n = x1 - x0;
        struct MixedRow {
            int source = -1;
            std::vector<V4> pixels;
        } mixed[2];
        // The source columns the taps read; converted a row at a time when that is not many more
        // than the pixels drawn (a picture shrunk a lot reads only some of its columns).
        int spanLo = bm.width(), spanHi = -1;
        for (const Tap& col : columns) spanLo = std::min(spanLo, col.lo), spanHi = std::max(spanHi, col.hi);
        const bool unitSpan = spanHi - spanLo + 1 <= 2 * n;
        std::vector<float> units(unitSpan ? size_t(spanHi - spanLo + 1) * 4 : 0);
        auto mixedRow = [&](int source, int keep) -> const V4* {
            for (MixedRow& m : mixed)
                if (m.source == source) return m.pixels.data();
            MixedRow& m = mixed[0].source == keep ? mixed[1] : mixed[0];
            m.source = source;
            m.pixels.resize(size_t(n));
            const uint8_t* r = bm.row(source);
            if (unitSpan) {
                // The row's bytes as fractions once (looked up), then read by each tap.
                const uint8_t* b = r + size_t(spanLo) * 4;
                for (size_t k = 0; k < units.size(); ++k) units[k] = canvas_detail::unit(b[k]);
                for (int i = 0; i < n; ++i) {
                    const Tap& col = columns[size_t(i)];
                    const float tx = col.f;
                    V4 lo, hi;
                    std::memcpy(&lo, &units[size_t(col.lo - spanLo) * 4], sizeof lo);
                    std::memcpy(&hi, &units[size_t(col.hi - spanLo) * 4], sizeof hi);
                    m.pixels[size_t(i)] = lo * (1 - tx) + hi * tx;
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const Tap& col = columns[size_t(i)];
                    const float tx = col.f;
                    m.pixels[size_t(i)] = canvas_detail::unitPixel(r + size_t(col.lo) * 4) * (1 - tx) +
                                          canvas_detail::unitPixel(r + size_t(col.hi) * 4) * tx;
                }
            }
            return m.pixels.data();
        };
        for (int y = y0; y < y1; ++y) {
            const Tap row = taps(devToSource.apply({x0 + 0.5, y + 0.5}).y, src.y(), src.maxY(), bm.height(),
                                 canvas_detail::overlap(y, y + 1, dev.y(), dev.maxY()));
            const V4* top = mixedRow(row.lo, -1);
            const V4* bottom = mixedRow(row.hi, row.lo);
            const float ty = row.f;
            uint8_t* out = bitmap_.row(y) + size_t(x0) * 4;
            const uint8_t* maskRow = mask ? mask->data() + size_t(y) * size_t(bitmap_.width()) + size_t(x0) : nullptr;
            for (int i = 0; i < n; ++i) {
                float cov = float(columns[size_t(i)].cover * row.cover);
                if (maskRow) cov *= canvas_detail::unit(maskRow[i]);
                if (cov <= 0) continue;
                const V4 s = (top[i] * (1 - ty) + bottom[i] * ty) * alpha;
                canvas_detail::putPixelNormal(out + size_t(i) * 4, s, cov);
            }
        }
        return;
    }
    for (int y = y0; y < y1; ++y) {
        const Tap row = taps(devToSource.apply({x0 + 0.5, y + 0.5}).y, src.y(), src.maxY(), bm.height(),
                             canvas_detail::overlap(y, y + 1, dev.y(), dev.maxY()));
        const uint8_t* top = bm.row(row.lo);
        const uint8_t* bottom = bm.row(row.hi);
        const float ty = row.f;
        uint8_t* out = bitmap_.row(y);
        for (int x = x0; x < x1; ++x) {
            const Tap& col = columns[size_t(x - x0)];
            float cov = float(col.cover * row.cover);
            if (mask) cov *= canvas_detail::unit((*mask)[size_t(y) * size_t(bitmap_.width()) + size_t(x)]);
            if (cov <= 0) continue;
            const float tx = col.f;
            const uint8_t* p00 = top + size_t(col.lo) * 4;
            const uint8_t* p10 = top + size_t(col.hi) * 4;
            const uint8_t* p01 = bottom + size_t(col.lo) * 4;
            const uint8_t* p11 = bottom + size_t(col.hi) * 4;
            auto mix = [&](int c) {
                return (canvas_detail::unit(p00[c]) * (1 - tx) + canvas_detail::unit(p10[c]) * tx) * (1 - ty) +
                       (canvas_detail::unit(p01[c]) * (1 - tx) + canvas_detail::unit(p11[c]) * tx) * ty;
            };
            canvas_detail::putPixel(out + size_t(x) * 4, {mix(0), mix(1), mix(2), mix(3)}, alpha, mode, cov);
        }
    }
}

// Pixels that map one to one onto whole source pixels (a video frame into a layer of its size)
// need no sampling: the bilinear sample at a pixel centre is that pixel. Opaque pixels drawn in
// the normal mode at full alpha without a mask replace what is there; the others blend exactly as
// paint does.
bool Canvas::drawImageOneToOne(const Bitmap& bm, const Rect& dev, const AffineTransform& devToSource, bool opaque) {
    auto whole = [](double v) { return std::floor(v) == v; };
    if (devToSource.a != 1 || devToSource.b != 0 || devToSource.c != 0 || devToSource.d != 1) return false;
    if (!whole(devToSource.tx) || !whole(devToSource.ty) || !whole(dev.x()) || !whole(dev.y()) || !whole(dev.maxX()) ||
        !whole(dev.maxY()))
        return false;
    const int dx = int(devToSource.tx), dy = int(devToSource.ty);
    const int x0 = std::max({state_.clipX0, int(dev.x()), -dx}), y0 = std::max({state_.clipY0, int(dev.y()), -dy});
    const int x1 = std::min({state_.clipX1, int(dev.maxX()), bm.width() - dx});
    const int y1 = std::min({state_.clipY1, int(dev.maxY()), bm.height() - dy});
    if (x0 >= x1 || y0 >= y1) return true;
    const bool replaceOpaque = !state_.mask && state_.alpha == 1 && state_.blend == BlendMode::Normal;
    if (replaceOpaque && opaque) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(bitmap_.row(y) + size_t(x0) * 4, bm.row(y + dy) + size_t(x0 + dx) * 4, size_t(x1 - x0) * 4);
        return true;
    }
    if (replaceOpaque) {
        // Runs of opaque pixels are copied, transparent ones skipped; each translucent one is
        // blended as paint would (a picture with soft edges, such as a blurred backdrop, or a
        // label's text on nothing, is mostly runs).
        const int n = x1 - x0;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = bm.row(y + dy) + size_t(x0 + dx) * 4;
            uint8_t* dst = bitmap_.row(y) + size_t(x0) * 4;
            for (int x = 0; x < n;) {
                int end = canvas_detail::runOfAlpha(src, x, n, 255);
                if (end > x) {
                    std::memcpy(dst + size_t(x) * 4, src + size_t(x) * 4, size_t(end - x) * 4);
                    x = end;
                    continue;
                }
                // Transparent premultiplied pixels over anything leave it as it is.
                end = canvas_detail::runOfAlpha(src, x, n, 0);
                if (end > x) {
                    x = end;
                    continue;
                }
                canvas_detail::putPixelOver(dst + size_t(x) * 4, src + size_t(x) * 4);
                ++x;
            }
        }
        return true;
    }
    paint(Rect(x0, y0, x1 - x0, y1 - y0), [](int, int) { return 1.0; },
          [&](int x, int y) {
              const uint8_t* p = bm.row(y + dy) + size_t(x + dx) * 4;
              return canvas_detail::PixelF{canvas_detail::unit(p[0]), canvas_detail::unit(p[1]), canvas_detail::unit(p[2]), canvas_detail::unit(p[3])};
          });
    return true;
}

void Canvas::drawImageTiled(const Image& image, const Rect& rect) {
    Size tile = image.size();
    if (tile.width <= 0 || tile.height <= 0) return;
    save();
    clipToRect(rect);
    for (double y = rect.y(); y < rect.maxY(); y += tile.height)
        for (double x = rect.x(); x < rect.maxX(); x += tile.width) drawImage(image, Rect(x, y, tile.width, tile.height));
    restore();
}

void Canvas::drawText(std::string_view text, Point origin, const Font& font, Color color) {
    const AffineTransform& t = state_.ctm;
    double pixelsPerPoint = std::sqrt(std::fabs(t.determinant()));
    if (pixelsPerPoint <= 0 || text.empty()) return;
    GlyphRun run = TextMeasurer::shared().rasterize(text, font, pixelsPerPoint);
    if (run.width <= 0 || run.height <= 0) return;
    Bitmap glyphs(run.width, run.height);
    // The colour at each coverage, worked out once per run rather than once per pixel.
    uint8_t inks[256][4];
    bool known[256] = {};
    for (int y = 0; y < run.height; ++y) {
        for (int x = 0; x < run.width; ++x) {
            uint8_t cov = run.coverage[size_t(y) * size_t(run.width) + size_t(x)];
            if (!cov) continue;
            uint8_t* px = inks[cov];
            if (!known[cov]) {
                color.withAlpha(color.alpha * cov / 255.0).toPremultipliedBGRA(px);
                known[cov] = true;
            }
            glyphs.setPixel(x, y, {px[0], px[1], px[2], px[3]});
        }
    }
    auto image = Image::fromBitmap(std::move(glyphs), pixelsPerPoint);
    drawImage(*image, Rect(origin.x, origin.y, run.width / pixelsPerPoint, run.height / pixelsPerPoint));
}

double Canvas::drawTextInRect(std::string_view text, const Rect& rect, const Font& font, Color color,
                              TextAlignment alignment, int numberOfLines, double minimumScale) {
    TextMeasurer& measurer = TextMeasurer::shared();
    Font used = font;
    if (numberOfLines == 1 && minimumScale < 1)
        used = font.withSize(measurer.fittingPointSize(text, font, rect.width(), minimumScale));
    std::vector<TextLine> lines = numberOfLines == 1
                                      ? std::vector<TextLine>{TextLine{0, text.size(), measurer.widthOfString(text, used)}}
                                      : measurer.lines(text, used, rect.width(), numberOfLines);
    double lineHeight = measurer.metrics(used).lineHeight;
    double y = rect.y() + (rect.height() - lineHeight * double(lines.size())) / 2;
    save();
    clipToRect(rect);
    for (const TextLine& line : lines) {
        double x = rect.x();
        if (alignment == TextAlignment::Center) x += (rect.width() - line.width) / 2;
        if (alignment == TextAlignment::Right) x += rect.width() - line.width;
        drawText(text.substr(line.byteOffset, line.byteLength), {x, y}, used, color);
        y += lineHeight;
    }
    restore();
    return used.pointSize;
}

}  // namespace rh

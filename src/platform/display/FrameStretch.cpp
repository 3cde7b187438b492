#include "platform/display/FrameStretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rh {

namespace {

// Where one window column (or row) samples the frame: two neighbouring source pixels and the
// weight of the second, 0-256.
struct Tap {
    int a = 0, b = 0;
    uint32_t w = 0;
};

Tap tapFor(int windowIndex, int targetStart, int targetLength, int sourceLength) {
    if (sourceLength < 2) return {0, 0, 0};
    // The centre of the window pixel, in source pixels, less half a pixel: the bilinear sample.
    const double u = (double(windowIndex - targetStart) + 0.5) * double(sourceLength) / double(targetLength) - 0.5;
    const double clamped = std::clamp(u, 0.0, double(sourceLength - 1));
    // The pair is always two neighbours inside the source (the last one: the one before it, at full weight).
    const int a = std::min(int(clamped), sourceLength - 2);
    const uint32_t w = uint32_t(std::lround((clamped - a) * 256));
    return {a, a + 1, std::min<uint32_t>(w, 256)};
}

// a * (256 - w) + b * w over the four bytes of two pixels, two lanes of 16 bits at a time.
[[maybe_unused]] inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
    return rb | ag;
}

}  // namespace

PixelArea windowAreaOfFrameRect(Size framePixels, const PixelArea& target, const Rect& deviceRect) {
    if (target.isEmpty() || framePixels.width <= 0 || framePixels.height <= 0 || deviceRect.isEmpty()) return {};
    const double sx = double(target.x1 - target.x0) / framePixels.width;
    const double sy = double(target.y1 - target.y0) / framePixels.height;
    PixelArea a;
    a.x0 = std::max(target.x0, int(std::floor(target.x0 + deviceRect.x() * sx)) - 1);
    a.y0 = std::max(target.y0, int(std::floor(target.y0 + deviceRect.y() * sy)) - 1);
    a.x1 = std::min(target.x1, int(std::ceil(target.x0 + deviceRect.maxX() * sx)) + 1);
    a.y1 = std::min(target.y1, int(std::ceil(target.y0 + deviceRect.maxY() * sy)) + 1);
    if (a.isEmpty()) return {};
    return a;
}

namespace {

// stretchFrameInto's work on `a` (inside the target), the window pixel (ox, oy) at `pixels`.
void stretchArea(const Bitmap& frame, const PixelArea& target, const PixelArea& a, uint8_t* pixels, int pitch, int ox,
                 int oy) {
    const int fw = frame.width(), fh = frame.height();
    const int tw = target.x1 - target.x0, th = target.y1 - target.y0;
    if (tw == fw && th == fh) {
        // One to one: rows copied.
        for (int y = a.y0; y < a.y1; ++y)
            std::memcpy(pixels + size_t(y - oy) * size_t(pitch) + size_t(a.x0 - ox) * 4,
                        frame.row(y - target.y0) + size_t(a.x0 - target.x0) * 4, size_t(a.x1 - a.x0) * 4);
        return;
    }
    std::vector<Tap> columns(size_t(a.x1 - a.x0));
    for (int x = a.x0; x < a.x1; ++x) columns[size_t(x - a.x0)] = tapFor(x, target.x0, tw, fw);
#if defined(__SSE2__)
    // Each column's weights as 16-bit lanes (the first pixel's four channels, then the second's),
    // made once for every row.
    struct alignas(16) Weights {
        int16_t lane[8];
    };
    std::vector<Weights> weights(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const int16_t w = int16_t(columns[i].w), v = int16_t(256 - columns[i].w);
        weights[i] = Weights{{v, v, v, v, w, w, w, w}};
    }
    const auto weight = [&](size_t i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(weights[i].lane)); };
#endif
    for (int y = a.y0; y < a.y1; ++y) {
        const Tap row = tapFor(y, target.y0, th, fh);
        const uint8_t* top = frame.row(row.a);
        const uint8_t* bottom = frame.row(row.b);
        uint8_t* out = pixels + size_t(y - oy) * size_t(pitch) + size_t(a.x0 - ox) * 4;
#if defined(__SSE2__)
        if (fw < 2) {
            const uint8_t* p0 = top;
            const uint8_t* p1 = bottom;
            for (size_t i = 0; i < columns.size(); ++i, out += 4) {
                uint32_t a, b;
                std::memcpy(&a, p0, 4);
                std::memcpy(&b, p1, 4);
                const uint32_t v = mix(a, b, row.w);
                std::memcpy(out, &v, 4);
            }
            continue;
        }
        // The same sums in 16-bit lanes, two window pixels at a time: each one's pair of
        // neighbours in a row is one 8-byte load; across first (top and bottom rows), then down.
        const __m128i zero = _mm_setzero_si128();
        const __m128i up = _mm_set1_epi16(int16_t(256 - row.w)), down = _mm_set1_epi16(int16_t(row.w));
        const auto pair = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
        size_t i = 0;
        for (; i + 2 <= columns.size(); i += 2, out += 8) {
            const size_t c0 = size_t(columns[i].a) * 4, c1 = size_t(columns[i + 1].a) * 4;
            const __m128i t = _mm_unpacklo_epi64(pair(top + c0), pair(top + c1));
            const __m128i b = _mm_unpacklo_epi64(pair(bottom + c0), pair(bottom + c1));
            const __m128i t0 = _mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), weight(i));
            const __m128i t1 = _mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), weight(i + 1));
            const __m128i b0 = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), weight(i));
            const __m128i b1 = _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), weight(i + 1));
            const __m128i ht = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1)), 8);
            const __m128i hb = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(b0, b1), _mm_unpackhi_epi64(b0, b1)), 8);
            const __m128i mixed =
                _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(ht, up), _mm_mullo_epi16(hb, down)), 8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(mixed, zero));
        }
        if (i < columns.size()) {
            const size_t c0 = size_t(columns[i].a) * 4;
            const __m128i t0 = _mm_mullo_epi16(_mm_unpacklo_epi8(pair(top + c0), zero), weight(i));
            const __m128i b0 = _mm_mullo_epi16(_mm_unpacklo_epi8(pair(bottom + c0), zero), weight(i));
            const __m128i ht = _mm_srli_epi16(_mm_add_epi16(t0, _mm_srli_si128(t0, 8)), 8);
            const __m128i hb = _mm_srli_epi16(_mm_add_epi16(b0, _mm_srli_si128(b0, 8)), 8);
            const __m128i mixed =
                _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(ht, up), _mm_mullo_epi16(hb, down)), 8);
            const uint32_t packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, zero)));
            std::memcpy(out, &packed, 4);
        }
#else
        for (const Tap& c : columns) {
            uint32_t p[4];
            std::memcpy(&p[0], top + size_t(c.a) * 4, 4);
            std::memcpy(&p[1], top + size_t(c.b) * 4, 4);
            std::memcpy(&p[2], bottom + size_t(c.a) * 4, 4);
            std::memcpy(&p[3], bottom + size_t(c.b) * 4, 4);
            const uint32_t v = mix(mix(p[0], p[1], c.w), mix(p[2], p[3], c.w), row.w);
            std::memcpy(out, &v, 4);
            out += 4;
        }
#endif
    }
}

PixelArea clippedTo(const PixelArea& area, const PixelArea& target) {
    return {std::max(area.x0, target.x0), std::max(area.y0, target.y0), std::min(area.x1, target.x1),
            std::min(area.y1, target.y1)};
}

}  // namespace

void stretchFrameInto(const Bitmap& frame, const PixelArea& target, const PixelArea& area, uint8_t* pixels, int pitch) {
    if (frame.width() <= 0 || frame.height() <= 0 || target.isEmpty() || !pixels) return;
    const PixelArea a = clippedTo(area, target);
    if (a.isEmpty()) return;
    stretchArea(frame, target, a, pixels, pitch, 0, 0);
}

std::vector<PixelArea> disjointAreas(const std::vector<PixelArea>& within, const std::vector<PixelArea>& marked) {
    // On the grid of every edge: a cell is wanted when some area of each list holds it. Wanted
    // cells are joined into runs along each grid row, and a run into the one above it when they
    // have the same columns.
    std::vector<int> xs, ys;
    for (const auto* list : {&within, &marked})
        for (const PixelArea& a : *list)
            if (!a.isEmpty()) xs.insert(xs.end(), {a.x0, a.x1}), ys.insert(ys.end(), {a.y0, a.y1});
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    if (xs.size() < 2 || ys.size() < 2) return {};
    const size_t nx = xs.size() - 1, ny = ys.size() - 1;
    std::vector<uint8_t> cells(nx * ny, 0);
    const auto mark = [&](const std::vector<PixelArea>& list, uint8_t bit) {
        for (const PixelArea& a : list) {
            if (a.isEmpty()) continue;
            const size_t i0 = size_t(std::lower_bound(xs.begin(), xs.end(), a.x0) - xs.begin());
            const size_t i1 = size_t(std::lower_bound(xs.begin(), xs.end(), a.x1) - xs.begin());
            const size_t j0 = size_t(std::lower_bound(ys.begin(), ys.end(), a.y0) - ys.begin());
            const size_t j1 = size_t(std::lower_bound(ys.begin(), ys.end(), a.y1) - ys.begin());
            for (size_t j = j0; j < j1; ++j)
                for (size_t i = i0; i < i1; ++i) cells[j * nx + i] |= bit;
        }
    };
    mark(within, 1);
    mark(marked, 2);
    std::vector<PixelArea> out;
    std::vector<size_t> open, next;  // the runs of the row above, as indices into out
    for (size_t j = 0; j < ny; ++j) {
        next.clear();
        for (size_t i = 0; i < nx;) {
            if (cells[j * nx + i] != 3) {
                ++i;
                continue;
            }
            size_t e = i;
            while (e < nx && cells[j * nx + e] == 3) ++e;
            const int x0 = xs[i], x1 = xs[e];
            size_t found = SIZE_MAX;
            for (size_t k : open)
                if (out[k].x0 == x0 && out[k].x1 == x1) found = k;
            if (found != SIZE_MAX) {
                out[found].y1 = ys[j + 1];
            } else {
                found = out.size();
                out.push_back({x0, ys[j], x1, ys[j + 1]});
            }
            next.push_back(found);
            i = e;
        }
        std::swap(open, next);
    }
    return out;
}

void stretchFrameOver(const Bitmap& frame, const PixelArea& target, const PixelArea& area, uint8_t* pixels, int pitch,
                      std::vector<uint8_t>& scratch) {
    if (frame.width() <= 0 || frame.height() <= 0 || target.isEmpty() || !pixels) return;
    const PixelArea a = clippedTo(area, target);
    if (a.isEmpty()) return;
    const size_t w = size_t(a.x1 - a.x0), rowBytes = w * 4;
    scratch.resize(rowBytes * size_t(a.y1 - a.y0));
    stretchArea(frame, target, a, scratch.data(), int(rowBytes), a.x0, a.y0);
    for (int y = a.y0; y < a.y1; ++y) {
        const uint8_t* s = scratch.data() + size_t(y - a.y0) * rowBytes;
        uint8_t* d = pixels + size_t(y) * size_t(pitch) + size_t(a.x0) * 4;
        for (size_t x = 0; x < w; ++x, s += 4, d += 4) {
            const uint32_t alpha = s[3];
            if (alpha == 0 && (s[0] | s[1] | s[2]) == 0) continue;  // nothing over this pixel
            if (alpha == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            // s + d x (255 - alpha) / 255, rounded to the nearest, kept to 255.
            const uint32_t keep = 255 - alpha;
            for (int c = 0; c < 4; ++c) {
                const uint32_t m = uint32_t(d[c]) * keep + 127;
                const uint32_t v = s[c] + ((m + 1 + (m >> 8)) >> 8);
                d[c] = uint8_t(v < 255 ? v : 255);
            }
        }
    }
}

}  // namespace rh

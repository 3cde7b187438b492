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

void stretchFrameInto(const Bitmap& frame, const PixelArea& target, const PixelArea& area, uint8_t* pixels, int pitch) {
    const int fw = frame.width(), fh = frame.height();
    if (fw <= 0 || fh <= 0 || target.isEmpty() || !pixels) return;
    const PixelArea a{std::max(area.x0, target.x0), std::max(area.y0, target.y0), std::min(area.x1, target.x1),
                      std::min(area.y1, target.y1)};
    if (a.isEmpty()) return;
    const int tw = target.x1 - target.x0, th = target.y1 - target.y0;
    if (tw == fw && th == fh) {
        // One to one: rows copied.
        for (int y = a.y0; y < a.y1; ++y)
            std::memcpy(pixels + size_t(y) * size_t(pitch) + size_t(a.x0) * 4,
                        frame.row(y - target.y0) + size_t(a.x0 - target.x0) * 4, size_t(a.x1 - a.x0) * 4);
        return;
    }
    std::vector<Tap> columns(size_t(a.x1 - a.x0));
    for (int x = a.x0; x < a.x1; ++x) columns[size_t(x - a.x0)] = tapFor(x, target.x0, tw, fw);
    for (int y = a.y0; y < a.y1; ++y) {
        const Tap row = tapFor(y, target.y0, th, fh);
        const uint8_t* top = frame.row(row.a);
        const uint8_t* bottom = frame.row(row.b);
        uint8_t* out = pixels + size_t(y) * size_t(pitch) + size_t(a.x0) * 4;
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
        // The same sums in 16-bit lanes, a pixel at a time: the pair of neighbours of each row
        // is one 8-byte load.
        const __m128i zero = _mm_setzero_si128();
        const __m128i vertical = _mm_set_epi16(int16_t(row.w), int16_t(row.w), int16_t(row.w), int16_t(row.w),
                                               int16_t(256 - row.w), int16_t(256 - row.w), int16_t(256 - row.w),
                                               int16_t(256 - row.w));
        for (const Tap& c : columns) {
            const __m128i horizontal = _mm_set_epi16(int16_t(c.w), int16_t(c.w), int16_t(c.w), int16_t(c.w),
                                                     int16_t(256 - c.w), int16_t(256 - c.w), int16_t(256 - c.w),
                                                     int16_t(256 - c.w));
            const __m128i t = _mm_mullo_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + size_t(c.a) * 4)), zero), horizontal);
            const __m128i b = _mm_mullo_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + size_t(c.a) * 4)), zero),
                horizontal);
            const __m128i ht = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_si128(t, 8)), 8);
            const __m128i hb = _mm_srli_epi16(_mm_add_epi16(b, _mm_srli_si128(b, 8)), 8);
            const __m128i v = _mm_mullo_epi16(_mm_unpacklo_epi64(ht, hb), vertical);
            const __m128i mixed = _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_si128(v, 8)), 8);
            const uint32_t packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, zero)));
            std::memcpy(out, &packed, 4);
            out += 4;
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

}  // namespace rh

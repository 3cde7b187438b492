// The frame stretched into the window a part at a time: whatever parts are drawn, the window holds
// the pixels a whole stretch gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/display/FrameStretch.h"

namespace rh {
namespace {

Bitmap noise(int w, int h, uint32_t seed) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            b.setPixel(x, y, PixelBGRA{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), 255});
        }
    return b;
}

struct Window {
    int width, height;
    std::vector<uint8_t> pixels;
    Window(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 7) {}
    int pitch() const { return width * 4; }
};

struct Case {
    const char* what;
    int frameW, frameH;
    PixelArea target;  // in a 200 x 260 window
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"shrunk by 0.625, centred between bars", 120, 200, {25, 5, 100, 130}},
        {"one to one, off the corner", 60, 80, {10, 20, 70, 100}},
        {"grown by 1.5", 40, 60, {0, 0, 60, 90}},
        {"one column and one row of frame", 1, 1, {3, 4, 13, 24}},
    };
    return all;
}

TEST(FrameStretchTest, DamagedPartsRedrawnOneByOneGiveTheWholeStretch) {
    const std::vector<Rect> damage = {Rect(0, 0, 3, 3), Rect(5, 7, 1, 1), Rect(10, 10, 20, 15),
                                      Rect(0, 20, 1000, 2), Rect(-5, -5, 10000, 10000)};
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Bitmap before = noise(c.frameW, c.frameH, 1);
        Bitmap after = before;
        Window shown(200, 260), expected(200, 260);
        stretchFrameInto(before, c.target, c.target, shown.pixels.data(), shown.pitch());
        for (const Rect& d : damage) {
            SCOPED_TRACE(testing::Message() << d.x() << "," << d.y() << " " << d.width() << "x" << d.height());
            // The frame changes inside the damage only, then only the window area of the damage is
            // stretched again.
            uint32_t seed = uint32_t(int(d.x() * 31 + d.y() * 7 + 3));
            for (int y = std::max(0, int(d.y())); y < std::min(c.frameH, int(d.maxY())); ++y)
                for (int x = std::max(0, int(d.x())); x < std::min(c.frameW, int(d.maxX())); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    after.setPixel(x, y, PixelBGRA{uint8_t(seed >> 24), uint8_t(seed >> 8), uint8_t(seed >> 16), 255});
                }
            const PixelArea area = windowAreaOfFrameRect(Size(c.frameW, c.frameH), c.target, d);
            if (!area.isEmpty()) {
                EXPECT_GE(area.x0, c.target.x0);
                EXPECT_LE(area.x1, c.target.x1);
            }
            stretchFrameInto(after, c.target, area, shown.pixels.data(), shown.pitch());
            std::fill(expected.pixels.begin(), expected.pixels.end(), uint8_t(7));
            stretchFrameInto(after, c.target, c.target, expected.pixels.data(), expected.pitch());
            EXPECT_TRUE(shown.pixels == expected.pixels);
        }
    }
}

TEST(FrameStretchTest, FlatColourStaysFlatAndNothingOutsideTheTargetIsWritten) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Bitmap flat(c.frameW, c.frameH, Color::rgb255(10, 200, 30));
        Window w(200, 260);
        stretchFrameInto(flat, c.target, PixelArea{0, 0, 200, 260}, w.pixels.data(), w.pitch());
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x) {
                const uint8_t* p = w.pixels.data() + size_t(y) * size_t(w.pitch()) + size_t(x) * 4;
                const bool in = x >= c.target.x0 && x < c.target.x1 && y >= c.target.y0 && y < c.target.y1;
                const std::vector<uint8_t> got(p, p + 4);
                const std::vector<uint8_t> want = in ? std::vector<uint8_t>{30, 200, 10, 255} : std::vector<uint8_t>{7, 7, 7, 7};
                ASSERT_EQ(got, want) << x << "," << y;
            }
    }
}

// Each window pixel is the mix of the two by two frame pixels around its centre: across, then down,
// each in 1/256 steps and truncated (the window's own 469 x 834 showing 750 x 1334 among the
// shapes, odd widths and areas that start and end anywhere in a row).
TEST(FrameStretchTest, EveryWindowPixelMixesTheFourFramePixelsAroundItsCentre) {
    struct Shape {
        int frameW, frameH;
        PixelArea target, area;
    };
    const std::vector<Shape> shapes = {
        {750, 1334, {0, 0, 469, 834}, {0, 0, 469, 834}},
        {750, 1334, {3, 0, 472, 834}, {100, 37, 317, 140}},
        {120, 200, {25, 5, 100, 130}, {26, 6, 27, 129}},
        {121, 203, {1, 2, 78, 161}, {1, 2, 78, 161}},
        {40, 60, {0, 0, 61, 91}, {5, 5, 60, 90}},
        {2, 2, {0, 0, 7, 5}, {0, 0, 7, 5}},
    };
    // The sample of window index i over `length` pixels of `source` pixels: two neighbours, the
    // weight of the second.
    const auto tap = [](int i, int length, int source, int& a, int& w) {
        const double u = std::clamp((i + 0.5) * source / length - 0.5, 0.0, double(source - 1));
        a = std::min(int(u), source - 2);
        w = int(std::min<long>(std::lround((u - a) * 256), 256));
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.frameW << "x" << s.frameH << " into " << s.target.x1 - s.target.x0 << "x"
                                        << s.target.y1 - s.target.y0);
        const Bitmap frame = noise(s.frameW, s.frameH, 9);
        const int ww = s.target.x1 + 3, wh = s.target.y1 + 2;
        Window w(ww, wh);
        stretchFrameInto(frame, s.target, s.area, w.pixels.data(), w.pitch());
        const int tw = s.target.x1 - s.target.x0, th = s.target.y1 - s.target.y0;
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x) {
                const uint8_t* got = w.pixels.data() + size_t(y) * size_t(w.pitch()) + size_t(x) * 4;
                const bool in = x >= s.area.x0 && x < s.area.x1 && y >= s.area.y0 && y < s.area.y1;
                if (!in) {
                    ASSERT_EQ(got[0], 7) << x << "," << y;
                    continue;
                }
                int ca = 0, cw = 0, ra = 0, rw = 0;
                tap(x - s.target.x0, tw, s.frameW, ca, cw);
                tap(y - s.target.y0, th, s.frameH, ra, rw);
                for (int ch = 0; ch < 4; ++ch) {
                    const auto at = [&](int fx, int fy) { return int(frame.row(fy)[fx * 4 + ch]); };
                    const int top = (at(ca, ra) * (256 - cw) + at(ca + 1, ra) * cw) >> 8;
                    const int bottom = (at(ca, ra + 1) * (256 - cw) + at(ca + 1, ra + 1) * cw) >> 8;
                    ASSERT_EQ(int(got[ch]), (top * (256 - rw) + bottom * rw) >> 8) << x << "," << y << " channel " << ch;
                }
            }
    }
}

// One to one is a copy; shrinking by half mixes the two by two pixels under each window pixel.
TEST(FrameStretchTest, CopiesAtTheSameSizeAndAveragesWhenHalved) {
    const Bitmap frame = noise(8, 6, 5);
    Window same(8, 6);
    stretchFrameInto(frame, PixelArea{0, 0, 8, 6}, PixelArea{0, 0, 8, 6}, same.pixels.data(), same.pitch());
    EXPECT_TRUE(std::equal(same.pixels.begin(), same.pixels.end(), frame.data()));
    Window half(4, 3);
    stretchFrameInto(frame, PixelArea{0, 0, 4, 3}, PixelArea{0, 0, 4, 3}, half.pixels.data(), half.pitch());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const int sum = frame.row(2 * y)[(2 * x) * 4 + ch] + frame.row(2 * y)[(2 * x + 1) * 4 + ch] +
                                frame.row(2 * y + 1)[(2 * x) * 4 + ch] + frame.row(2 * y + 1)[(2 * x + 1) * 4 + ch];
                EXPECT_NEAR(half.pixels[size_t(y) * 16 + size_t(x) * 4 + size_t(ch)], sum / 4.0, 1.5) << x << "," << y;
            }
}

// What lies over a picture, stretched over what the window holds: a clear pixel leaves it, an
// opaque one is the plain stretch's, a translucent one is put over it as s + d x (255 - a) / 255.
TEST(FrameStretchTest, APremultipliedFramePutOverTheWindowBlendsEachStretchedPixelOverIt) {
    const PixelArea target{10, 5, 110, 175};  // a 160 x 272 frame at 0.625
    Bitmap frame(160, 272);
    const Bitmap opaque = noise(160, 272, 5);
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 160; ++x) {
            if (y < 90) continue;  // clear
            if (y < 180) {
                frame.setPixel(x, y, opaque.pixel(x, y));
                continue;
            }
            const uint8_t a = uint8_t(40 + x);  // translucent, premultiplied
            frame.setPixel(x, y, PixelBGRA{uint8_t(a / 3), uint8_t(a / 2), uint8_t(a / 4), a});
        }
    Window under(200, 260), plain(200, 260);
    for (size_t i = 0; i < under.pixels.size(); ++i) under.pixels[i] = uint8_t(i * 7 + 3);
    const std::vector<uint8_t> before = under.pixels;
    std::vector<uint8_t> scratch;
    stretchFrameOver(frame, target, target, under.pixels.data(), under.pitch(), scratch);
    stretchFrameInto(frame, target, target, plain.pixels.data(), plain.pitch());
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t at = (size_t(y) * 200 + size_t(x)) * 4;
            const uint8_t* d = before.data() + at;
            const uint8_t* s = plain.pixels.data() + at;  // the stretched frame pixel
            const uint8_t* got = under.pixels.data() + at;
            const bool inside = x >= target.x0 && x < target.x1 && y >= target.y0 && y < target.y1;
            for (int c = 0; c < 4; ++c) {
                int want = d[c];
                if (inside && !(s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0))
                    want = std::min(255, s[c] + int(std::lround(d[c] * (255 - s[3]) / 255.0)));
                ASSERT_EQ(int(got[c]), want) << x << "," << y << " channel " << c;
            }
        }
    // Parts put over one by one give what the whole gives.
    Window parts(200, 260);
    parts.pixels = before;
    for (const PixelArea& a : {PixelArea{10, 5, 60, 100}, PixelArea{60, 5, 110, 100}, PixelArea{10, 100, 110, 175}})
        stretchFrameOver(frame, target, a, parts.pixels.data(), parts.pitch(), scratch);
    EXPECT_EQ(parts.pixels, under.pixels);
}

// The pixels both in some area of one list and some area of the other, each once.
TEST(FrameStretchTest, DisjointAreasHoldEachPixelOfBothListsOnce) {
    struct Case {
        const char* what;
        std::vector<PixelArea> within, marked;
    };
    const Case cases[] = {
        {"one inside the other", {{0, 0, 100, 100}}, {{10, 10, 20, 30}}},
        {"overlapping marks", {{0, 0, 100, 100}}, {{10, 10, 50, 50}, {30, 30, 80, 70}, {40, 0, 45, 100}}},
        {"marks across the edge of two damaged parts", {{0, 0, 50, 60}, {40, 20, 90, 90}}, {{30, 10, 70, 80}, {0, 55, 95, 58}}},
        {"nothing marked", {{0, 0, 30, 30}}, {}},
        {"marks outside", {{0, 0, 30, 30}}, {{40, 40, 60, 60}}},
        {"empty areas", {{5, 5, 5, 9}, {0, 0, 20, 20}}, {{3, 3, 3, 3}, {0, 0, 20, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PixelArea> got = disjointAreas(c.within, c.marked);
        std::vector<int> count(100 * 100, 0);
        for (const PixelArea& a : got) {
            EXPECT_FALSE(a.isEmpty());
            for (int y = a.y0; y < a.y1; ++y)
                for (int x = a.x0; x < a.x1; ++x) ++count[size_t(y) * 100 + size_t(x)];
        }
        const auto in = [](const std::vector<PixelArea>& list, int x, int y) {
            for (const PixelArea& a : list)
                if (x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1) return true;
            return false;
        };
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_EQ(count[size_t(y) * 100 + size_t(x)], in(c.within, x, y) && in(c.marked, x, y) ? 1 : 0)
                    << x << "," << y;
    }
}

}  // namespace
}  // namespace rh

// Shapes, gradients, content modes and the small helpers of the renderer's files.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/base/Log.h"
#include "platform/render/RenderInternal.h"

namespace rh::render_detail {

// Logs the first message for each cause during the life of the process; later ones with the same
// cause are dropped even if their text differs. The transparent comparator lets the lookup use the
// string_view without building a string.
void warnOnce(std::string_view cause, const std::string& message) {
    static std::set<std::string, std::less<>> seen;
    if (seen.count(cause)) return;
    seen.insert(std::string(cause));
    RH_LOG(Warning) << "render: " << message;
}

// Returns the text with each rejected sequence replaced by U+FFFD, decoding every character to
// check it. Valid sequences are copied byte for byte, so valid input comes back unchanged.
std::string validUtf8(std::string_view s) {
    // Fast path: plain ASCII.
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return std::string(s);
    std::string out;
    out.reserve(s.size());
    bool bad = false;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 110 for two bytes, 1110 for three, 11110 for
        // four. 0 means the byte cannot start a character, such as a stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC
        // goes 0x2, 0x82, 0x20AC, the euro sign.
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (ok) {
            // Overlong forms, surrogates and values past U+10FFFF are not characters.
            static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused as overlong;
            // ED A0 80 decodes to 0xD800, a surrogate.
            if (cp < minimum[len] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) ok = false;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            bad = true;
            i += len > 0 ? std::min(len, s.size() - i) : 1;
            if (len > 1 && i <= s.size()) {
                // Resynchronise on the next lead byte.
                while (i < s.size() && (static_cast<unsigned char>(s[i]) >> 6) == 2) ++i;
            }
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    if (bad) warnOnce("utf8", "text with invalid UTF-8 or surrogates: drawn with replacement characters");
    return out;
}

// Walks the text counting UTF-16 units: two for a four-byte character, one for any other. In "a",
// an emoji, "b", index 3 gives byte 5. An index between the two halves of a pair gives the offset
// after the whole character, and one past the end gives the size of the text.
size_t byteOffsetOfUtf16Index(std::string_view s, size_t index) {
    size_t units = 0, i = 0;
    while (i < s.size() && units < index) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A byte that cannot start a character counts as one byte and one unit, so the walk always
        // advances.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        units += len == 4 ? 2 : 1;
        i = std::min(s.size(), i + len);
    }
    return i;
}

// Places an image of size `img` in `b`. An image without area gets the whole of `b`, which also
// keeps the divisions below away from zero. The positional modes keep the image's size, so the
// result can reach beyond `b`.
Rect contentRect(ContentMode mode, Size img, const Rect& b) {
    if (img.width <= 0 || img.height <= 0) return b;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw: return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        const double sx = b.width() / img.width, sy = b.height() / img.height;
        // A 200x100 image in a 100x100 box has scales 0.5 and 1. Fit takes 0.5 and gives 100x50,
        // centred with 25 free above and below; fill takes 1 and gives 200x100, reaching 50 past
        // each side.
        const double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const double w = img.width * s, h = img.height * s;
        return Rect(b.midX() - w / 2, b.midY() - h / 2, w, h);
    }
    case ContentMode::Center: return Rect(b.midX() - img.width / 2, b.midY() - img.height / 2, img.width, img.height);
    case ContentMode::Top: return Rect(b.midX() - img.width / 2, b.y(), img.width, img.height);
    case ContentMode::Bottom: return Rect(b.midX() - img.width / 2, b.maxY() - img.height, img.width, img.height);
    case ContentMode::Left: return Rect(b.x(), b.midY() - img.height / 2, img.width, img.height);
    case ContentMode::Right: return Rect(b.maxX() - img.width, b.midY() - img.height / 2, img.width, img.height);
    }
    return b;
}

namespace {

// A coverage image of `bounds` at `ppp` whose pixel (x, y) is cover(device point) in 0..1.
template <class Cover>
ImagePtr coverageImage(const Rect& bounds, double ppp, Cover cover) {
    // The small subtraction keeps a product that lands a rounding error above a whole number from
    // adding a pixel row or column.
    const int w = int(std::ceil(bounds.width() * ppp - 1e-9)), h = int(std::ceil(bounds.height() * ppp - 1e-9));
    // The product is taken in double because two large ints could overflow. Callers get null for
    // an empty or too large area and must allow for it.
    if (w <= 0 || h <= 0 || double(w) * h > 64e6) return nullptr;
    Bitmap bm(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bm.row(y);
        for (int x = 0; x < w; ++x) {
            const double c = cover(x, y);
            if (c <= 0) continue;
            const auto a = uint8_t(std::min(1.0, c) * 255 + 0.5);
            // Coverage goes into all four bytes, which is white premultiplied by its alpha; a
            // coverage of 0.5 stores 128.
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = row[x * 4 + 3] = a;
        }
    }
    return Image::fromBitmap(std::move(bm), ppp);
}

// The outline of a path as a polyline in its own coordinates (closed: last point repeats the first).
std::vector<Point> outline(const BezierPath& path) {
    std::vector<Point> pts;
    const Rect& r = path.rect;
    // Appends steps + 1 points, both ends included. With y pointing down, growing angles run
    // clockwise.
    auto arc = [&](double cx, double cy, double rx, double ry, double a0, double a1, int steps) {
        for (int i = 0; i <= steps; ++i) {
            const double a = a0 + (a1 - a0) * i / steps;
            pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
        }
    };
    switch (path.kind) {
    case BezierPath::Kind::Rect:
        // Clockwise from the top left, as the platform's rectangle paths run.
        pts = {r.origin, {r.maxX(), r.y()}, {r.maxX(), r.maxY()}, {r.x(), r.maxY()}, r.origin};
        break;
    case BezierPath::Kind::RoundedRect: {
        // A radius beyond half the shorter side would make the corner arcs overlap.
        const double rad = std::clamp(path.cornerRadius, 0.0, std::min(r.width(), r.height()) / 2);
        // The path starts at the right end of the top edge and runs through the top right, bottom
        // right, bottom left and top left corners. The straight edges need no points of their own:
        // they are the lines between one arc's end and the next arc's start.
        arc(r.maxX() - rad, r.y() + rad, rad, rad, -M_PI / 2, 0, 8);
        arc(r.maxX() - rad, r.maxY() - rad, rad, rad, 0, M_PI / 2, 8);
        arc(r.x() + rad, r.maxY() - rad, rad, rad, M_PI / 2, M_PI, 8);
        arc(r.x() + rad, r.y() + rad, rad, rad, M_PI, 1.5 * M_PI, 8);
        pts.push_back(pts.front());
        break;
    }
    case BezierPath::Kind::Oval:
        // From the right-most point, clockwise (angle 0), as the platform's ovals start.
        arc(r.midX(), r.midY(), r.width() / 2, r.height() / 2, 0, 2 * M_PI, 96);
        break;
    case BezierPath::Kind::Polygon:
        pts = path.points;
        if (!pts.empty()) pts.push_back(pts.front());
        break;
    }
    return pts;
}

}  // namespace

// Samples each pixel at a 4x4 grid of points, at 1/8, 3/8, 5/8 and 7/8 of its width and height,
// and stores the share that lies inside the path. Eight hits of 16 give half coverage.
ImagePtr pathMask(const BezierPath& path, const Rect& bounds, double ppp) {
    return coverageImage(bounds, ppp, [&](int x, int y) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
                if (path.containsPoint({bounds.x() + (x + (sx + 0.5) / 4) / ppp, bounds.y() + (y + (sy + 0.5) / 4) / ppp}))
                    ++hits;
        return hits / 16.0;
    });
}

// Draws the stretch of the outline between the fractions `start` and `end` of its length. The
// outline is flattened to a polyline, cut by distance travelled, and each pixel is then shaded by
// its distance to the nearest remaining segment. Returns null when there is nothing to draw.
ImagePtr strokeMask(const BezierPath& path, const Rect& bounds, double ppp, double lineWidth, double start, double end) {
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, 0.0, 1.0);
    if (lineWidth <= 0 || end <= start) return nullptr;
    const std::vector<Point> pts = outline(path);
    if (pts.size() < 2) return nullptr;
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i) total += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    if (total <= 0) return nullptr;
    // The part of the outline from start to end, in device pixels of the mask.
    std::vector<Point> part;
    // For a 30x10 rectangle the length is 80; start 0.25 and end 0.5 keep the distances 20 to 40.
    // The top edge gives its last 10 and the right edge all of its 10, so the part is (20,0),
    // (30,0), (30,10) from the rectangle's origin.
    const double from = start * total, to = end * total;
    double run = 0;
    // The segments are moved to mask pixels so that distances and the half width share one unit.
    auto dev = [&](Point p) { return Point{(p.x - bounds.x()) * ppp, (p.y - bounds.y()) * ppp}; };
    for (size_t i = 1; i < pts.size(); ++i) {
        const Point a = pts[i - 1], b = pts[i];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const double s0 = std::max(from, run), s1 = std::min(to, run + len);
        if (len > 0 && s1 > s0) {
            const auto at = [&](double s) { const double t = (s - run) / len; return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
            // Only the first kept segment adds its start; each later one begins where the previous
            // one ended.
            if (part.empty()) part.push_back(dev(at(s0)));
            part.push_back(dev(at(s1)));
        } else if (!part.empty() && run >= to) {
            break;
        }
        run += len;
    }
    if (part.size() < 2) return nullptr;
    const double half = lineWidth * ppp / 2;
    return coverageImage(bounds, ppp, [&](int x, int y) {
        const double px = x + 0.5, py = y + 0.5;
        double best = 1e300;
        for (size_t i = 1; i < part.size(); ++i) {
            const Point a = part[i - 1], b = part[i];
            const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
            double t = l2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / l2 : 0;
            // Clamping to the segment's ends makes distance count from the end point beyond them,
            // which rounds the caps and the joins.
            t = std::clamp(t, 0.0, 1.0);
            const double ex = a.x + dx * t - px, ey = a.y + dy * t - py;
            best = std::min(best, ex * ex + ey * ey);
        }
        // A ramp one pixel wide smooths the edge: with a half width of 1, a pixel centre 0.5 away
        // is fully covered, one at 1 is half covered and one at 1.5 is not.
        return std::clamp(half - std::sqrt(best) + 0.5, 0.0, 1.0);
    });
}

// The save and restore keep the mask's clip from affecting later drawing.
void fillMask(Canvas& canvas, const Image& mask, const Rect& rect, Color color) {
    canvas.save();
    canvas.clipToMask(mask, rect);
    canvas.fillRect(rect, color);
    canvas.restore();
}

// Renders a linear gradient pixel by pixel. Start and end points are in unit coordinates of the
// bounds, so the same layer stretches with its size. Returns null without colours or for an empty
// or too large area.
ImagePtr gradientImage(const GradientLayer& layer, const Rect& bounds, double ppp) {
    const int w = int(std::ceil(bounds.width() * ppp - 1e-9)), h = int(std::ceil(bounds.height() * ppp - 1e-9));
    if (w <= 0 || h <= 0 || layer.colors.empty() || double(w) * h > 64e6) return nullptr;
    std::vector<double> stops = layer.locations;
    const size_t n = layer.colors.size();
    // Locations that do not match the colours in number are replaced by even spacing: three
    // colours get 0, 0.5 and 1.
    if (stops.size() != n) {
        stops.resize(n);
        for (size_t i = 0; i < n; ++i) stops[i] = n == 1 ? 0 : double(i) / double(n - 1);
    }
    const double dx = layer.endPoint.x - layer.startPoint.x, dy = layer.endPoint.y - layer.startPoint.y;
    const double l2 = dx * dx + dy * dy;
    Bitmap bm(w, h);
    auto colorAt = [&](double t) {
        if (t <= stops.front()) return layer.colors.front();
        for (size_t i = 1; i < n; ++i)
            if (t <= stops[i]) {
                const double span = stops[i] - stops[i - 1];
                const double f = span > 0 ? (t - stops[i - 1]) / span : 1;
                const Color& a = layer.colors[i - 1];
                const Color& b = layer.colors[i];
                // Components are mixed before the alpha is multiplied in; the conversion to
                // premultiplied bytes comes after.
                return Color{a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f,
                             a.blue + (b.blue - a.blue) * f, a.alpha + (b.alpha - a.alpha) * f};
            }
        return layer.colors.back();
    };
    uint8_t px[4];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unit coordinates of the pixel centre.
            const double ux = (x + 0.5) / w, uy = (y + 0.5) / h;
            // Projects the pixel centre onto the line from start to end: from (0,0) to (1,1), the
            // point (0.5,0.5) gives 1 / 2 = 0.5. Coinciding points give 0 everywhere instead of a
            // division by zero.
            const double t = l2 > 0 ? ((ux - layer.startPoint.x) * dx + (uy - layer.startPoint.y) * dy) / l2 : 0;
            colorAt(std::clamp(t, 0.0, 1.0)).toPremultipliedBGRA(px);
            bm.setPixel(x, y, {px[0], px[1], px[2], px[3]});
        }
    return Image::fromBitmap(std::move(bm), ppp);
}

// Builds the shape from three rectangles and four clipped ellipses. A 100x40 rectangle with radius
// 10 gets a middle of 80x40, two sides of 10x20 and four 10x10 corners. The pieces do not overlap,
// which matters for a translucent colour, as it would darken where painted twice.
void fillRoundedRect(Canvas& canvas, const Rect& rect, double radius, Color color) {
    if (rect.isEmpty() || color.alpha <= 0) return;
    radius = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (radius <= 0) {
        canvas.fillRect(rect, color);
        return;
    }
    // Straight parts as exact rectangles, the four corners as quarter ellipses.
    canvas.fillRect(Rect(rect.x() + radius, rect.y(), rect.width() - 2 * radius, rect.height()), color);
    canvas.fillRect(Rect(rect.x(), rect.y() + radius, radius, rect.height() - 2 * radius), color);
    canvas.fillRect(Rect(rect.maxX() - radius, rect.y() + radius, radius, rect.height() - 2 * radius), color);
    const double d = 2 * radius;
    const Rect corners[4] = {Rect(rect.x(), rect.y(), radius, radius), Rect(rect.maxX() - radius, rect.y(), radius, radius),
                             Rect(rect.x(), rect.maxY() - radius, radius, radius),
                             Rect(rect.maxX() - radius, rect.maxY() - radius, radius, radius)};
    const Rect ovals[4] = {Rect(rect.x(), rect.y(), d, d), Rect(rect.maxX() - d, rect.y(), d, d),
                           Rect(rect.x(), rect.maxY() - d, d, d), Rect(rect.maxX() - d, rect.maxY() - d, d, d)};
    for (int i = 0; i < 4; ++i) {
        canvas.save();
        // Each ellipse spans the full diameter; the clip lets through only the quarter that
        // belongs to this corner.
        canvas.clipToRect(corners[i]);
        canvas.fillEllipse(ovals[i], color);
        canvas.restore();
    }
}

// Draws the border wholly inside `rect`, unlike strokeMask, whose line is centred on the path. The
// width is capped at half the shorter side, where opposite edges meet.
void strokeRoundedRect(Canvas& canvas, const Rect& rect, double radius, double width, Color color) {
    if (rect.isEmpty() || width <= 0 || color.alpha <= 0) return;
    width = std::min(width, std::min(rect.width(), rect.height()) / 2);
    radius = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (radius <= 0) {
        canvas.fillRect(Rect(rect.x(), rect.y(), rect.width(), width), color);
        canvas.fillRect(Rect(rect.x(), rect.maxY() - width, rect.width(), width), color);
        // The side bars leave out the height of the top and bottom bars, so no corner is painted
        // twice.
        canvas.fillRect(Rect(rect.x(), rect.y() + width, width, rect.height() - 2 * width), color);
        canvas.fillRect(Rect(rect.maxX() - width, rect.y() + width, width, rect.height() - 2 * width), color);
        return;
    }
    // The determinant is the factor by which areas grow, so its root is the pixel scale: 9 gives
    // 3. A mask made at that scale matches the canvas's resolution.
    const double ppp = std::sqrt(std::fabs(canvas.transform().determinant()));
    const Rect local(0, 0, rect.width(), rect.height());
    auto outer = BezierPath::withRoundedRect(local, radius);
    // Reducing the radius by the width keeps both curves around the same centres and the band
    // equally thick: radius 10 and width 2 give an inner radius of 8. Once the width reaches the
    // radius, the inner corners are square.
    auto inner = BezierPath::withRoundedRect(local.insetBy(width, width), std::max(0.0, radius - width));
    auto mask = coverageImage(local, ppp, [&](int x, int y) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
                const Point p{(x + (sx + 0.5) / 4) / ppp, (y + (sy + 0.5) / 4) / ppp};
                // The band is what lies inside the outer shape but outside the inner one, sampled
                // 4x4 as in pathMask.
                if (outer.containsPoint(p) && !inner.containsPoint(p)) ++hits;
            }
        return hits / 16.0;
    });
    if (mask) fillMask(canvas, *mask, rect, color);
}

}  // namespace rh::render_detail

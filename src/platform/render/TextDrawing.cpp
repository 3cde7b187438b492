// Attributed text into a rectangle: lines, runs, alignment, truncation with "…", shrink to fit.
#include <algorithm>
#include <cmath>

#include "platform/graphics/TextMeasurer.h"
#include "platform/render/RenderInternal.h"

namespace rh::render_detail {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

// A half-open byte range [begin, end) of the text; the attributes are borrowed, so their owner
// must outlive the drawing.
struct ByteRun {
    size_t begin, end;
    const TextAttributes* attributes;
};

// A piece of a drawn line: bytes of the text, or the ellipsis (begin == end == npos) with the
// attributes of the byte before it.
struct Piece {
    size_t begin, end;
    size_t attributesAt;
    bool ellipsis = false;
};

// Steps to the start of the next UTF-8 character by skipping continuation bytes (top bits 10), and
// stops at the text's size. It moves by code point, so a base letter and its combining mark count
// as two steps.
size_t nextBoundary(std::string_view s, size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) >> 6) == 2) ++i;
    return i;
}

// The reverse step: from the end of "a…" (4 bytes) it passes bytes 3 and 2 and answers 1, where
// the ellipsis starts.
size_t previousBoundary(std::string_view s, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) >> 6) == 2) --i;
    return i;
}

// Measures and draws the pieces of a line with the same segments and fonts, so the pen in drawLine
// advances by what width() counted for alignment and truncation. Canvas, text and style are held
// by reference and must outlive the object.
class Layout {
public:
    Layout(Canvas& canvas, const std::string& text, std::vector<ByteRun> runs, const TextStyle& style, double fontScale)
        : canvas_(canvas), text_(text), runs_(std::move(runs)), style_(style), fontScale_(fontScale) {}

    const TextAttributes* attributesAt(size_t byte) const {
        for (const ByteRun& r : runs_)
            if (byte >= r.begin && byte < r.end) return r.attributes;
        // A byte that no run covers, such as the end of the text, takes the last run's attributes;
        // without runs the null makes the callers fall back to the style.
        return runs_.empty() ? nullptr : runs_.back().attributes;
    }
    Font fontAt(size_t byte) const {
        const TextAttributes* a = attributesAt(byte);
        Font f = a && a->font ? *a->font : style_.font;
        // The scale applies to a run's own font too, so shrinking to fit keeps the proportions
        // between runs.
        return f.withSize(f.pointSize * fontScale_);
    }
    Color colorAt(size_t byte) const {
        const TextAttributes* a = attributesAt(byte);
        return a && a->color ? *a->color : style_.color;
    }

    // Segments of one attribute run each, for the bytes [b, e).
    template <class Fn>
    void forEachSegment(size_t b, size_t e, Fn fn) const {
        // With runs [0, 4) and [4, 9), the bytes [2, 7) come out as [2, 4) and [4, 7). Where no
        // run covers b, the rest up to e is one segment.
        while (b < e) {
            size_t segEnd = e;
            for (const ByteRun& r : runs_)
                if (b >= r.begin && b < r.end) {
                    segEnd = std::min(e, r.end);
                    break;
                }
            fn(b, segEnd);
            b = segEnd;
        }
    }

    // The width of one segment (one attribute run): an attachment run advances by its pictures.
    double segmentWidth(size_t b, size_t e) const {
        const TextAttributes* a = attributesAt(b);
        const std::string_view seg = std::string_view(text_).substr(b, e - b);
        // Only the placeholder characters count in an attachment run: two of them with bounds 16
        // wide at scale 0.5 give 16.
        if (a && a->attachment) return double(attachmentCount(seg)) * a->attachment->bounds.width() * fontScale_;
        return TextMeasurer::shared().widthOfString(seg, fontAt(b));
    }
    static size_t attachmentCount(std::string_view seg) {
        size_t n = 0;
        for (size_t at = seg.find(kTextAttachmentCharacter); at != std::string_view::npos;
             at = seg.find(kTextAttachmentCharacter, at + 3))
            ++n;
        return n;
    }

    double pieceWidth(const Piece& p) const {
        TextMeasurer& m = TextMeasurer::shared();
        if (p.ellipsis) return m.widthOfString(kEllipsis, fontAt(p.attributesAt));
        double w = 0;
        forEachSegment(p.begin, p.end, [&](size_t b, size_t e) { w += segmentWidth(b, e); });
        return w;
    }
    double width(const std::vector<Piece>& pieces) const {
        double w = 0;
        for (const Piece& p : pieces) w += pieceWidth(p);
        return w;
    }

    // The bytes [b, e) cut to fit `maxWidth` with an ellipsis at the tail, head or middle.
    std::vector<Piece> truncate(size_t b, size_t e, double maxWidth) const {
        const std::string_view s(text_);
        // The small tolerance keeps rounding in the summed widths from cutting text that exactly
        // fills the width.
        auto fits = [&](const std::vector<Piece>& pieces) { return width(pieces) <= maxWidth + 1e-6; };
        const LineBreakMode mode = style_.lineBreak;
        if (mode == LineBreakMode::TruncateHead) {
            size_t start = b;
            // Drops one character at a time from the front until the ellipsis and the rest fit. If
            // no character fits, the ellipsis is returned alone, even when it is wider than
            // maxWidth.
            while (start < e) {
                std::vector<Piece> p{{0, 0, start, true}, {start, e, start}};
                if (fits(p)) return p;
                start = nextBoundary(s, start);
            }
            return {{0, 0, b, true}};
        }
        if (mode == LineBreakMode::TruncateMiddle) {
            size_t left = b + (e - b) / 2, right = left;
            // The middle byte can fall inside a character; going forward and back again lands on
            // that character's start. In the 5 bytes of "a…b" the middle 2 becomes 1.
            left = previousBoundary(s, nextBoundary(s, left));
            right = left;
            while (true) {
                std::vector<Piece> p{{b, left, b}, {0, 0, left > b ? previousBoundary(s, left) : b, true}, {right, e, right}};
                // The second test ends the loop once both sides are used up, leaving the ellipsis
                // alone whether or not it fits.
                if (fits(p) || (left <= b && right >= e)) return p;
                // Drop a character from the longer side.
                if (left - b >= e - right && left > b) left = previousBoundary(s, left);
                else if (right < e) right = nextBoundary(s, right);
                else left = previousBoundary(s, left);
            }
        }
        // Tail: the longest prefix that fits with the ellipsis (a binary search over boundaries).
        std::vector<size_t> cuts;
        // cuts[k] is the end of a prefix of k characters, so the search below cannot split a
        // character.
        for (size_t i = b; i < e; i = nextBoundary(s, i)) cuts.push_back(i);
        cuts.push_back(e);
        size_t lo = 0, hi = cuts.size() - 1;
        while (lo < hi) {
            // Rounding up is needed because lo moves to mid: with lo 2 and hi 3, rounding down
            // would give 2 again and never finish. If nothing fits, lo stays 0 and only the
            // ellipsis remains.
            const size_t mid = (lo + hi + 1) / 2;
            std::vector<Piece> p{{b, cuts[mid], b}, {0, 0, cuts[mid] > b ? previousBoundary(s, cuts[mid]) : b, true}};
            if (fits(p)) lo = mid;
            else hi = mid - 1;
        }
        // Trailing spaces before the ellipsis go.
        size_t end = cuts[lo];
        while (end > b && s[end - 1] == ' ') --end;
        // The ellipsis takes font and colour from the last character kept, or from the first byte
        // when none is.
        return {{b, end, b}, {0, 0, end > b ? previousBoundary(s, end) : b, true}};
    }

    // x is the pen and y the line's top; the baseline lies at y + baseAscender for every piece.
    // The caller passes the base font's ascender, so a run in a larger font rises above y instead
    // of making the line taller.
    void drawLine(const std::vector<Piece>& pieces, double x, double y, double lineHeight, double baseAscender) {
        TextMeasurer& m = TextMeasurer::shared();
        for (const Piece& p : pieces) {
            if (p.ellipsis) {
                const Font f = fontAt(p.attributesAt);
                drawSegment(kEllipsis, x, y, f, colorAt(p.attributesAt), attributesAt(p.attributesAt), lineHeight,
                            baseAscender);
                x += m.widthOfString(kEllipsis, f);
                continue;
            }
            forEachSegment(p.begin, p.end, [&](size_t b, size_t e) {
                const std::string_view seg = std::string_view(text_).substr(b, e - b);
                const TextAttributes* a = attributesAt(b);
                if (a && a->attachment) {
                    x = drawAttachments(*a->attachment, attachmentCount(seg), x, y, baseAscender);
                    return;
                }
                const Font f = fontAt(b);
                drawSegment(seg, x, y, f, colorAt(b), a, lineHeight, baseAscender);
                x += m.widthOfString(seg, f);
            });
        }
    }

private:
    // `count` inline pictures from x on the line's baseline; answers the pen after them.
    double drawAttachments(const TextAttachment& attachment, size_t count, double x, double y, double baseAscender) {
        // A positive bounds.y raises the picture above the baseline. With scale 1, y 10, ascender
        // 12, bounds.y -3 and height 16, the top is 10 + 12 + 3 - 16 = 9 and the bottom 25, 3
        // below the baseline at 22.
        const Rect& b = attachment.bounds;
        const double w = b.width() * fontScale_, h = b.height() * fontScale_;
        for (size_t i = 0; i < count; ++i) {
            // A picture that cannot be drawn still moves the pen, as segmentWidth has counted its
            // width.
            if (attachment.image && w > 0 && h > 0)
                canvas_.drawImage(*attachment.image, Rect(x + b.x() * fontScale_, y + baseAscender - b.y() * fontScale_ - h, w, h));
            x += w;
        }
        return x;
    }

    void drawSegment(std::string_view seg, double x, double y, const Font& f, Color color, const TextAttributes* a,
                     double lineHeight, double baseAscender) {
        TextMeasurer& m = TextMeasurer::shared();
        const FontMetrics fm = m.metrics(f);
        const double w = m.widthOfString(seg, f);
        // The background covers the full line height, not the run's own, and goes down before the
        // glyphs.
        if (a && a->backgroundColor) canvas_.fillRect(Rect(x, y, w, lineHeight), *a->backgroundColor);
        // Baselines line up across fonts of one line; the line's picture starts on a whole device
        // pixel (as the platform puts glyphs on the pixel grid), so it is copied, not resampled.
        Point origin{x, y + baseAscender - fm.ascender};
        const AffineTransform& t = canvas_.transform();
        // Rounding holds only for an upright, unflipped transform; under rotation or skew the
        // exact origin is used.
        if (t.b == 0 && t.c == 0 && t.a > 0 && t.d > 0) {
            // Rounds in device space, translation included, then maps back: at scale 2 without
            // translation, 10.3 becomes 20.6, then 21, then 10.5.
            origin = {(std::round(t.a * origin.x + t.tx) - t.tx) / t.a, (std::round(t.d * origin.y + t.ty) - t.ty) / t.d};
        }
        canvas_.drawText(seg, origin, f, color);
        if (a && a->underline) {
            // The underline is 1 thick up to 16 points and 2 at 32, and starts one thickness below
            // the baseline.
            const double thickness = std::max(1.0, f.pointSize / 16);
            canvas_.fillRect(Rect(x, y + baseAscender + thickness, w, thickness), color);
        }
    }

    Canvas& canvas_;
    const std::string& text_;
    std::vector<ByteRun> runs_;
    const TextStyle& style_;
    double fontScale_;
};

void drawLaidOut(Canvas& canvas, const std::string& s, std::vector<ByteRun> runs, const Rect& rect, const TextStyle& style) {
    if (s.empty() || rect.width() <= 0 || rect.height() <= 0) return;
    TextMeasurer& m = TextMeasurer::shared();
    Font base = style.font;
    // This check must come before the shrink step, which divides by the point size.
    if (base.pointSize <= 0 || !std::isfinite(base.pointSize)) {
        warnOnce("font-size", "a font with no usable size: text not drawn");
        return;
    }
    if (!FontTable::shared().isKnown(base.name))
        warnOnce("font:" + base.name, "unknown font " + base.name + ": drawn with the regular face");
    double fontScale = 1;
    // Shrinking is for single lines only. A 20-point base fitted to 15 gives a scale of 0.75, so a
    // 12-point run is drawn at 9. The fit is measured in the base font, so runs in wider fonts can
    // still overflow and reach the truncation below.
    if (style.numberOfLines == 1 && style.minimumScale < 1 && style.minimumScale > 0) {
        const double fitted = m.fittingPointSize(s, base, rect.width(), style.minimumScale);
        fontScale = fitted / base.pointSize;
        base = base.withSize(fitted);
    }
    Layout layout(canvas, s, std::move(runs), style, fontScale);
    const FontMetrics metrics = m.metrics(base);
    const double lineHeight = metrics.lineHeight > 0 ? metrics.lineHeight : base.pointSize * 1.2;
    const bool truncates = style.lineBreak == LineBreakMode::TruncateTail || style.lineBreak == LineBreakMode::TruncateHead ||
                           style.lineBreak == LineBreakMode::TruncateMiddle;

    std::vector<std::vector<Piece>> lines;
    if (style.numberOfLines == 1) {
        // One line: the text up to its first break.
        size_t end = s.find('\n');
        const bool more = end != std::string::npos;
        if (!more) end = s.size();
        // Trailing spaces hang outside the line, as the kit measures it (TextMeasurer::lines): a
        // label sized to its text is not cut for them, nor is its text moved off centre.
        while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
        std::vector<Piece> line{{0, end, 0}};
        // Text hidden after a line break also calls for the ellipsis: "ab\ncd" shows as "ab…" even
        // where "ab" fits.
        if (truncates && (more || layout.width(line) > rect.width() + 1e-6)) line = layout.truncate(0, end, rect.width());
        lines.push_back(std::move(line));
    } else {
        // Wrapped with the base font (runs in other fonts are measured when drawn).
        std::vector<TextLine> wrapped = m.lines(s, base, rect.width(), 0);
        size_t shown = wrapped.size();
        if (style.numberOfLines > 1) shown = std::min(shown, size_t(style.numberOfLines));
        // As many lines as the height holds, at least one.
        const size_t fitting = std::max<size_t>(1, size_t(std::floor(rect.height() / lineHeight + 1e-6)));
        // Only an unlimited line count is cut to the height: 50 high with lines of 20 shows 2. A
        // fixed count above 1 keeps its lines, and the clip cuts what sticks out.
        if (style.numberOfLines == 0) shown = std::min(shown, fitting);
        for (size_t i = 0; i < shown; ++i) {
            const TextLine& tl = wrapped[i];
            if (i + 1 == shown && shown < wrapped.size() && truncates) {
                // The last line shown takes the rest of the text, cut with the ellipsis.
                size_t end = s.find('\n', tl.byteOffset);
                // The search stops at the next newline, so a later paragraph is not pulled into
                // this line; without one, the line takes everything to the end.
                if (end == std::string::npos || end < tl.byteOffset + tl.byteLength) end = s.size();
                size_t b = tl.byteOffset;
                lines.push_back(layout.truncate(b, end, rect.width()));
            } else {
                lines.push_back({{tl.byteOffset, tl.byteOffset + tl.byteLength, tl.byteOffset}});
            }
        }
    }
    const double total = lineHeight * double(lines.size());
    // Lines taller than the rectangle give a negative offset, so they overflow equally above and
    // below: height 30 and total 40 start 5 above the top.
    double y = style.centredVertically ? rect.y() + (rect.height() - total) / 2 : rect.y();
    canvas.save();
    canvas.clipToRect(rect);
    for (const auto& line : lines) {
        const double w = layout.width(line);
        double x = rect.x();
        // A line wider than the rectangle, possible when the mode does not truncate, starts left
        // of it and loses both ends to the clip.
        if (style.alignment == TextAlignment::Center) x += (rect.width() - w) / 2;
        if (style.alignment == TextAlignment::Right) x += rect.width() - w;
        layout.drawLine(line, x, y, lineHeight, metrics.ascender);
        y += lineHeight;
    }
    canvas.restore();
}

}  // namespace

void drawAttributedText(Canvas& canvas, const AttributedString& text, const Rect& rect, const TextStyle& style) {
    std::string s = validUtf8(text.string());
    std::vector<ByteRun> runs;
    // Run ranges count UTF-16 units and are turned into byte offsets: after "é", index 1 is byte
    // 2. If the text had to be repaired, those indexes may no longer match, so the runs are
    // dropped and the style applies throughout.
    if (s == text.string()) {
        for (const auto& run : text.runs())
            runs.push_back({byteOffsetOfUtf16Index(s, run.range.location), byteOffsetOfUtf16Index(s, run.range.end()),
                            &run.attributes});
    }
    drawLaidOut(canvas, s, std::move(runs), rect, style);
}

// With no runs, font and colour come from the style alone.
void drawPlainText(Canvas& canvas, std::string_view text, const Rect& rect, const TextStyle& style) {
    drawLaidOut(canvas, validUtf8(text), {}, rect, style);
}

}  // namespace rh::render_detail

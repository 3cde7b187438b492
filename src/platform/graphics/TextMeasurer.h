// TextMeasurer: text measures over FreeType with the fonts of `FontTable` (one line's width, line
// height and metrics, word-wrapped lines at a width, bounding sizes), and the glyph rasteriser the
// canvas draws text with. Measures are in points: a font of size s measures as s pixels per em.
// Strings are UTF-8; "\n" breaks a line. Thread-safe (one lock around FreeType).
//
// Widths and wrapped lines are kept per (text, font name, point size, width, line limit), so a
// text measured again (a row sized and then shown, a list laid out again, a word met twice) costs a
// look-up. The cache is bounded (entries and bytes; texts longer than 4 KB are not kept) and
// emptied whenever the font table changes or a fixed advance is set, so a kept measure is always
// the one a fresh measure would give.
//
// Tests may set a fixed advance: every character then advances that many points whatever the font,
// while the line metrics stay the font's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Font.h"

namespace rh {

struct FontMetrics {
    double ascender = 0;    // above the baseline, positive
    double descender = 0;   // below the baseline, positive
    double lineHeight = 0;  // baseline to baseline
};

struct TextLine {
    size_t byteOffset = 0;  // into the measured string
    size_t byteLength = 0;  // without the trailing break or spaces
    double width = 0;
    bool operator==(const TextLine&) const = default;
};

enum class TextAlignment { Left, Center, Right };

// Coverage (0..255) of a rasterised line of text; `baseline` is the row of the baseline.
struct GlyphRun {
    int width = 0;
    int height = 0;
    double baseline = 0;
    std::vector<uint8_t> coverage;
};

class TextMeasurer {
public:
    static TextMeasurer& shared();
    ~TextMeasurer();

    FontMetrics metrics(const Font& font);
    // Width of one line (line breaks count as nothing).
    double widthOfString(std::string_view text, const Font& font);
    // One line: (width, line height).
    Size sizeOfString(std::string_view text, const Font& font);
    // Lines wrapped at word boundaries within `maxWidth` (a word wider than the line breaks between
    // characters); `maxLines` 0 means no limit. Empty text gives no lines.
    std::vector<TextLine> lines(std::string_view text, const Font& font, double maxWidth, int maxLines = 0);
    // The size the wrapped text takes: widest line by number of lines x line height.
    Size boundingSize(std::string_view text, const Font& font, double maxWidth, int maxLines = 0);
    // The largest size in [font.size x minimumScale, font.size] at which `text` fits `width` on one
    // line (the label's shrink to fit), to 1/100 point.
    double fittingPointSize(std::string_view text, const Font& font, double width, double minimumScale);

    // One line rasterised at `pixelsPerPoint`.
    GlyphRun rasterize(std::string_view text, const Font& font, double pixelsPerPoint);

    void setFixedAdvanceForTesting(std::optional<double> pointsPerCharacter);
    // Forgets the rendered glyphs kept for rasterize (the next runs load theirs from the fonts).
    void forgetGlyphsForTesting();

    // Whether measures are kept (on by default): widths, wrapped lines and the advances of
    // single-byte characters per face. Off, every call measures afresh from FreeType and the cache
    // is emptied: what a measure costs without it.
    void setCachingEnabled(bool enabled);
    bool isCachingEnabled();
    // Empties the cache, kept advances included (the next measure of every text is fresh).
    void purgeCache();
    // Measures kept now (widths and wrapped lines together).
    size_t cachedMeasureCount();
    // The most measures kept at once.
    static size_t cachedMeasureLimit();

    struct Impl;

private:
    TextMeasurer();
    // A fresh wrap (lock held).
    std::vector<TextLine> measureLines(std::string_view text, const Font& font, double maxWidth, int maxLines);
    // The size of a text of single-byte characters that fits on one line within `maxWidth`, summed
    // straight from the kept advances (cheaper than a look-up of a kept wrap); nullopt for any other
    // text (lock held, caching on).
    std::optional<Size> oneLineSize(std::string_view text, const Font& font, double maxWidth);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh

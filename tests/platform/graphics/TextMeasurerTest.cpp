#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/TextMeasurer.h"

using namespace rh;

namespace {

struct FixedAdvance {
    explicit FixedAdvance(double a) { TextMeasurer::shared().setFixedAdvanceForTesting(a); }
    ~FixedAdvance() { TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt); }
};

std::vector<std::string> lineTexts(std::string_view text, double width, int maxLines = 0) {
    std::vector<std::string> out;
    for (auto& l : TextMeasurer::shared().lines(text, Font::appFont(FontWeight::Medium, 10), width, maxLines))
        out.emplace_back(text.substr(l.byteOffset, l.byteLength));
    return out;
}

// Columns of `canvas` that hold any ink.
std::pair<int, int> inkColumns(const Canvas& canvas) {
    int first = -1, last = -1;
    for (int x = 0; x < canvas.bitmap().width(); ++x)
        for (int y = 0; y < canvas.bitmap().height(); ++y)
            if (canvas.bitmap().pixel(x, y).a > 64) {
                if (first < 0) first = x;
                last = x;
            }
    return {first, last};
}

}  // namespace

TEST(FontTableTest, AppFamilyMapsOntoDejaVu) {
    auto& table = FontTable::shared();
    EXPECT_NE(table.fileForName("AvenirNext-DemiBold").find("DejaVuSans-Bold"), std::string::npos);
    EXPECT_NE(table.fileForName("AvenirNext-Medium").find("DejaVuSans.ttf"), std::string::npos);
    EXPECT_NE(table.fileForName("AvenirNext-UltraLight").find("ExtraLight"), std::string::npos);
    EXPECT_FALSE(table.isKnown("NoSuchFont"));
    EXPECT_EQ(table.fileForName("NoSuchFont"), table.fileForName("AvenirNext-Regular"));
    table.registerFont("Icons", table.fileForName("AvenirNext-Bold"));
    EXPECT_TRUE(table.isKnown("Icons"));
    table.resetForTesting();
    EXPECT_FALSE(table.isKnown("Icons"));
}

// Measures follow the font table: a name registered, replaced or reset after it was measured
// measures with its new file at once.
TEST(TextMeasurerTest, MeasuresFollowTheFontTableAfterTheyWereTaken) {
    auto& table = FontTable::shared();
    auto& m = TextMeasurer::shared();
    const Font probe{"MeasureProbe", 20};
    const std::string text = "Wide Bold Words";
    const double regular = m.widthOfString(text, Font::appFont(FontWeight::Regular, 20));
    const double bold = m.widthOfString(text, Font::appFont(FontWeight::Bold, 20));
    ASSERT_GT(bold, regular);
    EXPECT_EQ(m.widthOfString(text, probe), regular);  // unknown: the regular face
    table.registerFont("MeasureProbe", table.fileForName("AvenirNext-Bold"));
    EXPECT_EQ(m.widthOfString(text, probe), bold);
    EXPECT_EQ(m.boundingSize(text, probe, 1000).width, bold);
    table.registerFont("MeasureProbe", table.fileForName("AvenirNext-Regular"));
    EXPECT_EQ(m.widthOfString(text, probe), regular);
    table.registerFont("MeasureProbe", table.fileForName("AvenirNext-Bold"));
    EXPECT_EQ(m.widthOfString(text, probe), bold);
    table.resetForTesting();
    EXPECT_EQ(m.widthOfString(text, probe), regular);
}

TEST(TextMeasurerTest, WidthsScaleWithSizeAndWeight) {
    auto& m = TextMeasurer::shared();
    double w13 = m.widthOfString("@handle made with", Font::appFont(FontWeight::Medium, 13));
    double w26 = m.widthOfString("@handle made with", Font::appFont(FontWeight::Medium, 26));
    EXPECT_GT(w13, 50);
    EXPECT_NEAR(w26, 2 * w13, 1e-9);
    EXPECT_GT(m.widthOfString("@handle made with", Font::appFont(FontWeight::DemiBold, 13)), w13);
    EXPECT_EQ(m.widthOfString("", Font::appFont(FontWeight::Medium, 13)), 0);
    FontMetrics fm = m.metrics(Font::appFont(FontWeight::Regular, 20));
    EXPECT_GT(fm.ascender, 10);
    EXPECT_GT(fm.descender, 2);
    EXPECT_GE(fm.lineHeight, fm.ascender + fm.descender);
    EXPECT_EQ(m.sizeOfString("x", Font::appFont(FontWeight::Regular, 20)).height, fm.lineHeight);
}

TEST(TextMeasurerTest, LinesWrapAtWordsAndBreakLongWords) {
    FixedAdvance fixed(10);
    struct Case {
        const char* text;
        double width;
        int maxLines;
        std::vector<std::string> lines;
    } cases[] = {
        {"aaa bbb ccc", 75, 0, {"aaa bbb", "ccc"}},
        {"aaa bbb ccc", 200, 0, {"aaa bbb ccc"}},
        {"aaaaaaaaaa", 40, 0, {"aaaa", "aaaa", "aa"}},
        {"one\ntwo", 200, 0, {"one", "two"}},
        {"aaa bbb ccc ddd", 35, 2, {"aaa", "bbb"}},
        {"", 100, 0, {}},
        {"é中😀", 20, 0, {"é中", "😀"}},
    };
    for (auto& c : cases) EXPECT_EQ(lineTexts(c.text, c.width, c.maxLines), c.lines) << c.text;
    auto size = TextMeasurer::shared().boundingSize("aaa bbb ccc", Font::appFont(FontWeight::Medium, 10), 75);
    EXPECT_EQ(size.width, 70);
    EXPECT_EQ(size.height, 2 * TextMeasurer::shared().metrics(Font::appFont(FontWeight::Medium, 10)).lineHeight);
}

TEST(TextMeasurerTest, ShrinkToFitStopsAtTheMinimumScale) {
    auto& m = TextMeasurer::shared();
    Font font = Font::appFont(FontWeight::DemiBold, 52);
    double full = m.widthOfString("@someone", font);
    EXPECT_EQ(m.fittingPointSize("@someone", font, full + 1, 0.2), 52);
    double half = m.fittingPointSize("@someone", font, full / 2, 0.2);
    EXPECT_NEAR(half, 26, 0.02);
    EXPECT_LE(m.widthOfString("@someone", font.withSize(half)), full / 2 + 1e-6);
    EXPECT_EQ(m.fittingPointSize("@someone", font, full / 100, 0.2), 52 * 0.2);
}

TEST(TextMeasurerTest, CanvasDrawsAlignedTextInsideItsRect) {
    Font font = Font::appFont(FontWeight::DemiBold, 20);
    Canvas left(Size{200, 40});
    left.drawTextInRect("Hi", Rect(0, 0, 200, 40), font, Color::white(), TextAlignment::Left);
    Canvas right(Size{200, 40});
    right.drawTextInRect("Hi", Rect(0, 0, 200, 40), font, Color::white(), TextAlignment::Right);
    auto [l0, l1] = inkColumns(left);
    auto [r0, r1] = inkColumns(right);
    ASSERT_GE(l0, 0);
    ASSERT_GE(r0, 0);
    EXPECT_LT(l1, 40);
    EXPECT_GT(r0, 160);
    EXPECT_NEAR(l1 - l0, r1 - r0, 1);

    Canvas shrunk(Size{40, 40});
    double used = shrunk.drawTextInRect("a long handle here", Rect(0, 0, 40, 40), font, Color::white(),
                                        TextAlignment::Right, 1, 0.2);
    EXPECT_LT(used, 20);
    EXPECT_GE(used, 4);
    EXPECT_GE(inkColumns(shrunk).first, 0);
}

namespace {

// Turns the measurer's cache off for a scope (and back on after).
struct UncachedMeasures {
    UncachedMeasures() { TextMeasurer::shared().setCachingEnabled(false); }
    ~UncachedMeasures() { TextMeasurer::shared().setCachingEnabled(true); }
};

struct MeasureCase {
    const char* text;
    Font font;
    double width;
    int maxLines;
};

const std::vector<MeasureCase>& measureCases() {
    static const std::vector<MeasureCase> cases = {
        {"love this", Font::appFont(FontWeight::Regular, 14), 255, 0},
        {"love this", Font::appFont(FontWeight::Bold, 14), 255, 0},
        {"love this", Font::appFont(FontWeight::Regular, 15), 255, 0},
        {"so good, the second half especially, where the beat drops", Font::appFont(FontWeight::Regular, 14), 200, 0},
        {"so good, the second half especially, where the beat drops", Font::appFont(FontWeight::Regular, 14), 120, 0},
        {"so good, the second half especially, where the beat drops", Font::appFont(FontWeight::Regular, 14), 120, 2},
        {"supercalifragilisticexpialidociousness", Font::appFont(FontWeight::DemiBold, 15), 90, 0},
        {"two\nlines", Font::systemFont(12), 300, 0},
        {"中文的标题 and 🔥🔥 fire", Font{"STHeitiSC-Medium", 13}, 80, 0},
        {"中文的标题 and 🔥🔥 fire", Font::appFont(FontWeight::Medium, 13), 80, 0},
    };
    return cases;
}

struct Measured {
    std::vector<std::string> lines;
    std::vector<double> lineWidths;
    double width = 0;
    Size bounding;
    bool operator==(const Measured&) const = default;
};

Measured measure(const MeasureCase& c) {
    auto& m = TextMeasurer::shared();
    Measured out;
    const std::string_view text = c.text;
    for (const TextLine& l : m.lines(text, c.font, c.width, c.maxLines)) {
        out.lines.emplace_back(text.substr(l.byteOffset, l.byteLength));
        out.lineWidths.push_back(l.width);
    }
    out.width = m.widthOfString(text, c.font);
    out.bounding = m.boundingSize(text, c.font, c.width, c.maxLines);
    return out;
}

}  // namespace

// A kept measure is the one a fresh measure gives, for every font, size, width and line limit;
// and measures asked with another font, size, width or limit are never answered from another's.
TEST(TextMeasurerTest, KeptMeasuresAreTheFreshOnes) {
    std::vector<Measured> fresh;
    {
        UncachedMeasures uncached;
        for (const auto& c : measureCases()) fresh.push_back(measure(c));
        EXPECT_EQ(TextMeasurer::shared().cachedMeasureCount(), 0u);
    }
    ASSERT_TRUE(TextMeasurer::shared().isCachingEnabled());
    TextMeasurer::shared().purgeCache();
    for (int pass = 0; pass < 2; ++pass) {  // the first pass fills the cache, the second reads it
        for (size_t i = 0; i < measureCases().size(); ++i)
            EXPECT_EQ(measure(measureCases()[i]), fresh[i]) << "pass " << pass << ": " << measureCases()[i].text;
    }
    EXPECT_GT(TextMeasurer::shared().cachedMeasureCount(), 0u);
    // Every case differs from its neighbour in one thing, and measures differently.
    for (size_t i = 1; i < 7; ++i) EXPECT_NE(fresh[i], fresh[i - 1]) << measureCases()[i].text;
}

// What changes measures empties the cache: a fixed advance set or taken away, a font registered.
TEST(TextMeasurerTest, KeptMeasuresFollowTheFixedAdvanceAndTheFontTable) {
    auto& m = TextMeasurer::shared();
    const Font font = Font::appFont(FontWeight::Regular, 20);
    const std::string text = "aaa bbb ccc";
    const double natural = m.widthOfString(text, font);
    const auto naturalLines = m.lines(text, font, 75).size();
    {
        FixedAdvance fixed(10);
        EXPECT_EQ(m.widthOfString(text, font), 110);
        EXPECT_EQ(m.lines(text, font, 75).size(), 2u);
    }
    EXPECT_EQ(m.widthOfString(text, font), natural);
    EXPECT_EQ(m.lines(text, font, 75).size(), naturalLines);

    auto& table = FontTable::shared();
    const Font probe{"CacheProbe", 20};
    const double regular = m.widthOfString(text, probe);
    const size_t regularLines = m.lines(text, probe, 105).size();
    table.registerFont("CacheProbe", table.fileForName("AvenirNext-Bold"));
    EXPECT_GT(m.widthOfString(text, probe), regular);
    EXPECT_EQ(m.lines(text, probe, 105), m.lines(text, Font::appFont(FontWeight::Bold, 20), 105));
    table.resetForTesting();
    EXPECT_EQ(m.widthOfString(text, probe), regular);
    EXPECT_EQ(m.lines(text, probe, 105).size(), regularLines);
}

// The cache stays within its bound however many texts go by, keeps no very long text, and still
// answers what was measured last.
TEST(TextMeasurerTest, TheCacheStaysWithinItsBound) {
    auto& m = TextMeasurer::shared();
    m.purgeCache();
    const Font font = Font::appFont(FontWeight::Regular, 14);
    const size_t many = 3 * TextMeasurer::cachedMeasureLimit();
    for (size_t i = 0; i < many; ++i) {
        const std::string text = "person number " + std::to_string(i);
        (void)m.boundingSize(text, font, 200);
        (void)m.widthOfString(text, font);
        ASSERT_LE(m.cachedMeasureCount(), TextMeasurer::cachedMeasureLimit()) << i;
    }
    const std::string last = "person number " + std::to_string(many - 1);
    const size_t kept = m.cachedMeasureCount();
    (void)m.widthOfString(last, font);
    EXPECT_EQ(m.cachedMeasureCount(), kept) << "the last text is still kept";

    m.purgeCache();
    const std::string longText(5000, 'w');
    const double wide = m.widthOfString(longText, font);
    EXPECT_EQ(m.lines(longText, font, 100).size(), m.lines(longText, font, 100).size());
    EXPECT_EQ(m.cachedMeasureCount(), 0u) << "a text over 4 KB is measured, not kept";
    {
        UncachedMeasures uncached;
        EXPECT_EQ(m.widthOfString(longText, font), wide);
    }
}

// Rendered glyphs are kept and drawn again: a run from kept glyphs is the run loaded from the
// fonts, whatever was drawn between (other sizes of the same faces, the fallback face's glyphs at
// another size), and after the kept glyphs were emptied for growing past their bound.
TEST(TextMeasurerTest, RunsFromKeptGlyphsAreTheRunsLoadedFromTheFonts) {
    struct Case {
        const char* text;
        Font font;
        double scale;
    };
    const Case cases[] = {
        {"Klippet number 5", Font::appFont(FontWeight::DemiBold, 16), 2},
        {"Klippet number 5", Font::appFont(FontWeight::DemiBold, 16), 3},
        {"a song, a place and a caption", Font::appFont(FontWeight::Regular, 13), 2},
        {"mixed \xe4\xb8\xad\xe6\x96\x87 text \xe2\x9d\xa4", Font::appFont(FontWeight::Medium, 14), 2},
        {"mixed \xe4\xb8\xad\xe6\x96\x87 text \xe2\x9d\xa4", Font::appFont(FontWeight::Medium, 21), 2},
        // Glyphs of the fallback face alone, at two sizes.
        {"\xe4\xb8\xad\xe6\x96\x87", Font::appFont(FontWeight::Medium, 14), 2},
        {"\xe4\xb8\xad\xe6\x96\x87", Font::appFont(FontWeight::Medium, 28), 2},
    };
    TextMeasurer& measurer = TextMeasurer::shared();
    std::vector<GlyphRun> loaded;
    for (const Case& c : cases) {
        measurer.forgetGlyphsForTesting();
        loaded.push_back(measurer.rasterize(c.text, c.font, c.scale));
        EXPECT_GT(std::count_if(loaded.back().coverage.begin(), loaded.back().coverage.end(), [](uint8_t v) { return v > 0; }),
                  0)
            << c.text;
    }
    const auto same = [](const GlyphRun& a, const GlyphRun& b) {
        return a.width == b.width && a.height == b.height && a.baseline == b.baseline && a.coverage == b.coverage;
    };
    // Warm, in another order (each case after the others drew their sizes of the same faces).
    measurer.forgetGlyphsForTesting();
    for (size_t round = 0; round < 2; ++round)
        for (size_t i = std::size(cases); i-- > 0;)
            EXPECT_TRUE(same(measurer.rasterize(cases[i].text, cases[i].font, cases[i].scale), loaded[i]))
                << cases[i].text << " at " << cases[i].scale << ", round " << round;
    // Enough sizes to pass the bound, then the cases again.
    for (int size = 6; size < 140; ++size)
        measurer.rasterize("abcdefghijklmnopqrstuvwxyz0123456789", Font::appFont(FontWeight::Regular, size), 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(same(measurer.rasterize(cases[i].text, cases[i].font, cases[i].scale), loaded[i])) << cases[i].text;
}

namespace {

// A font file opened with FreeType alone: the advances the measurer must agree with.
class PlainFace {
public:
    explicit PlainFace(const std::string& path) {
        if (FT_Init_FreeType(&library_) == 0) FT_New_Face(library_, path.c_str(), 0, &face_);
    }
    ~PlainFace() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    PlainFace(const PlainFace&) = delete;
    PlainFace& operator=(const PlainFace&) = delete;
    bool ok() const { return face_ != nullptr; }
    // The width of single-byte text at `size` points, advances summed from the left.
    double width(std::string_view text, double size) const {
        double w = 0;
        for (char c : text) {
            FT_Fixed adv = 0;
            if (c == '\n' || FT_Get_Advance(face_, FT_Get_Char_Index(face_, FT_ULong(c)), FT_LOAD_NO_SCALE, &adv) != 0) continue;
            w += double(adv) * size / face_->units_per_EM;
        }
        return w;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

}  // namespace

// Single-byte characters are measured from advances kept per face: every one of them, in every
// weight and size, measures what FreeType gives for its face, whichever face was measured between,
// kept or (caching off) read afresh; and a fixed advance still wins over them.
TEST(TextMeasurerTest, SingleByteTextMeasuresTheFacesOwnAdvances) {
    auto& m = TextMeasurer::shared();
    std::string every;
    for (int c = 1; c < 0x80; ++c) every += char(c);
    const std::string words[] = {"Person 1234", "@person_1234", "0 hearts", "W\ti", every};
    // Each round starts empty; within one, every text is measured once per font (no kept width
    // answers it), from the advances its face kept for the texts before. The second round meets
    // the faces again in turns; the third measures without the cache.
    for (int round = 0; round < 3; ++round) {
        m.purgeCache();
        std::optional<UncachedMeasures> uncached;
        if (round == 2) uncached.emplace();
        for (FontWeight weight : {FontWeight::Regular, FontWeight::Bold, FontWeight::DemiBold, FontWeight::UltraLight}) {
            for (double size : {11.0, 15.0, 52.0}) {
                const Font font = Font::appFont(weight, size);
                PlainFace plain(FontTable::shared().fileForName(font.name));
                ASSERT_TRUE(plain.ok()) << font.name;
                for (const std::string& text : words)
                    EXPECT_EQ(m.widthOfString(text, font), plain.width(text, size)) << font.name << " " << size << " " << text;
                // A wrap sums the same advances: "Person" and "1234" on lines of their own.
                const auto lines = m.lines("Person 1234", font, plain.width("Person 1", size));
                ASSERT_EQ(lines.size(), 2u) << font.name << " " << size;
                EXPECT_EQ(lines[0].width, plain.width("Person", size));
                EXPECT_EQ(lines[1].width, plain.width("1234", size));
            }
        }
    }
    // A text of single-byte characters and others: the others go through the fallback faces as before.
    const Font font = Font::appFont(FontWeight::Medium, 13);
    const double mixed = m.widthOfString("ab\xe4\xb8\xad", font);
    EXPECT_GT(mixed, m.widthOfString("ab", font));
    EXPECT_EQ(m.widthOfString("ab\xe4\xb8\xad", font), mixed);
    {
        FixedAdvance fixed(7);
        EXPECT_EQ(m.widthOfString("Person 1234", font), 77);
    }
    EXPECT_EQ(m.widthOfString("Person 1234", font), PlainFace(FontTable::shared().fileForName(font.name)).width("Person 1234", 13));
}

// A text that fits on one line is measured straight from the kept advances: its bounding size is
// the size its fresh wrap gives, at the exact width it takes, a hair under (where it wraps) and
// over, with leading, trailing and inner spaces and tabs, in every weight, with a line limit or
// none, and with a fixed advance.
TEST(TextMeasurerTest, AOneLineTextMeasuresWhatItsWrapMeasures) {
    auto& m = TextMeasurer::shared();
    const std::string texts[] = {"Person 1234", "  two leading", "trailing  ", "tab\tinside\t", "   ", "\t", "x",
                                 "@person_1234", "a\x01" "b", std::string(300, 'w')};
    const auto freshSize = [&](std::string_view text, const Font& font, double width, int maxLines) {
        UncachedMeasures uncached;
        const auto lines = m.lines(text, font, width, maxLines);
        double w = 0;
        for (const auto& l : lines) w = std::max(w, l.width);
        return Size{w, double(lines.size()) * m.metrics(font).lineHeight};
    };
    for (int fixed = 0; fixed < 2; ++fixed) {
        std::optional<FixedAdvance> advance;
        if (fixed) advance.emplace(6.5);
        for (FontWeight weight : {FontWeight::Regular, FontWeight::DemiBold, FontWeight::UltraLight}) {
            const Font font = Font::appFont(weight, 15);
            for (const std::string& text : texts) {
                double exact = 0;
                {
                    UncachedMeasures uncached;
                    exact = m.widthOfString(text, font);
                }
                for (double width : {exact, exact - 1e-7, exact - 0.01, exact + 0.01, exact / 2, 1000.0}) {
                    for (int maxLines : {0, 1, 2}) {
                        m.purgeCache();
                        const Size fresh = freshSize(text, font, width, maxLines);
                        EXPECT_EQ(m.boundingSize(text, font, width, maxLines), fresh)
                            << font.name << " '" << text.substr(0, 20) << "' width " << width << " lines " << maxLines
                            << " fixed " << fixed;
                        EXPECT_EQ(m.boundingSize(text, font, width, maxLines), fresh) << "asked again";
                    }
                }
            }
        }
    }
}

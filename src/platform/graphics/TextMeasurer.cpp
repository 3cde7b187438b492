#include "platform/graphics/TextMeasurer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "platform/base/Log.h"
#include "platform/graphics/FontTableGeneration.h"

namespace rh {

namespace text_measurer_detail {

// Decodes one UTF-8 code point at `i` (a malformed byte counts as U+FFFD) and moves past it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    auto b = uint8_t(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return extra == 0 ? b : 0xFFFD;
    }
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto c = uint8_t(s[i + size_t(k)]);
        if ((c >> 6) != 2) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    i += size_t(extra) + 1;
    return cp;
}

bool isBreakSpace(char32_t c) { return c == ' ' || c == '\t'; }

// What a kept measure was asked with. Widths are kept with width 0 and no line limit.
struct MeasureKeyView {
    std::string_view text;
    std::string_view fontName;
    double pointSize = 0;
    double width = 0;
    int maxLines = 0;
};

// The font name and the text in one allocation: the font name, then the text.
struct MeasureKey {
    std::string nameAndText;
    size_t nameLength = 0;
    double pointSize = 0;
    double width = 0;
    int maxLines = 0;
    explicit MeasureKey(const MeasureKeyView& k)
        : nameLength(k.fontName.size()), pointSize(k.pointSize), width(k.width), maxLines(k.maxLines) {
        nameAndText.reserve(k.fontName.size() + k.text.size());
        nameAndText.append(k.fontName).append(k.text);
    }
    MeasureKeyView view() const {
        const std::string_view all = nameAndText;
        return {all.substr(nameLength), all.substr(0, nameLength), pointSize, width, maxLines};
    }
};

struct MeasureKeyHash {
    using is_transparent = void;
    size_t operator()(const MeasureKeyView& k) const {
        size_t h = std::hash<std::string_view>{}(k.text);
        const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string_view>{}(k.fontName));
        mix(std::hash<double>{}(k.pointSize));
        mix(std::hash<double>{}(k.width));
        mix(std::hash<int>{}(k.maxLines));
        return h;
    }
    size_t operator()(const MeasureKey& k) const { return (*this)(k.view()); }
};

struct MeasureKeyEqual {
    using is_transparent = void;
    static bool same(const MeasureKeyView& a, const MeasureKeyView& b) {
        // Sizes and widths compare exactly: a measure at another width is another measure.
        return a.pointSize == b.pointSize && a.width == b.width && a.maxLines == b.maxLines && a.text == b.text &&
               a.fontName == b.fontName;
    }
    bool operator()(const MeasureKey& a, const MeasureKey& b) const { return same(a.view(), b.view()); }
    bool operator()(const MeasureKeyView& a, const MeasureKey& b) const { return same(a, b.view()); }
    bool operator()(const MeasureKey& a, const MeasureKeyView& b) const { return same(a.view(), b); }
};

size_t extraBytes(double) { return 0; }
size_t extraBytes(const std::vector<TextLine>& lines) { return lines.size() * sizeof(TextLine); }

// Measures kept in two generations: new ones go into the current generation; when it is full it
// becomes the previous one (the older previous one is dropped), and a measure found in the
// previous generation moves back into the current one. So at most twice the generation's bound is
// kept, and what was used lately stays.
template <class V>
class MeasureCache {
public:
    static constexpr size_t kEntriesPerGeneration = 2048;
    static constexpr size_t kBytesPerGeneration = 256 * 1024;
    static constexpr size_t kLongestText = 4096;

    const V* find(const MeasureKeyView& key) {
        if (auto it = current_.find(key); it != current_.end()) return &it->second;
        auto old = previous_.find(key);
        if (old == previous_.end()) return nullptr;
        auto node = previous_.extract(old);
        makeRoom();
        currentBytes_ += bytesOf(node.key(), node.mapped());
        return &current_.insert(std::move(node)).position->second;
    }

    void put(const MeasureKeyView& key, V value) {
        if (key.text.size() > kLongestText) return;
        makeRoom();
        MeasureKey stored(key);
        currentBytes_ += bytesOf(stored, value);
        current_.insert_or_assign(std::move(stored), std::move(value));
    }

    void clear() {
        current_.clear();
        previous_.clear();
        currentBytes_ = 0;
    }

    size_t size() const { return current_.size() + previous_.size(); }

private:
    using Map = std::unordered_map<MeasureKey, V, MeasureKeyHash, MeasureKeyEqual>;

    static size_t bytesOf(const MeasureKey& key, const V& value) {
        return sizeof(typename Map::value_type) + key.nameAndText.size() + extraBytes(value);
    }

    void makeRoom() {
        if (current_.size() < kEntriesPerGeneration && currentBytes_ < kBytesPerGeneration) return;
        previous_ = std::move(current_);
        current_ = Map();
        currentBytes_ = 0;
    }

    Map current_;
    Map previous_;
    size_t currentBytes_ = 0;
};

}  // namespace text_measurer_detail

struct TextMeasurer::Impl {
    std::mutex mutex;
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;
    std::optional<double> fixedAdvance;

    // Kept measures (see the header); emptied with the faces when the font table changes.
    bool caching = true;
    text_measurer_detail::MeasureCache<double> widths;
    text_measurer_detail::MeasureCache<std::vector<TextLine>> wrapped;

    void clearMeasures() {
        widths.clear();
        wrapped.clear();
        asciiAdvances.clear();
        lastAsciiFace = nullptr;
        lastAscii = nullptr;
    }

    // Rendered glyphs by face, size and glyph (a face lives as long as the measurer): a text drawn
    // again (a label's new value, a redrawn backing) loads none of its glyphs from FreeType. The
    // coverage is FreeType's own, so runs are the same bytes; emptied when it grows past its bound.
    struct GlyphKey {
        FT_Face face;
        FT_F26Dot6 size;
        FT_UInt glyph;
        bool operator==(const GlyphKey&) const = default;
    };
    struct GlyphKeyHash {
        size_t operator()(const GlyphKey& k) const {
            return std::hash<const void*>{}(k.face) ^ (size_t(k.size) * 0x9e3779b97f4a7c15ull) ^ (size_t(k.glyph) << 7);
        }
    };
    struct Glyph {
        bool loaded = false;
        int left = 0, top = 0;
        unsigned rows = 0, width = 0;
        std::vector<uint8_t> pixels;  // rows x width, no padding
    };
    static constexpr size_t kMostGlyphs = 4096;
    std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> glyphs;

    const Glyph& glyph(FT_Face face, FT_F26Dot6 size, FT_UInt index) {
        const GlyphKey key{face, size, index};
        if (auto it = glyphs.find(key); it != glyphs.end()) return it->second;
        if (glyphs.size() >= kMostGlyphs) glyphs.clear();
        Glyph& g = glyphs[key];
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            g.loaded = true;
            g.left = face->glyph->bitmap_left;
            g.top = face->glyph->bitmap_top;
            g.rows = bm.rows;
            g.width = bm.width;
            g.pixels.resize(size_t(bm.rows) * bm.width);
            for (unsigned r = 0; r < bm.rows; ++r)
                std::copy_n(bm.buffer + ptrdiff_t(r) * bm.pitch, bm.width, g.pixels.data() + size_t(r) * bm.width);
        }
        return g;
    }

    // The face of a font file (nullptr when it cannot be opened; logged once).
    FT_Face faceAt(const std::string& path) {
        auto it = faces.find(path);
        if (it != faces.end()) return it->second;
        FT_Face f = nullptr;
        if (!library || FT_New_Face(library, path.c_str(), 0, &f) != 0) {
            RH_LOG(Error) << "cannot open the font file " << path;
            f = nullptr;
        }
        faces[path] = f;
        return f;
    }

    // Faces by font name and the fallback faces, as the font table named them when its change
    // count was `tableGeneration` (every measure asks for its font's face, and every glyph a face
    // lacks for the fallbacks: the table's look-ups copy paths under its lock).
    uint64_t tableGeneration = ~uint64_t(0);
    std::unordered_map<std::string, FT_Face> facesByName;
    std::optional<std::vector<FT_Face>> fallbackFaces;

    void checkTableGeneration() {
        const uint64_t generation = font_table_detail::fontTableGeneration();
        if (generation == tableGeneration) return;
        tableGeneration = generation;
        lastName = nullptr;
        lastFace = nullptr;
        facesByName.clear();
        fallbackFaces.reset();
        clearMeasures();
    }

    // The face for a font (nullptr when its file cannot be opened). Measures come in runs of one
    // font, so the last name asked is checked first.
    const std::string* lastName = nullptr;
    FT_Face lastFace = nullptr;
    FT_Face face(const Font& font) {
        checkTableGeneration();
        if (lastName && *lastName == font.name) return lastFace;
        auto it = facesByName.find(font.name);
        if (it == facesByName.end()) it = facesByName.emplace(font.name, faceAt(FontTable::shared().fileForName(font.name))).first;
        lastName = &it->first;
        lastFace = it->second;
        return lastFace;
    }

    const std::vector<FT_Face>& fallbacks() {
        checkTableGeneration();
        if (!fallbackFaces) {
            fallbackFaces.emplace();
            for (const std::string& path : FontTable::shared().fallbackFiles()) fallbackFaces->push_back(faceAt(path));
        }
        return *fallbackFaces;
    }

    // The face that draws `cp` in `font`: the font's own when it has the glyph, else the first
    // fallback face that has it, else the font's own (its missing glyph).
    FT_Face faceFor(FT_Face primary, char32_t cp) {
        if (!primary || cp < 0x80 || FT_Get_Char_Index(primary, cp) != 0) return primary;
        for (FT_Face f : fallbacks()) {
            if (f && f != primary && FT_Get_Char_Index(f, cp) != 0) return f;
        }
        return primary;
    }

    // The advances of the ASCII characters in a face's font units, read from FreeType the first
    // time each is met (every ASCII character is drawn by the font's own face): most texts are
    // ASCII, and a glyph look-up and an advance read cost far more than the arithmetic. Kept
    // measures like the others: emptied with them, and not used while caching is off.
    struct AsciiAdvances {
        static constexpr FT_Fixed kUnread = -1;
        std::array<FT_Fixed, 0x80> units;
        AsciiAdvances() { units.fill(kUnread); }
    };
    std::unordered_map<FT_Face, AsciiAdvances> asciiAdvances;
    FT_Face lastAsciiFace = nullptr;
    AsciiAdvances* lastAscii = nullptr;

    FT_Fixed asciiUnits(FT_Face f, char32_t cp) {
        if (f != lastAsciiFace) {
            lastAscii = &asciiAdvances[f];  // faces live as long as the measurer
            lastAsciiFace = f;
        }
        FT_Fixed& units = lastAscii->units[cp];
        if (units == AsciiAdvances::kUnread) {
            FT_Fixed adv = 0;
            units = FT_Get_Advance(f, FT_Get_Char_Index(f, cp), FT_LOAD_NO_SCALE, &adv) == 0 ? adv : 0;
        }
        return units;
    }

    // Advance of one code point in points (through the fallback faces).
    double advance(FT_Face f, char32_t cp, double size) {
        if (fixedAdvance) return *fixedAdvance;
        if (!f || cp == '\n') return 0;
        if (cp < 0x80 && caching) return double(asciiUnits(f, cp)) * size / f->units_per_EM;
        f = faceFor(f, cp);
        FT_Fixed adv = 0;
        FT_UInt glyph = FT_Get_Char_Index(f, cp);
        if (FT_Get_Advance(f, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
        return double(adv) * size / f->units_per_EM;
    }

    FontMetrics metricsOf(FT_Face f, double size) {
        if (!f) return {size * 0.8, size * 0.2, size * 1.2};
        double em = f->units_per_EM;
        FontMetrics m;
        m.ascender = f->ascender * size / em;
        m.descender = -f->descender * size / em;
        m.lineHeight = std::max(double(f->height) * size / em, m.ascender + m.descender);
        return m;
    }

    // The width of one line, kept.
    double width(std::string_view text, const Font& font) {
        checkTableGeneration();
        if (!caching || text.empty()) return measureWidth(text, font);
        const text_measurer_detail::MeasureKeyView key{text, font.name, font.pointSize, 0, 0};
        if (const double* kept = widths.find(key)) return *kept;
        const double w = measureWidth(text, font);
        widths.put(key, w);
        return w;
    }

    double measureWidth(std::string_view text, const Font& font) {
        FT_Face f = face(font);
        double w = 0;
        for (size_t i = 0; i < text.size();) {
            char32_t cp = text_measurer_detail::nextCodePoint(text, i);
            if (cp != '\n') w += advance(f, cp, font.pointSize);
        }
        return w;
    }
};

TextMeasurer& TextMeasurer::shared() {
    static TextMeasurer measurer;
    return measurer;
}

TextMeasurer::TextMeasurer() : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->library) != 0) {
        RH_LOG(Error) << "FreeType did not start";
        impl_->library = nullptr;
    }
}

TextMeasurer::~TextMeasurer() {
    for (auto& [path, f] : impl_->faces)
        if (f) FT_Done_Face(f);
    if (impl_->library) FT_Done_FreeType(impl_->library);
}

void TextMeasurer::setFixedAdvanceForTesting(std::optional<double> pointsPerCharacter) {
    std::lock_guard lock(impl_->mutex);
    impl_->fixedAdvance = pointsPerCharacter;
    impl_->clearMeasures();
}

void TextMeasurer::setCachingEnabled(bool enabled) {
    std::lock_guard lock(impl_->mutex);
    impl_->caching = enabled;
    impl_->clearMeasures();
}

bool TextMeasurer::isCachingEnabled() {
    std::lock_guard lock(impl_->mutex);
    return impl_->caching;
}

void TextMeasurer::purgeCache() {
    std::lock_guard lock(impl_->mutex);
    impl_->clearMeasures();
}

size_t TextMeasurer::cachedMeasureCount() {
    std::lock_guard lock(impl_->mutex);
    return impl_->widths.size() + impl_->wrapped.size();
}

size_t TextMeasurer::cachedMeasureLimit() {
    return 2 * (text_measurer_detail::MeasureCache<double>::kEntriesPerGeneration +
                text_measurer_detail::MeasureCache<std::vector<TextLine>>::kEntriesPerGeneration);
}

FontMetrics TextMeasurer::metrics(const Font& font) {
    std::lock_guard lock(impl_->mutex);
    return impl_->metricsOf(impl_->face(font), font.pointSize);
}

double TextMeasurer::widthOfString(std::string_view text, const Font& font) {
    std::lock_guard lock(impl_->mutex);
    return impl_->width(text, font);
}

Size TextMeasurer::sizeOfString(std::string_view text, const Font& font) {
    std::lock_guard lock(impl_->mutex);
    return {impl_->width(text, font), impl_->metricsOf(impl_->face(font), font.pointSize).lineHeight};
}

std::vector<TextLine> TextMeasurer::lines(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    std::lock_guard lock(impl_->mutex);
    impl_->checkTableGeneration();
    if (!impl_->caching || text.empty()) return measureLines(text, font, maxWidth, maxLines);
    const text_measurer_detail::MeasureKeyView key{text, font.name, font.pointSize, maxWidth, maxLines};
    if (const auto* kept = impl_->wrapped.find(key)) return *kept;
    std::vector<TextLine> out = measureLines(text, font, maxWidth, maxLines);
    impl_->wrapped.put(key, out);
    return out;
}

std::vector<TextLine> TextMeasurer::measureLines(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    FT_Face f = impl_->face(font);
    std::vector<TextLine> out;
    size_t i = 0;
    while (i < text.size() && (maxLines <= 0 || int(out.size()) < maxLines)) {
        // One line from i: take characters while they fit; remember the last break opportunity.
        size_t start = i, lastBreakEnd = std::string_view::npos, lastBreakNext = 0;
        double w = 0, widthAtBreak = 0;
        size_t end = i;
        bool forced = false;
        while (end < text.size()) {
            size_t next = end;
            char32_t cp = text_measurer_detail::nextCodePoint(text, next);
            if (cp == '\n') {
                forced = true;
                break;
            }
            double a = impl_->advance(f, cp, font.pointSize);
            if (text_measurer_detail::isBreakSpace(cp)) {
                lastBreakEnd = end;
                lastBreakNext = next;
                widthAtBreak = w;
            } else if (w + a > maxWidth + 1e-9 && end > start) {
                break;
            }
            w += a;
            end = next;
        }
        TextLine line{start, end - start, w};
        size_t resume = end;
        if (forced) {
            resume = end + 1;
        } else if (end < text.size() && lastBreakEnd != std::string_view::npos) {
            line.byteLength = lastBreakEnd - start;
            line.width = widthAtBreak;
            resume = lastBreakNext;
        }
        // Trailing spaces hang outside the line.
        while (line.byteLength > 0 && text_measurer_detail::isBreakSpace(char32_t(text[start + line.byteLength - 1]))) {
            --line.byteLength;
            line.width -= impl_->advance(f, ' ', font.pointSize);
        }
        // Spaces that open the next line are skipped.
        if (!forced)
            while (resume < text.size() && text_measurer_detail::isBreakSpace(char32_t(text[resume]))) ++resume;
        out.push_back(line);
        i = resume;
    }
    return out;
}

std::optional<Size> TextMeasurer::oneLineSize(std::string_view text, const Font& font, double maxWidth) {
    // The wrap's own sums in its order: a line whose whole width fits never breaks (advances are
    // never negative), and its trailing spaces hang outside it. Stops at the first character that
    // is not single-byte, a line break, or once the line is wider than `maxWidth`, so a long text
    // costs no more than a line's worth of characters before the full wrap.
    FT_Face f = impl_->face(font);
    double w = 0;
    if (f && !impl_->fixedAdvance && impl_->caching) {
        // advance()'s single-byte case with its tests made once: the face's kept units, scaled
        // character by character as there (the same sum, to the last bit).
        const double size = font.pointSize;
        const auto em = f->units_per_EM;
        for (const char c : text) {
            const auto byte = uint8_t(c);
            if (byte >= 0x80 || byte == '\n') return std::nullopt;
            w += double(impl_->asciiUnits(f, byte)) * size / em;
            if (w > maxWidth + 1e-9) return std::nullopt;
        }
    } else {
        for (const char c : text) {
            const auto byte = uint8_t(c);
            if (byte >= 0x80 || byte == '\n') return std::nullopt;
            w += impl_->advance(f, byte, font.pointSize);
            if (w > maxWidth + 1e-9) return std::nullopt;
        }
    }
    for (size_t n = text.size(); n > 0 && text_measurer_detail::isBreakSpace(char32_t(text[n - 1])); --n)
        w -= impl_->advance(f, ' ', font.pointSize);
    return Size{std::max(0.0, w), impl_->metricsOf(f, font.pointSize).lineHeight};
}

Size TextMeasurer::boundingSize(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    // One lock for the lines and the metrics; a kept wrap is read in place.
    std::lock_guard lock(impl_->mutex);
    impl_->checkTableGeneration();
    const auto sizeOf = [&](const std::vector<TextLine>& ls) {
        double w = 0;
        for (const auto& l : ls) w = std::max(w, l.width);
        return Size{w, double(ls.size()) * impl_->metricsOf(impl_->face(font), font.pointSize).lineHeight};
    };
    if (!impl_->caching || text.empty()) return sizeOf(measureLines(text, font, maxWidth, maxLines));
    if (auto one = oneLineSize(text, font, maxWidth)) return *one;
    const text_measurer_detail::MeasureKeyView key{text, font.name, font.pointSize, maxWidth, maxLines};
    if (const auto* kept = impl_->wrapped.find(key)) return sizeOf(*kept);
    std::vector<TextLine> out = measureLines(text, font, maxWidth, maxLines);
    const Size size = sizeOf(out);
    impl_->wrapped.put(key, std::move(out));
    return size;
}

double TextMeasurer::fittingPointSize(std::string_view text, const Font& font, double width, double minimumScale) {
    double full = widthOfString(text, font);
    if (full <= width || full <= 0) return font.pointSize;
    // Advances scale linearly with the size (or not at all with a fixed advance).
    double size = font.pointSize * width / full;
    size = std::floor(size * 100) / 100;
    return std::max(size, font.pointSize * std::clamp(minimumScale, 0.0, 1.0));
}

void TextMeasurer::forgetGlyphsForTesting() {
    std::lock_guard lock(impl_->mutex);
    impl_->glyphs.clear();
}

GlyphRun TextMeasurer::rasterize(std::string_view text, const Font& font, double pixelsPerPoint) {
    std::lock_guard lock(impl_->mutex);
    FT_Face f = impl_->face(font);
    double px = font.pointSize * pixelsPerPoint;
    FontMetrics m = impl_->metricsOf(f, px);
    GlyphRun run;
    run.width = int(std::ceil(impl_->width(text, font) * pixelsPerPoint)) + 2;
    run.height = int(std::ceil(m.lineHeight));
    run.baseline = m.ascender + (m.lineHeight - m.ascender - m.descender) / 2;
    if (run.width <= 2 || run.height <= 0 || !f) {
        run.width = std::max(run.width, 0);
        run.coverage.assign(size_t(run.width) * size_t(std::max(run.height, 0)), 0);
        return run;
    }
    run.coverage.assign(size_t(run.width) * size_t(run.height), 0);
    const FT_F26Dot6 size = FT_F26Dot6(std::lround(px * 64));
    if (FT_Set_Char_Size(f, 0, size, 72, 72) != 0) return run;
    double pen = 0;
    int baseRow = int(std::lround(run.baseline));
    for (size_t i = 0; i < text.size();) {
        char32_t cp = text_measurer_detail::nextCodePoint(text, i);
        if (cp == '\n') continue;
        // A glyph the face lacks draws with the fallback face that has it.
        FT_Face g = impl_->faceFor(f, cp);
        FT_UInt index = FT_Get_Char_Index(g, cp);
        const Impl::GlyphKey key{g, size, index};
        const bool cached = impl_->glyphs.contains(key);
        if (!cached && g != f) FT_Set_Char_Size(g, 0, size, 72, 72);
        const Impl::Glyph& glyph = impl_->glyph(g, size, index);
        if (glyph.loaded) {
            int left = int(std::lround(pen)) + glyph.left;
            int top = baseRow - glyph.top;
            for (unsigned r = 0; r < glyph.rows; ++r) {
                int y = top + int(r);
                if (y < 0 || y >= run.height) continue;
                for (unsigned c = 0; c < glyph.width; ++c) {
                    int x = left + int(c);
                    if (x < 0 || x >= run.width) continue;
                    uint8_t v = glyph.pixels[size_t(r) * glyph.width + c];
                    uint8_t& dst = run.coverage[size_t(y) * size_t(run.width) + size_t(x)];
                    dst = uint8_t(std::min(255, dst + v));
                }
            }
        }
        pen += impl_->advance(f, cp, font.pointSize) * pixelsPerPoint;
    }
    return run;
}

}  // namespace rh

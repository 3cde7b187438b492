/*
 * Keeps a UTF-8 text together with attribute runs whose ranges count UTF-16 units, and measures
 * that text wrapped to a width. Edits that can split or join runs rebuild the run list and end in
 * normalise(), which expects the runs in text order. Range edits check the range first and leave
 * the object unchanged when it does not fit. For measuring, boundingSize turns the runs into byte
 * ranges, cuts them into words, blanks and newlines, and feeds these in text order to WrapLayout,
 * which fills lines greedily and adds up their size.
 */
#include <algorithm>

#include "platform/base/Strings.h"
#include "platform/ui/UIValues.h"

namespace rh {

namespace {
bool isHighSurrogateUnit(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogateUnit(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Index 0 and the text's end cannot cut a pair, as each has a unit on one side only.
bool cutsSurrogatePair(const std::u16string& text, size_t index) {
    return index > 0 && index < text.size() && isHighSurrogateUnit(text[index - 1]) && isLowSurrogateUnit(text[index]);
}

// Whether a range lies inside the text (of `length` UTF-16 units) and cuts no surrogate pair. A
// text with as many units as bytes holds single-byte characters only (every longer sequence gives
// fewer units than bytes), so it has no pair to cut and is not converted to find one.
bool rangeFits(const std::string& text, size_t length, TextRange range) {
    // The length is compared with what is left after location, because location + length could
    // wrap: 2 plus the largest size_t gives 1 and would pass.
    if (range.location > length || range.length > length - range.location) return false;
    if (length == text.size()) return true;
    return isValidTextRange(utf8ToUtf16(text), range);
}
}  // namespace

// Both ends are tested, so an empty range in the middle of a surrogate pair is refused too.
bool isValidTextRange(const std::u16string& text, TextRange range) {
    if (range.location > text.size() || range.length > text.size() - range.location) return false;
    return !cutsSurrogatePair(text, range.location) && !cutsSurrogatePair(text, range.end());
}

// An empty text gets no run, so its attributes are dropped. The length is measured on text_, since
// the parameter has been moved from by then; text_ must therefore be initialised before length_.
AttributedString::AttributedString(std::string text, Attributes attributes)
    : text_(std::move(text)), length_(utf16Length(text_)) {
    if (length_ > 0) runs_.push_back({{0, length_}, std::move(attributes)});
}

// Resets the attributes to the default ones. A single run that already has them only gets its new
// range, which spares rebuilding the list.
void AttributedString::setPlainText(std::string text) {
    text_ = std::move(text);
    length_ = utf16Length(text_);
    if (length_ == 0) {
        runs_.clear();
    } else if (runs_.size() == 1 && runs_.front().attributes == Attributes{}) {
        runs_.front().range = {0, length_};
    } else {
        runs_.clear();
        runs_.push_back({{0, length_}, Attributes{}});
    }
}

// Unlike setPlainText, the first run keeps its attributes and is stretched over the new text. Only
// that run's range is rewritten, so this is meant for a text of at most one run. Passing through
// an empty text loses the attributes, as the run goes with it.
void AttributedString::replacePlainText(std::string text) {
    text_ = std::move(text);
    length_ = utf16Length(text_);
    if (length_ == 0) runs_.clear();
    else if (runs_.empty()) runs_.push_back({{0, length_}, Attributes{}});
    else runs_.front().range = {0, length_};
}

// The same rule as replacePlainText, but copies the characters into text_, which can reuse its
// buffer.
void AttributedString::assignPlainText(std::string_view text) {
    text_.assign(text);
    length_ = utf16Length(text_);
    if (length_ == 0) runs_.clear();
    else if (runs_.empty()) runs_.push_back({{0, length_}, Attributes{}});
    else runs_.front().range = {0, length_};
}

bool AttributedString::isPlainText(std::string_view text) const {
    if (text_ != text) return false;
    return runs_.empty() ? length_ == 0 : runs_.size() == 1 && runs_.front().attributes == Attributes{};
}

void AttributedString::append(const AttributedString& other) {
    // The other text's runs move up by the old length, so length_ may grow only after this loop:
    // appending "c" to "ab" turns its run {0, 1} into {2, 1}.
    for (const Run& r : other.runs_) runs_.push_back({{r.range.location + length_, r.range.length}, r.attributes});
    text_ += other.text_;
    length_ += other.length_;
    normalise();
}

void AttributedString::append(const std::string& text, Attributes attributes) {
    append(AttributedString(text, std::move(attributes)));
}

// Replaces the attributes in the range outright, where addAttributes merges. Runs partly inside
// are trimmed to what sticks out: run {0, 10} with range {3, 4} leaves {0, 3} and {7, 3}, and the
// new run {3, 4} fills the gap. An empty range succeeds without a change.
bool AttributedString::setAttributes(TextRange range, const Attributes& attributes) {
    if (!rangeFits(text_, length_, range)) return false;
    if (range.length == 0) return true;
    std::vector<Run> out;
    for (const Run& r : runs_) {
        if (r.range.end() <= range.location || r.range.location >= range.end()) {
            out.push_back(r);
            continue;
        }
        if (r.range.location < range.location)
            out.push_back({{r.range.location, range.location - r.range.location}, r.attributes});
        if (r.range.end() > range.end()) out.push_back({{range.end(), r.range.end() - range.end()}, r.attributes});
    }
    out.push_back({range, attributes});
    // The new run was added last, but normalise() merges only neighbours in text order.
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.range.location < b.range.location; });
    runs_ = std::move(out);
    normalise();
    return true;
}

// Fields not set in `attributes` leave the run's own value, so this cannot clear one; underline
// can only be switched on.
bool AttributedString::addAttributes(TextRange range, const Attributes& attributes) {
    if (!rangeFits(text_, length_, range)) return false;
    // Split at the range's ends, then merge into every run inside.
    std::vector<Run> out;
    // Each end of the range splits at most one run, hence at most two more pieces.
    out.reserve(runs_.size() + 2);
    for (const Run& r : runs_) {
        // Clamping gives three pieces: before, inside and after the range. Run {0, 10} with range
        // {3, 4} gives cuts 0, 3, 7, 10; run {0, 2} gives 0, 2, 2, 2, whose empty pieces are
        // skipped below.
        size_t cuts[4] = {r.range.location, std::clamp(range.location, r.range.location, r.range.end()),
                          std::clamp(range.end(), r.range.location, r.range.end()), r.range.end()};
        for (int i = 0; i < 3; ++i) {
            if (cuts[i + 1] <= cuts[i]) continue;
            Run piece{{cuts[i], cuts[i + 1] - cuts[i]}, r.attributes};
            if (i == 1) {
                if (attributes.font) piece.attributes.font = attributes.font;
                if (attributes.color) piece.attributes.color = attributes.color;
                if (attributes.backgroundColor) piece.attributes.backgroundColor = attributes.backgroundColor;
                if (attributes.link) piece.attributes.link = attributes.link;
                if (attributes.underline) piece.attributes.underline = true;
            }
            out.push_back(std::move(piece));
        }
    }
    runs_ = std::move(out);
    normalise();
    return true;
}

// A run's end is exclusive, so an index at or past the text's end gives default attributes.
AttributedString::Attributes AttributedString::attributesAt(size_t index) const {
    for (const Run& r : runs_)
        if (index >= r.range.location && index < r.range.end()) return r.attributes;
    return {};
}

std::optional<AttributedString> AttributedString::substring(TextRange range) const {
    std::u16string u = utf8ToUtf16(text_);
    if (!isValidTextRange(u, range)) return std::nullopt;
    AttributedString out;
    out.text_ = utf16ToUtf8(std::u16string_view(u).substr(range.location, range.length));
    out.length_ = range.length;
    for (const Run& r : runs_) {
        // Clips the run to the range, then counts from the range's start: run {2, 4} in range {4,
        // 3} overlaps from 4 to 6 and becomes {0, 2}.
        size_t b = std::max(r.range.location, range.location), e = std::min(r.range.end(), range.end());
        if (b < e) out.runs_.push_back({{b - range.location, e - b}, r.attributes});
    }
    return out;
}

void AttributedString::normalise() {
    // In place: empty runs go, neighbours with equal attributes merge.
    size_t kept = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        Run& r = runs_[i];
        if (r.range.length == 0) continue;
        if (kept > 0 && runs_[kept - 1].attributes == r.attributes && runs_[kept - 1].range.end() == r.range.location) {
            runs_[kept - 1].range.length += r.range.length;
        } else {
            // A run already in its place is skipped, since moving it onto itself could empty its
            // attributes.
            if (kept != i) runs_[kept] = std::move(r);
            ++kept;
        }
    }
    runs_.erase(runs_.begin() + std::ptrdiff_t(kept), runs_.end());
}

AttributedString AttributedString::withAttachment(ImagePtr image, Rect bounds) {
    Attributes attributes;
    attributes.attachment = TextAttachment{std::move(image), bounds};
    return AttributedString(kTextAttachmentCharacter, attributes);
}

}  // namespace rh

namespace rh {

namespace {

// One piece of a word or a blank: bytes of the text in one font.
struct MeasuredPiece {
    size_t begin = 0, end = 0;
    // Borrowed, and dereferenced without a check: it must be set and outlive the layout.
    const Font* font = nullptr;
};

// Holds only the current line's width and height, the blank waiting after it, and the totals so
// far. Pieces must therefore arrive in text order, and finish() comes last to close the open line.
class WrapLayout {
public:
    WrapLayout(const std::string& text, double width) : text_(text), width_(width) {}

    void blank(const MeasuredPiece& piece) {
        // Runs of plain spaces (nearly every blank) are counted in one space's width per font.
        const std::string_view blanks = std::string_view(text_).substr(piece.begin, piece.end - piece.begin);
        if (blanks.find_first_not_of(' ') == std::string_view::npos) {
            // The blank waits here until a word follows on the same line, so blanks at a line's
            // start or end add no width, though their font still counts for its height.
            pendingBlank_ += double(blanks.size()) * spaceWidth(*piece.font);
        } else {
            pendingBlank_ += measure(piece);
        }
        noteFont(*piece.font);
    }
    void word(const std::vector<MeasuredPiece>& pieces) {
        double w = 0;
        for (const auto& p : pieces) w += measure(p);
        // With width 100, a line of 60, a blank of 5 and a word of 40 make 105, so the word starts
        // a new line and the blank is dropped. The 1e-9 keeps rounding in the sums from wrapping
        // text that fits exactly.
        if (lineWidth_ > 0 && lineWidth_ + pendingBlank_ + w > width_ + 1e-9) breakLine();
        if (lineWidth_ == 0 && w > width_ + 1e-9) {
            breakBetweenCharacters(pieces);
            return;
        }
        lineWidth_ += (lineWidth_ > 0 ? pendingBlank_ : 0) + w;
        pendingBlank_ = 0;
        for (const auto& p : pieces) noteFont(*p.font);
    }
    void hardBreak(const Font& font) {
        // Noted before the break so that an empty line, as in "a\n\nb", gets the height of its
        // newline's font.
        noteFont(font);
        breakLine();
    }
    Size finish() {
        // A line of blanks has height but no width and still counts. After a final newline both
        // are 0, so "a\n" is one line high.
        if (lineWidth_ > 0 || lineHeight_ > 0) breakLine();
        return {maxWidth_, height_};
    }

private:
    double measure(const MeasuredPiece& p) {
        return TextMeasurer::shared().widthOfString(std::string_view(text_).substr(p.begin, p.end - p.begin), *p.font);
    }
    double spaceWidth(const Font& font) {
        // Looked up by the font's address, not its value; this holds because the fonts stay in
        // place while the layout runs.
        if (const auto it = std::find_if(spaces_.begin(), spaces_.end(), [&](const auto& e) { return e.first == &font; });
            it != spaces_.end())
            return it->second;
        const double width = TextMeasurer::shared().widthOfString(" ", font);
        spaces_.emplace_back(&font, width);
        return width;
    }
    void noteFont(const Font& font) {
        // The fonts are the runs' own (a few per text): their line heights are looked up once.
        double height = 0;
        if (const auto it = std::find_if(heights_.begin(), heights_.end(), [&](const auto& e) { return e.first == &font; });
            it != heights_.end()) {
            height = it->second;
        } else {
            const FontMetrics m = TextMeasurer::shared().metrics(font);
            // Without a usable line height, 1.2 times the point size stands in: 12 for a 10 point
            // font.
            height = m.lineHeight > 0 ? m.lineHeight : font.pointSize * 1.2;
            heights_.emplace_back(&font, height);
        }
        lineHeight_ = std::max(lineHeight_, height);
    }
    void breakLine() {
        maxWidth_ = std::max(maxWidth_, lineWidth_);
        height_ += lineHeight_;
        lineWidth_ = 0;
        lineHeight_ = 0;
        pendingBlank_ = 0;
    }
    // A word wider than the line: as many characters per line as fit, at least one.
    void breakBetweenCharacters(const std::vector<MeasuredPiece>& pieces) {
        for (const auto& p : pieces) {
            size_t at = p.begin;
            while (at < p.end) {
                // Takes in the UTF-8 continuation bytes (10xxxxxx), so a character of several
                // bytes is measured whole.
                size_t next = at + 1;
                while (next < p.end && (uint8_t(text_[next]) & 0xC0) == 0x80) ++next;
                const double w = measure({at, next, p.font});
                // The test for a started line puts one character down even when it is wider than
                // the line. With width 25 and characters of 10, five of them fill lines of 2, 2
                // and 1.
                if (lineWidth_ > 0 && lineWidth_ + w > width_ + 1e-9) breakLine();
                lineWidth_ += w;
                noteFont(*p.font);
                at = next;
            }
        }
        pendingBlank_ = 0;
    }

    const std::string& text_;
    double width_;
    std::vector<std::pair<const Font*, double>> heights_, spaces_;
    double lineWidth_ = 0, lineHeight_ = 0, pendingBlank_ = 0, maxWidth_ = 0, height_ = 0;
};

}  // namespace

// `width` is only the limit for wrapping: the result is as wide as the widest line, which may be
// less, or more when a single character does not fit.
Size AttributedString::boundingSize(double width, const Font& defaultFont) const {
    if (text_.empty()) return {};
    // The runs as byte ranges with their fonts.
    struct ByteRun {
        size_t begin, end;
        const Font* font;
    };
    std::vector<ByteRun> byteRuns;
    byteRuns.reserve(runs_.size());
    // Single-byte characters only (as many units as bytes): unit offsets are byte offsets. Else the
    // runs, in order, end to end and never inside a character, are converted in one walk: each
    // from the end of the one before.
    const bool singleBytes = length_ == text_.size();
    size_t unitsBefore = 0, bytesBefore = 0;
    auto byteOffset = [&](size_t units) {
        if (singleBytes) return units;
        if (units < unitsBefore) unitsBefore = bytesBefore = 0;  // not in order: from the start
        // Only the stretch since the last offset is walked. For "éab" with runs {0, 1} and {1, 2},
        // unit 1 is byte 2, and unit 3 is found from there as byte 4.
        bytesBefore += utf8OffsetOfUtf16Offset(std::string_view(text_).substr(bytesBefore), units - unitsBefore);
        unitsBefore = units;
        return bytesBefore;
    };
    for (const auto& run : runs_) {
        const size_t begin = byteOffset(run.range.location);
        const size_t end = byteOffset(run.range.end());
        byteRuns.push_back({begin, end, run.attributes.font ? &*run.attributes.font : &defaultFont});
    }
    if (byteRuns.empty()) byteRuns.push_back({0, text_.size(), &defaultFont});

    WrapLayout layout(text_, width);
    std::vector<MeasuredPiece> word;
    // A word is handed over only once a blank, a newline or the text's end closes it, so a change
    // of font inside it is no place to wrap.
    auto flushWord = [&] {
        if (!word.empty()) layout.word(word);
        word.clear();
    };
    for (const auto& run : byteRuns) {
        size_t at = run.begin;
        while (at < run.end) {
            const char c = text_[at];
            if (c == '\n') {
                flushWord();
                layout.hardBreak(*run.font);
                ++at;
                continue;
            }
            const bool blank = c == ' ' || c == '\t';
            size_t end = at;
            while (end < run.end && text_[end] != '\n' && ((text_[end] == ' ' || text_[end] == '\t') == blank)) ++end;
            if (blank) {
                flushWord();
                layout.blank({at, end, run.font});
            } else {
                word.push_back({at, end, run.font});  // a word may go on in the next run
            }
            at = end;
        }
    }
    flushWord();
    return layout.finish();
}

}  // namespace rh

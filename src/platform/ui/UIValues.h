// The UI kit's plain values: insets, UTF-16 text ranges, attributed strings and the small enums
// that views share. Colours, fonts, images and text measures are the graphics layer's (`Color`,
// `Font`, `Image`/`ImagePtr`, `TextMeasurer`, `TextAlignment`). All are value types, safe to copy
// between threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/AffineTransform.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextMeasurer.h"

namespace rh {

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
    Rect apply(const Rect& r) const {
        return Rect(r.x() + left, r.y() + top, r.width() - left - right, r.height() - top - bottom);
    }
};

// A range of UTF-16 code units, as the platform counts text positions.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// A picture inline in text: it stands for one object replacement character (U+FFFC) and is drawn
// in `bounds` (x from the pen, y up from the baseline, width and height), advancing the pen by the
// bounds' width.
struct TextAttachment {
    ImagePtr image;
    Rect bounds;
    bool operator==(const TextAttachment&) const = default;
};
inline constexpr const char* kTextAttachmentCharacter = "\xEF\xBF\xBC";  // U+FFFC

// The attributes of a run of text; unset fields fall back to the view's own.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    std::optional<Color> backgroundColor;
    std::optional<std::string> link;  // a URL
    bool underline = false;
    std::optional<TextAttachment> attachment;  // the run's U+FFFC characters draw this picture
    bool operator==(const TextAttributes&) const = default;
};

// Text as runs of attributes over UTF-16 ranges. The text is UTF-8; ranges count UTF-16 units.
class AttributedString {
public:
    using Attributes = TextAttributes;
    struct Run {
        TextRange range;
        Attributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, Attributes attributes = {});

    const std::string& string() const { return text_; }
    size_t length() const { return length_; }  // UTF-16 units
    // Runs cover the whole text, in order, without gaps; neighbours with equal attributes merge.
    const std::vector<Run>& runs() const { return runs_; }

    // The text made `text` in default attributes (what AttributedString(text) holds), keeping the
    // storage of the runs already held.
    void setPlainText(std::string text);
    // Whether this holds `text` in default attributes (setPlainText(text) would change nothing).
    bool isPlainText(std::string_view text) const;
    // setPlainText for a holder known to be plain already (no run, or one of default attributes):
    // the run's attributes are not read again.
    void replacePlainText(std::string text);
    // replacePlainText from a text held elsewhere: copied into the storage this holds already.
    void assignPlainText(std::string_view text);

    void append(const AttributedString& other);
    void append(const std::string& text, Attributes attributes = {});
    // An inline picture (one U+FFFC character carrying the attachment).
    static AttributedString withAttachment(ImagePtr image, Rect bounds);
    // Replaces the attributes over a range. False (and nothing changes) when the range leaves the
    // text or cuts a surrogate pair.
    bool setAttributes(TextRange range, const Attributes& attributes);
    // Merges the set fields of `attributes` into the range.
    bool addAttributes(TextRange range, const Attributes& attributes);
    Attributes attributesAt(size_t utf16Index) const;
    std::optional<AttributedString> substring(TextRange range) const;
    // The size the text takes wrapped at `width` (unbounded height): every run measured in its own
    // font (`defaultFont` where it sets none), lines broken at word boundaries and at "\n" (a word
    // wider than the line breaks between characters, trailing blanks take no width), each line as
    // tall as the tallest font on it. Empty text: zero.
    Size boundingSize(double width, const Font& defaultFont = Font::systemFont(17)) const;

    bool operator==(const AttributedString&) const = default;

private:
    void normalise();
    std::string text_;
    size_t length_ = 0;
    std::vector<Run> runs_;
};

// True when the range lies inside a UTF-16 text of `length` units and cuts no surrogate pair.
bool isValidTextRange(const std::u16string& text, TextRange range);

enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };
enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right };
enum class StatusBarStyle { Default, LightContent };

}  // namespace rh

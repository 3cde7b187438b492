#include "platform/base/Strings.h"
#include "platform/ui/UIValues.h"

namespace rh {

namespace {
bool isHighSurrogateUnit(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogateUnit(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool cutsSurrogatePair(const std::u16string& text, size_t index) {
    return index > 0 && index < text.size() && isHighSurrogateUnit(text[index - 1]) && isLowSurrogateUnit(text[index]);
}
}  // namespace

bool isValidTextRange(const std::u16string& text, TextRange range) {
    if (range.location > text.size() || range.length > text.size() - range.location) return false;
    return !cutsSurrogatePair(text, range.location) && !cutsSurrogatePair(text, range.end());
}

AttributedString::AttributedString(std::string text, Attributes attributes)
    : text_(std::move(text)), length_(utf16Length(text_)) {
    if (length_ > 0) runs_.push_back({{0, length_}, std::move(attributes)});
}

void AttributedString::append(const AttributedString& other) {
    for (const Run& r : other.runs_) runs_.push_back({{r.range.location + length_, r.range.length}, r.attributes});
    text_ += other.text_;
    length_ += other.length_;
    normalise();
}

void AttributedString::append(const std::string& text, Attributes attributes) {
    append(AttributedString(text, std::move(attributes)));
}

bool AttributedString::setAttributes(TextRange range, const Attributes& attributes) {
    std::u16string u = utf8ToUtf16(text_);
    if (!isValidTextRange(u, range)) return false;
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
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.range.location < b.range.location; });
    runs_ = std::move(out);
    normalise();
    return true;
}

bool AttributedString::addAttributes(TextRange range, const Attributes& attributes) {
    std::u16string u = utf8ToUtf16(text_);
    if (!isValidTextRange(u, range)) return false;
    // Split at the range's ends, then merge into every run inside.
    std::vector<Run> out;
    for (const Run& r : runs_) {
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
        size_t b = std::max(r.range.location, range.location), e = std::min(r.range.end(), range.end());
        if (b < e) out.runs_.push_back({{b - range.location, e - b}, r.attributes});
    }
    return out;
}

void AttributedString::normalise() {
    std::vector<Run> out;
    for (Run& r : runs_) {
        if (r.range.length == 0) continue;
        if (!out.empty() && out.back().attributes == r.attributes && out.back().range.end() == r.range.location)
            out.back().range.length += r.range.length;
        else out.push_back(std::move(r));
    }
    runs_ = std::move(out);
}

AttributedString AttributedString::withAttachment(ImagePtr image, Rect bounds) {
    Attributes attributes;
    attributes.attachment = TextAttachment{std::move(image), bounds};
    return AttributedString(kTextAttachmentCharacter, attributes);
}

}  // namespace rh

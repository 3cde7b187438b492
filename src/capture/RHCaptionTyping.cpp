/*
 * Decides what a caption edit does and builds the resulting text. Each edit is first tried on a
 * UTF-16 copy, since ranges and carets count UTF-16 units, and the result goes back to UTF-8.
 * Callers supply the width test, so no state is kept between calls.
 */
#include "capture/RHCaptionTyping.h"

#include "platform/base/Strings.h"

namespace rh {

namespace caption_typing {
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace caption_typing

bool RHCaptionTyping::replace(const std::string& text, TextRange range, const std::string& replacement,
                              std::string& out) {
    std::u16string units = utf8ToUtf16(text);
    // Subtracting after the first test avoids the overflow that location + length could cause with
    // a huge length.
    if (range.location > units.size() || range.length > units.size() - range.location) return false;
    units.replace(range.location, range.length, utf8ToUtf16(replacement));
    out = utf16ToUtf8(units);
    return true;
}

CaptionTypingResult RHCaptionTyping::shouldChange(const std::string& text, TextRange range,
                                                  const std::string& replacement, size_t caret, bool multiLine,
                                                  const Fits& fits) {
    using Kind = CaptionTypingResult::Kind;
    CaptionTypingResult result;
    std::string next;
    if (!replace(text, range, replacement, next)) return result;  // a range outside the text
    if (multiLine && replacement == "\n") return result;
    if (replacement == "@") {
        if (!fits(next)) return result;
        result.kind = multiLine ? Kind::OpenPicker : Kind::AcceptAndOpenPicker;
        result.text = next;
        result.caret = range.location + 1;
        return result;
    }
    std::u16string units = utf8ToUtf16(text);
    if (replacement.empty() && range.length > 0) {
        result.deletion = true;
        // In "hi @bob " deleting the space at 7 finds "@" at 3, erases units 3 to 7 and leaves "hi
        // " with the caret at 3.
        if (range.length == 1 && units[range.location] == u' ' && units.find(u'@') != std::u16string::npos) {
            // The nearest "@" at or before the caret; the mention is whole when no space lies
            // between it and the deleted space.
            size_t from = std::min(caret, units.size() - 1);
            size_t at = units.rfind(u'@', from);
            if (at != std::u16string::npos && at < range.location) {
                std::u16string_view between(units.data() + at, range.location - at);
                if (between.find(u' ') == std::u16string_view::npos) {
                    units.erase(at, range.location + 1 - at);
                    result.kind = Kind::ReplaceText;
                    result.text = utf16ToUtf8(units);
                    result.caret = at;
                    return result;
                }
            }
        }
    }
    // The width is tested when the text keeps its length or grows; a shorter one is accepted, so a
    // caption already too wide can still be cut down.
    if (utf16Length(next) >= units.size()) {
        result.kind = fits(next) ? Kind::Accept : Kind::Refuse;
    } else {
        result.kind = Kind::Accept;
    }
    return result;
}

bool RHCaptionTyping::insertMention(std::string& text, size_t inputPosition, const std::string& handle,
                                    const Fits& fits) {
    std::u16string units = utf8ToUtf16(text);
    // For "hi @" with the "@" at 3, the handle goes in at 4. Landing on a low surrogate moves it
    // one unit on, past the pair.
    size_t at = std::min(inputPosition + 1, units.size());
    if (at < units.size() && at > 0 && caption_typing::isLowSurrogate(units[at])) ++at;
    units.insert(at, utf8ToUtf16(handle + " "));
    std::string next = utf16ToUtf8(units);
    if (!fits(next)) return false;
    text = std::move(next);
    return true;
}

}  // namespace rh

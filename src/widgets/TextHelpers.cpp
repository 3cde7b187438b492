/*
 * Finds @ handles and # tags in UTF-8 text and turns them into styled or tappable links, and also
 * measures, splits, trims and rewrites strings for captions, tags, cover URLs and counts. Searches
 * run on ICU patterns compiled once for the process; the text is converted to UTF-16 first, so
 * ranges count UTF-16 units, the same units the label cuts its own text by. The label keeps its
 * links as attributes in its attributed text, and its touch handlers share one remembered pressed
 * link, set when a touch begins and cleared when it ends or is cancelled. The string helpers work
 * code point by code point where a cut could split a surrogate pair.
 */
#include "widgets/TextHelpers.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unum.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/Strings.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Window.h"

namespace rh {

namespace text_helpers_detail {

// The letters a tag needs (A); L is A plus the ASCII and full-width digits and "_".
const char16_t* const kTagLetterRanges[] = {
    u"a-z", u"\\u00C0-\\u00D6", u"\\u00D8-\\u00F6", u"\\u00F8-\\u00FF", u"\\u0100-\\u024F", u"\\u0253",
    u"\\u0254", u"\\u0256", u"\\u0257", u"\\u0259", u"\\u025B", u"\\u0263", u"\\u0268", u"\\u026F", u"\\u0272",
    u"\\u0289", u"\\u028B", u"\\u02BB", u"\\u0300-\\u036F", u"\\u1E00-\\u1EFF", u"\\u0400-\\u04FF",
    u"\\u0500-\\u0527", u"\\u2DE0-\\u2DFF", u"\\uA640-\\uA69F", u"\\u0591-\\u05BF", u"\\u05C1-\\u05C2",
    u"\\u05C4-\\u05C5", u"\\u05C7", u"\\u05D0-\\u05EA", u"\\u05F0-\\u05F4", u"\\uFB1D-\\uFB28", u"\\uFB2A-\\uFB36",
    u"\\uFB38-\\uFB3C", u"\\uFB3E", u"\\uFB40-\\uFB41", u"\\uFB43-\\uFB44", u"\\uFB46-\\uFB4F", u"\\u0610-\\u061A",
    u"\\u0620-\\u065F", u"\\u066E-\\u06D3", u"\\u06D5-\\u06DC", u"\\u06DE-\\u06E8", u"\\u06EA-\\u06EF",
    u"\\u06FA-\\u06FC", u"\\u06FF", u"\\u0750-\\u077F", u"\\u08A0", u"\\u08A2-\\u08AC", u"\\u08E4-\\u08FE",
    u"\\uFB50-\\uFBB1", u"\\uFBD3-\\uFD3D", u"\\uFD50-\\uFD8F", u"\\uFD92-\\uFDC7", u"\\uFDF0-\\uFDFB",
    u"\\uFE70-\\uFE74", u"\\uFE76-\\uFEFC", u"\\u200C", u"\\u0E01-\\u0E3A", u"\\u0E40-\\u0E4E", u"\\u1100-\\u11FF",
    u"\\u3130-\\u3185", u"\\uA960-\\uA97F", u"\\uAC00-\\uD7AF", u"\\uD7B0-\\uD7FF", u"\\p{Block=Hiragana}",
    u"\\p{Block=Katakana}", u"\\p{Block=CJK_Unified_Ideographs}", u"\\u3003", u"\\u3005", u"\\u303B",
    u"\\uFF21-\\uFF3A", u"\\uFF41-\\uFF5A", u"\\uFF66-\\uFF9F", u"\\uFFA1-\\uFFDC",
};

// A null member means that its pattern did not compile; the matching functions then find nothing
// and isValidHandle answers false.
struct Patterns {
    std::unique_ptr<icu::RegexPattern> handle, handleWhole, tag;
};

// Letter case is ignored in patterns built here, which is why "a-z" also covers capitals. A
// failure is logged and gives null, so callers must test the result.
std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) {
        RH_LOG(Error) << "text patterns: " << u_errorName(status) << " at " << parseError.offset;
        return nullptr;
    }
    return pattern;
}

// Built on first use under call_once, so threads that arrive together wait for one finished set.
const Patterns& patterns() {
    static Patterns shared;
    static std::once_flag once;
    std::call_once(once, [] {
        // One to nineteen characters that may be dots, then one that may not: a handle has 2 to 20
        // characters and never ends in a dot. "@ab." matches as "@ab", and "@a" does not match.
        // The doubled backslashes leave the escapes for ICU to read.
        const icu::UnicodeString handleBody(u"([\\u4e00-\\u9fa5\\w\\.]{1,19}[\\u4e00-\\u9fa5\\w])");
        shared.handle = compile(icu::UnicodeString(u"@") + handleBody);
        shared.handleWhole = compile(handleBody);
        icu::UnicodeString letters;
        for (const char16_t* range : kTagLetterRanges) letters += icu::UnicodeString(range);
        icu::UnicodeString a = icu::UnicodeString(u"[") + letters + u"]";
        icu::UnicodeString l = icu::UnicodeString(u"[") + letters + u"0-9\\uFF10-\\uFF19_]";
        // Any mix of letters, digits and "_" with at least one letter from the list: "#2024" is no
        // tag, "#2024a" is. Group 1 is the sign, group 2 the tag without it; tagMatches relies on
        // that numbering.
        shared.tag = compile(icu::UnicodeString(u"([#\\uFF03])(") + l + u"*" + a + l + u"*)");
    });
    return shared;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The range covers the sign and the body, the value only the group asked for: "hi @bob" with group
// 1 gives range {3, 4}, value "bob" and sign "@". An error during the search ends it and keeps the
// matches found so far.
std::vector<TextLinkMatch> matchAll(const icu::RegexPattern* pattern, std::string_view text, int valueGroup) {
    std::vector<TextLinkMatch> out;
    if (!pattern) return out;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(u, status));
    if (U_FAILURE(status)) return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(status);
        int32_t end = matcher->end(status);
        TextLinkMatch m;
        m.range = TextRange{size_t(start), size_t(end - start)};
        m.value = toUtf8(matcher->group(valueGroup, status));
        // One UTF-16 unit is enough, since "@", "#" and the full-width U+FF03 each take exactly
        // one.
        m.sign = toUtf8(u.tempSubString(start, 1));
        out.push_back(std::move(m));
    }
    return out;
}

// Matchers not in use, with their patterns. A call borrows one for its pattern (or makes it) and
// gives it back, so two threads never share one and no thread keeps any of its own: a worker thread
// that lives as long as the process holds nothing on the heap through them.
struct IdleMatchers {
    // Guards `idle`; it is held only while the list is searched or changed, not while a matcher
    // runs.
    std::mutex mu;
    // The pattern's address is the key. Several entries may share one key, when calls for the same
    // pattern overlapped.
    std::vector<std::pair<const icu::RegexPattern*, std::unique_ptr<icu::RegexMatcher>>> idle;
};

IdleMatchers& idleMatchers() {
    static auto* shared = new IdleMatchers;  // never destroyed: a thread may match while the process exits
    return *shared;
}

// Holds one matcher for the length of a call: the constructor takes it out of the idle list,
// onto() points it at the text, and the destructor puts it back.
class BorrowedMatcher {
public:
    explicit BorrowedMatcher(const icu::RegexPattern* pattern) : pattern_(pattern) {
        IdleMatchers& pool = idleMatchers();
        std::lock_guard lock(pool.mu);
        for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it) {
            if (it->first != pattern) continue;
            matcher_ = std::move(it->second);
            // Taking the entry out of the list is what makes the matcher exclusive to this call.
            // When none is idle, matcher_ stays null and onto() makes one.
            pool.idle.erase(it);
            return;
        }
    }
    ~BorrowedMatcher() {
        if (!matcher_) return;
        // The matcher must not point at the caller's text, which goes out of scope after this.
        static const icu::UnicodeString kNoText;
        // A matcher refers to its text rather than copying it, so the empty text is static and
        // still exists while the matcher waits in the list. This is done before locking, as the
        // matcher still belongs to this call alone.
        matcher_->reset(kNoText);
        IdleMatchers& pool = idleMatchers();
        std::lock_guard lock(pool.mu);
        pool.idle.emplace_back(pattern_, std::move(matcher_));
    }
    BorrowedMatcher(const BorrowedMatcher&) = delete;
    BorrowedMatcher& operator=(const BorrowedMatcher&) = delete;

    // The matcher set onto `text`: the borrowed one reset, else a new one.
    icu::RegexMatcher* onto(const icu::UnicodeString& text, UErrorCode& status) {
        if (matcher_) {
            matcher_->reset(text);
            return matcher_.get();
        }
        matcher_.reset(pattern_->matcher(text, status));
        // A matcher that failed to be created is dropped, so the caller sees null and the
        // destructor has nothing to put back.
        if (U_FAILURE(status)) matcher_.reset();
        return matcher_.get();
    }

private:
    const icu::RegexPattern* pattern_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Only the whole ranges of a pattern's matches (what the link styling needs): no groups are copied
// out, and a matcher is reused across calls, reset onto every text.
std::vector<TextRange> matchRanges(const icu::RegexPattern* pattern, std::string_view text) {
    std::vector<TextRange> out;
    if (!pattern) return out;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // Declared after `u` so that it is destroyed first: the matcher lets go of the text while the
    // text still exists.
    BorrowedMatcher borrowed(pattern);
    icu::RegexMatcher* matcher = borrowed.onto(u, status);
    if (!matcher) return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        out.push_back(TextRange{size_t(start), size_t(end - start)});
    }
    return out;
}

// A cheap byte search that spares text without a sign the conversion and the pattern. The three
// bytes are U+FF03, the full-width sign, in UTF-8.
bool hasTagSign(std::string_view text) {
    return text.find('#') != std::string_view::npos || text.find("\xEF\xBC\x83") != std::string_view::npos;
}

// Keeps only the language before the first dash and takes the region from the device setting:
// "en-GB" with region "US" gives "en_US". With no preferred language it uses "en".
std::string localeName() {
    auto languages = Device::preferredLanguages();
    std::string language = languages.empty() ? "en" : languages.front();
    if (auto dash = language.find('-'); dash != std::string::npos) language.resize(dash);
    return language + "_" + Device::regionCode();
}

// The decimal mark follows the user's locale, and thousands are not grouped. When ICU fails,
// std::to_string answers instead, with six decimals and no locale of the user's.
std::string formatDecimal(double value, int maxFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    std::string locale = localeName();
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status);
    if (U_FAILURE(status)) return std::to_string(value);
    unum_setAttribute(format, UNUM_GROUPING_USED, 0);
    unum_setAttribute(format, UNUM_MAX_FRACTION_DIGITS, maxFractionDigits);
    UChar buffer[64];
    int32_t length = unum_formatDouble(format, value, buffer, 64, nullptr, &status);
    // Closed before the status is tested, so the formatter is released on both paths. A number too
    // long for the 64 units also counts as a failure.
    unum_close(format);
    if (U_FAILURE(status)) return std::to_string(value);
    return toUtf8(icu::UnicodeString(buffer, length));
}

}  // namespace text_helpers_detail

std::vector<TextLinkMatch> handleMatches(std::string_view text) {
    if (text.find('@') == std::string_view::npos) return {};
    return text_helpers_detail::matchAll(text_helpers_detail::patterns().handle.get(), text, 1);
}

std::vector<TextLinkMatch> tagMatches(std::string_view text) {
    if (!text_helpers_detail::hasTagSign(text)) return {};
    return text_helpers_detail::matchAll(text_helpers_detail::patterns().tag.get(), text, 2);
}

// The whole string must match, and without the "@": "ab" is valid, while "a", "ab." and "@ab" are
// not.
bool isValidHandle(std::string_view handle) {
    auto* pattern = text_helpers_detail::patterns().handleWhole.get();
    if (!pattern) return false;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(handle.data(), int32_t(handle.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(u, status));
    return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
}

// The handle is appended to the constant, percent-encoded so that Chinese characters can stand in
// a URL.
std::string profileLinkForHandle(std::string_view handle) {
    return std::string(kProfileLinkFormat) + percentEncode(handle, CharacterSet::urlUnreserved());
}

std::string tagLinkForTag(std::string_view tag) {
    return std::string(kTagLinkFormat) + percentEncode(tag, CharacterSet::urlUnreserved());
}

// Styles the "@" along with the name. Adding attributes leaves the characters alone, so ranges
// found beforehand stay right throughout the loop.
void applyAtLinkToAttrString(AttributedString& text, const TextAttributes& attributes) {
    if (text.string().find('@') == std::string::npos) return;
    for (const TextRange& range : text_helpers_detail::matchRanges(text_helpers_detail::patterns().handle.get(), text.string()))
        text.addAttributes(range, attributes);
}

void applyTagLinkToAttrString(AttributedString& text, const TextAttributes& attributes) {
    if (!text_helpers_detail::hasTagSign(text.string())) return;
    for (const TextRange& range : text_helpers_detail::matchRanges(text_helpers_detail::patterns().tag.get(), text.string()))
        text.addAttributes(range, attributes);
}

AttributedLabel::AttributedLabel(Rect frame) : Label(frame) { setUserInteractionEnabled(true); }

// Read afresh from the attribute runs on each call, so there is no second list to keep in step
// with the text.
std::vector<AttributedLabel::Link> AttributedLabel::links() const {
    std::vector<Link> out;
    for (const auto& run : attributedText().runs())
        if (run.attributes.link) out.push_back(Link{*run.attributes.link, run.range});
    return out;
}

// Works on a copy and sets it back only when addAttributes reports success; otherwise the label is
// left untouched.
void AttributedLabel::addLinkToURL(std::string url, TextRange range) {
    AttributedString text = attributedText();
    TextAttributes attributes = linkAttributes;
    attributes.link = std::move(url);
    if (text.addAttributes(range, attributes)) setAttributedText(std::move(text));
}

// Clears only the link itself: colours or other styling that linkAttributes brought in stay on the
// text. The loop reads the label's runs while the changes go to a copy.
void AttributedLabel::removeAllLinks() {
    AttributedString text = attributedText();
    for (const auto& run : attributedText().runs())
        if (run.attributes.link) {
            TextAttributes plain = run.attributes;
            plain.link.reset();
            text.setAttributes(run.range, plain);
        }
    setAttributedText(std::move(text));
}

// Performs a real tap through the window, so it takes the same path as a finger. Only the first
// link whose text is equal is tried, and the tap lands on the centre of its first character; false
// when the label has no window or that character has no box.
bool AttributedLabel::tapLinkWithText(std::string_view linkText) {
    Window* w = window();
    if (!w) return false;
    std::u16string whole = utf8ToUtf16(text());
    for (const auto& link : links()) {
        // Skips a link that reaches past the text, which also keeps substr within its bounds.
        if (link.range.end() > whole.size()) continue;
        if (utf16ToUtf8(std::u16string_view(whole).substr(link.range.location, link.range.length)) != linkText) continue;
        auto box = rectForCharacterAtIndex(link.range.location);
        if (!box) return false;
        // touchesEnded raises this count when a link opens, so comparing it before and after shows
        // whether the tap got through, even with no onLinkTap set.
        size_t before = linksOpened_;
        Point p = convertPointToView(box->center(), nullptr);
        w->injectTouchesBegan({p});
        w->injectTouchesEnded();
        return linksOpened_ > before;
    }
    return false;
}

// Decides who owns the gesture. A single touch on a link is kept here, and the later handlers hold
// it back from the base class; several touches, or one beside a link, go to the base from start to
// finish.
void AttributedLabel::touchesBegan(const TouchSet& touches, const Event& event) {
    pressedLink_.reset();
    if (touches.size() == 1) pressedLink_ = linkAtPoint(touches.front()->locationInView(this));
    if (!pressedLink_) Label::touchesBegan(touches, event);
}

void AttributedLabel::touchesMoved(const TouchSet& touches, const Event& event) {
    if (!pressedLink_) Label::touchesMoved(touches, event);
}

void AttributedLabel::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!pressedLink_) {
        Label::touchesEnded(touches, event);
        return;
    }
    // Taken out and cleared before anything else, so the press is over whether or not the link
    // opens, and onLinkTap runs with no press pending.
    std::string pressed = *std::exchange(pressedLink_, std::nullopt);
    // Opens only when the finger lifts on the link it went down on.
    if (touches.empty() || linkAtPoint(touches.front()->locationInView(this)) != pressed) return;
    ++linksOpened_;
    if (onLinkTap) onLinkTap(pressed);
}

// Forgets the press in either case; the base hears of the cancellation only if it also received
// the start.
void AttributedLabel::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (!std::exchange(pressedLink_, std::nullopt)) Label::touchesCancelled(touches, event);
}

// Matches are found once in the plain text; each added link changes attributes only, so later
// ranges still fit. The link covers the "@", but the URL is built from the name alone.
void AttributedLabel::applyAtLink() {
    std::string current = text();
    for (auto& m : handleMatches(current)) addLinkToURL(profileLinkForHandle(m.value), m.range);
}

void AttributedLabel::applyTagLink() {
    std::string current = text();
    for (auto& m : tagMatches(current)) addLinkToURL(tagLinkForTag(m.value), m.range);
}

// Counts the non-zero bytes of each UTF-16 unit: "a" (0061) is 1 and U+4E2D is 2, so "a" followed
// by U+4E2D is 3. A unit whose low byte is zero, such as U+4E00, counts 1.
size_t charLength(std::string_view text) {
    size_t n = 0;
    for (char16_t unit : utf8ToUtf16(text)) n += ((unit & 0xFF) != 0) + ((unit >> 8) != 0);
    return n;
}

bool isMinCharLength(std::string_view text, size_t n) { return charLength(text) >= n; }
bool isMaxCharLength(std::string_view text, size_t n) { return charLength(text) <= n; }
// Despite the name this checks both limits, each inclusive.
bool isMinCharLength(std::string_view text, size_t min, size_t max) {
    size_t n = charLength(text);
    return n >= min && n <= max;
}

Font captionFontEx() { return {"AvenirNext-Medium", 13.5}; }
Font captionFont() { return {"Avenir Next", 32}; }

// Measured as a single line in the small caption font, not the size 32 one seperateCaption splits
// by; a width equal to the limit does not fit.
bool fitForVideoCaption(std::string_view text) {
    return TextMeasurer::shared().sizeOfString(text, captionFontEx()).width < kCaptionWidthLimit;
}

std::vector<std::string> seperateCaption(std::string_view text) {
    // Characters as code points, so a line never splits a surrogate pair.
    icu::UnicodeString rest = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::vector<std::string> lines;
    // Empty text still gives one line, an empty one.
    if (rest.isEmpty()) return {""};
    auto& measurer = TextMeasurer::shared();
    Font font = captionFont();
    while (!rest.isEmpty()) {
        int32_t count = rest.countChar32();
        int32_t taken = count;
        // Measures ever longer prefixes and stops at the first one too wide. With five characters
        // left, a third that overflows gives a line of two. If the first four fit, all five are
        // taken without measuring the fifth, so the last line may run over by one character.
        for (int32_t b = 1; b <= count; ++b) {
            if (b == count) break;  // the whole rest fits (its last character unmeasured below)
            int32_t units = rest.moveIndex32(0, b);
            if (measurer.sizeOfString(text_helpers_detail::toUtf8(rest.tempSubString(0, units)), font).width >
                kWatermarkLineWidth) {
                // At least one character is taken even if it alone is too wide; with zero, nothing
                // would be removed and the outer loop would not end.
                taken = std::max(1, b - 1);
                break;
            }
            if (b + 1 == count) break;  // the next character is the last: the rest is one line
        }
        int32_t units = rest.moveIndex32(0, taken);
        lines.push_back(text_helpers_detail::toUtf8(rest.tempSubString(0, units)));
        // Breaks fall between any two characters and nothing is trimmed, so the lines joined
        // together give the text back.
        rest.remove(0, units);
    }
    return lines;
}

// Keeps letters, combining marks and numbers, so "New York #1!" becomes "NewYork1". Empty input
// gives no value, while input made only of dropped characters gives an empty string.
std::optional<std::string> hashTag(std::string_view text) {
    if (text.empty()) return std::nullopt;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) kept.append(c);
        i += U16_LENGTH(c);
    }
    // The limit of 60 counts UTF-16 units, so a character outside the basic plane uses two.
    if (kept.length() > 60) {
        int32_t cut = U16_IS_LEAD(kept.charAt(59)) ? 59 : 60;  // never half a pair
        kept.truncate(cut);
    }
    return text_helpers_detail::toUtf8(kept);
}

// Closes each tag with the sign that opened it, "#" or full-width: "#cat and #dog" becomes "#cat#
// and #dog#".
std::string hashTagForWeibo(std::string_view text) {
    if (text.empty() || !text_helpers_detail::hasTagSign(text)) return std::string(text);
    std::u16string u = utf8ToUtf16(text);
    size_t inserted = 0;
    for (auto& m : tagMatches(text)) {
        std::u16string sign = utf8ToUtf16(m.sign);
        // Ranges refer to the text before any insertion, so the units added so far shift each
        // position: "#dog" ends at 13 and its closing sign goes in at 14.
        u.insert(m.range.end() + inserted, sign);
        inserted += sign.size();
    }
    return utf16ToUtf8(u);
}

// Drops commas, colons, ampersands and full stops as well as spaces, but not tabs or line breaks.
// Going byte by byte is enough, as these ASCII values do not occur inside a multi-byte UTF-8
// character.
std::string dropSpace(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != ',' && c != ':' && c != '&' && c != '.') out += c;
    return out;
}

// Trims Unicode white space at both ends. Empty input gives no value, but input of nothing except
// white space gives an empty string.
std::optional<std::string> trimSpace(std::string_view text) {
    if (text.empty()) return std::nullopt;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start += U16_LENGTH(u.char32At(start));
    while (end > start) {
        int32_t last = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(last))) break;
        end = last;
    }
    return text_helpers_detail::toUtf8(u.tempSubString(start, end - start));
}

// Asks for a larger picture by rewriting the size in the name. A "_<digits>.jpg" is tried first
// and becomes "_500.jpg", with the text around it kept; only when there is none is the path taken
// apart to look for "100x100-75".
std::string lageriTunesCoverURL(std::string_view url) {
    std::string s(url);
    {
        // The last "_<digits>.jpg", any case.
        static const std::unique_ptr<icu::RegexPattern> sized =
            text_helpers_detail::compile(icu::UnicodeString(u"_\\d*\\.jpg"));
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(sized ? sized->matcher(u, status) : nullptr);
        int32_t start = -1, end = -1;
        // Runs through all matches so that start and end are left on the last one. The digits are
        // optional, so "_.jpg" counts too.
        while (matcher && matcher->find(status) && U_SUCCESS(status)) {
            start = matcher->start(status);
            end = matcher->end(status);
        }
        if (start >= 0) {
            icu::UnicodeString replaced = u.tempSubString(0, start) + u"_500.jpg" + u.tempSubString(end);
            return text_helpers_detail::toUtf8(replaced);
        }
    }
    // Path components as the platform splits them: "http:" and "https:" get their "//" back.
    std::vector<std::string> components;
    for (size_t pos = 0; pos <= s.size();) {
        size_t slash = s.find('/', pos);
        std::string part = s.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (!part.empty()) components.push_back(part);
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    // An empty string or one of slashes alone has no components and is returned as it came.
    if (components.empty()) return s;
    std::string out;
    const std::string& fileName = components.back();
    for (auto& component : components) {
        if (component == fileName) {
            size_t pos = 0;
            while (pos <= component.size()) {
                size_t dot = component.find('.', pos);
                std::string part = component.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
                // Compared as a whole dot-separated part: "source.100x100-75.jpg" becomes
                // "source.600x600-75.jpg".
                if (part == "100x100-75") part = "600x600-75";
                out += part;
                // Stops after a part that is exactly "jpg", so whatever follows it in the name is
                // left out.
                if (part == "jpg" || dot == std::string::npos) break;
                out += ".";
                pos = dot + 1;
            }
            continue;
        }
        out += component + "/";
        if (component == "http:" || component == "https:") out += "/";
    }
    return out;
}

// Shortens large counts: 12345678 gives "12.3M", 1234567 "1.23M", 123456 "123.5K", and 99999 stays
// as it is. The limits are compared before rounding, so 999999 gives "1000K". Negative values are
// not shortened.
std::string fiveCharactersFormat(double value) {
    if (value > 9'999'999) return text_helpers_detail::formatDecimal(value / 1'000'000, 1) + "M";
    if (value > 999'999) return text_helpers_detail::formatDecimal(value / 1'000'000, 2) + "M";
    if (value > 99'999) return text_helpers_detail::formatDecimal(value / 1'000, 1) + "K";
    return text_helpers_detail::formatDecimal(value, 6);
}

}  // namespace rh

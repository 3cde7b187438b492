/*
 * Byte-level text helpers in three groups. Trimming, splitting, replacing and the simple case
 * functions compare bytes and change nothing but ASCII letters. The UTF-8 and UTF-16 functions
 * walk the text through decodeOne, which moves past at least one byte per call, so their loops end
 * even on broken input; because they share it, the counted lengths agree with the converted
 * strings. toLowerUnicode and foldForSearch hand text to ICU only when it holds a byte of 0x80 or
 * more.
 */
#include "platform/base/Strings.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace rh {

// The range \t to \r is bytes 9 to 13. Bytes of 0x80 and up fail the test whether char is signed
// or not, so trimming cannot cut into a UTF-8 sequence.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimLeft(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && isAsciiSpace(text[b])) ++b;
    return std::string(text.substr(b));
}

std::string trimRight(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && isAsciiSpace(text[e - 1])) --e;
    return std::string(text.substr(0, e));
}

std::string trim(std::string_view text) {
    // The second loop stops at b, so a text of spaces only ends with b == e and gives an empty
    // string instead of a negative length.
    size_t b = 0, e = text.size();
    while (b < e && isAsciiSpace(text[b])) ++b;
    while (e > b && isAsciiSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string trim(std::string_view text, std::string_view bytes) {
    // The set is matched byte by byte: a non-ASCII character in it stands for its separate bytes,
    // not for the character.
    size_t b = text.find_first_not_of(bytes);
    // Reached for an empty text or one made only of the given bytes. Without this return, substr
    // would throw on npos.
    if (b == std::string_view::npos) return {};
    size_t e = text.find_last_not_of(bytes);
    return std::string(text.substr(b, e - b + 1));
}

std::vector<std::string> split(std::string_view text, std::string_view separator, bool skipEmpty) {
    std::vector<std::string> out;
    // An empty separator would be found at start again and again without moving forward, so the
    // text is answered as a single piece.
    if (separator.empty()) {
        if (!(skipEmpty && text.empty())) out.emplace_back(text);
        return out;
    }
    size_t start = 0;
    while (true) {
        // With "a,,b" and ",", the finds at 1 and 2 give "a" and "", and the last piece is "b".
        // After a trailing separator start equals the text's size, which substr accepts, so "a,"
        // ends with an empty piece.
        size_t at = text.find(separator, start);
        std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!(skipEmpty && piece.empty())) out.emplace_back(piece);
        if (at == std::string_view::npos) break;
        start = at + separator.size();
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty match would never move start forward, and the loop below would not end.
    if (from.empty()) return std::string(text);
    std::string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        // The search goes on in the source text after the match, so inserted text is not searched
        // again and replacing "a" with "aa" ends. Matches do not overlap: "aaa" with "aa" replaced
        // by "b" gives "ba".
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

namespace {
// Plain range checks keep the result independent of the C locale, which std::tolower is not.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string toUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperAscii(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // ASCII case changes keep the length, so different sizes can never match. Non-ASCII letters
    // must be equal byte for byte: "É" and "é" differ here.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
    // The size check must come first, since the subtraction would wrap around for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

namespace {

// Decodes one character at `i`, advancing `i` past it (or past the maximal ill-formed subpart,
// answering U+FFFD). `ok` tells which.
char32_t decodeOne(std::string_view s, size_t& i, bool& ok) {
    // char may be signed; without the cast, bytes of 0x80 and up could be negative and fail the
    // range checks below.
    auto byte = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t b0 = byte(i);
    ok = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    char32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // A smaller second byte would be overlong: F0 8F BF BF would spell U+FFFF, which fits in
        // three bytes.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte, or a byte that can start no character, is consumed alone.
        ++i;
        ok = false;
        return kReplacementCharacter;
    }
    size_t k = i + 1;
    for (int n = 0; n < need; ++n, ++k) {
        // The text ends inside a sequence: the bytes read so far count as one broken part, so a
        // final E2 82 gives one U+FFFD.
        if (k >= s.size()) {
            i = k;
            ok = false;
            return kReplacementCharacter;
        }
        uint8_t b = byte(k);
        // Only the second byte has the narrowed range; later ones may be anything from 0x80 to
        // 0xBF.
        uint8_t l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            i = k;  // the offending byte starts the next character
            ok = false;
            return kReplacementCharacter;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC (the euro sign).
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    bool ok = true;
    while (i < text.size()) {
        decodeOne(text, i, ok);
        // The flag decides, not the returned character, because a correctly encoded U+FFFD in the
        // text is valid.
        if (!ok) return false;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so the output is always well-formed UTF-8.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string sanitizeUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    // Only a starting size: one broken byte becomes the three bytes of U+FFFD, so the result can
    // outgrow the source.
    out.reserve(text.size() + 8);
    size_t i = 0;
    bool ok;
    while (i < text.size()) {
        size_t start = i;
        char32_t cp = decodeOne(text, i, ok);
        if (ok)
            out.append(text.substr(start, i - start));
        else
            appendUtf8(out, cp);
    }
    return out;
}

std::u32string utf8ToCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    bool ok;
    while (i < text.size()) out += decodeOne(text, i, ok);
    return out;
}

std::string codePointsToUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t cp : codePoints) appendUtf8(out, cp);
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: a character of one to three bytes gives one unit, one of four bytes
    // gives two, and a broken part of at least one byte gives one.
    out.reserve(text.size());
    size_t i = 0;
    bool ok;
    while (i < text.size()) {
        char32_t cp = decodeOne(text, i, ok);
        if (cp >= 0x10000) {
            // The 20 bits left are halved between the surrogates: U+1F600 leaves 0xF600, whose
            // high part 0x3D gives D83D and low part 0x200 gives DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            // decodeOne never answers a surrogate, so the unit stands for itself.
            out += char16_t(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            // The low surrogate was used with the high one; without this step it would be written
            // again as U+FFFD.
            ++i;
        } else {
            appendUtf8(out, u);  // a lone surrogate becomes U+FFFD
        }
    }
    return out;
}

size_t utf16Length(std::string_view text) {
    // A single-byte character is one unit: the run of them that opens most texts is not decoded,
    // and is stepped over eight bytes at a time.
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t i = 0;
    uint64_t word;
    for (; i + sizeof word <= text.size(); i += sizeof word) {
        // memcpy reads the word from any alignment. The mask tests the top bit of all eight bytes,
        // so byte order does not matter.
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & kHighBits) break;
    }
    // False only when the loop broke off at a word with a non-ASCII byte. For 13 ASCII bytes i is
    // 8 here, and the word read below covers bytes 5 to 12.
    if (i + sizeof word > text.size()) {
        // Fewer than eight bytes left after single-byte words: the last eight bytes read as one word
        // (over bytes already looked at), or a short text's bytes in a cleared word, tell whether
        // the rest is single-byte too.
        if (text.size() >= sizeof word) {
            std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
        } else {
            word = 0;
            // An empty view may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (!text.empty()) std::memcpy(&word, text.data(), text.size());
        }
        if (!(word & kHighBits)) return text.size();
    }
    while (i < text.size() && uint8_t(text[i]) < 0x80) ++i;
    // The i bytes passed so far are one unit each. "aé😀" starts here with 1, then adds 1 and 2 for
    // a total of 4.
    size_t n = i;
    bool ok;
    while (i < text.size()) n += decodeOne(text, i, ok) >= 0x10000 ? 2 : 1;
    return n;
}

size_t utf8OffsetOfUtf16Offset(std::string_view text, size_t utf16Offset) {
    // Whole characters are consumed until enough units are passed, so offset 1 in "😀" answers 4,
    // the end of the emoji.
    size_t units = 0, i = 0;
    bool ok;
    while (i < text.size() && units < utf16Offset) units += decodeOne(text, i, ok) >= 0x10000 ? 2 : 1;
    return i;
}

std::string prefixWithinUtf16Units(std::string_view text, size_t maxUnits) {
    // Cleaned first, because end is a byte offset into the string that is cut and returned, and
    // replacements shift offsets.
    std::string clean = sanitizeUtf8(text);
    size_t units = 0, i = 0, end = 0;
    bool ok;
    while (i < clean.size()) {
        units += decodeOne(clean, i, ok) >= 0x10000 ? 2 : 1;
        if (units > maxUnits) break;
        // i is already past the character just counted, so end keeps the last boundary that fits.
        // "a😀" with a limit of 2 counts 1, then 3, and is cut after "a".
        end = i;
    }
    clean.resize(end);
    return clean;
}

std::string toLowerUnicode(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
    if (ascii) return toLower(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The root locale keeps language rules out, such as the Turkish one that lowers "I" to a
    // dotless i.
    source.toLower(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

std::string foldForSearch(std::string_view text) {
    // Plain ASCII has no decompositions or marks, and folds to lower case.
    bool ascii = true;
    for (const char c : text) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
    if (ascii) return toLower(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // The normalizer is a shared ICU instance that must not be deleted. If it cannot be had,
    // matching falls back to ASCII case only and accents still count.
    if (U_FAILURE(status) || !nfd) return toLower(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // Decomposition splits "é" into "e" and U+0301, so that the accent can be dropped as a
    // character of its own.
    icu::UnicodeString decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status)) return toLower(text);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can bring marks of its own ("İ" folds to "i" + U+0307): drop marks after it.
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // Steps by whole code points, one or two units, so a surrogate pair is never looked at in
        // halves.
        i += U16_LENGTH(c);
    }
    std::string out;
    bare.toUTF8String(out);
    return out;
}

bool containsFoldedPart(std::string_view text, std::string_view foldedPart) {
    // find would report an empty string at position 0 and so match every text.
    if (foldedPart.empty()) return false;
    return foldForSearch(text).find(foldedPart) != std::string::npos;
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view part) {
    // A part made only of combining marks folds to nothing, and so is found in no text.
    return containsFoldedPart(text, foldForSearch(part));
}

}  // namespace rh

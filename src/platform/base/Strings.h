// String helpers: ASCII trimming, splitting, joining and case changes, the UTF-8 <-> UTF-16
// conversions that the platform's strings need (their lengths and ranges count UTF-16 units), and
// the search fold that case- and diacritic-insensitive matching compares (over ICU).
// Pure functions; safe on any thread. Invalid UTF-8 or UTF-16 never throws: each broken sequence
// becomes U+FFFD (the replacement character).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rh {

// ASCII white space: space, \t, \n, \v, \f, \r.
bool isAsciiSpace(char c);
std::string trim(std::string_view text);
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);
// Trims any of the given bytes from both ends.
std::string trim(std::string_view text, std::string_view bytes);

// Splits at every occurrence of the separator (a non-empty string). Empty pieces are kept unless
// skipEmpty: split("a,,b", ",") is {"a", "", "b"}; split("", ",") is {""}.
std::vector<std::string> split(std::string_view text, std::string_view separator, bool skipEmpty = false);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// ASCII only; other bytes (UTF-8 sequences included) stay as they are.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// Unicode lower case of UTF-8 text (ICU, language-independent rules): "ÉMILE" -> "émile". No case
// folding and no accent removal ("STRASSE" stays apart from "straße"). Broken UTF-8 becomes U+FFFD.
std::string toLowerUnicode(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix);
bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

// UTF-8. Decoding follows the Unicode recommendation: every maximal ill-formed subpart (a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate, a value above U+10FFFF)
// becomes one U+FFFD.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
bool isValidUtf8(std::string_view text);
// The text with every ill-formed subpart replaced; valid text comes back unchanged.
std::string sanitizeUtf8(std::string_view text);
std::u32string utf8ToCodePoints(std::string_view text);
void appendUtf8(std::string& out, char32_t codePoint);  // surrogates/out of range -> U+FFFD
std::string codePointsToUtf8(std::u32string_view codePoints);

std::u16string utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// The length of the text in UTF-16 units (the platform's string length): "a" 1, "é" 1, "日" 1,
// an emoji outside the basic plane 2. Equals utf8ToUtf16(text).size().
size_t utf16Length(std::string_view text);
// Byte offset in (valid or sanitised) UTF-8 text of the given UTF-16 offset; an offset inside a
// surrogate pair or past the end answers the end of that character / the text's size.
size_t utf8OffsetOfUtf16Offset(std::string_view text, size_t utf16Offset);
// The longest prefix of the text that has at most `maxUnits` UTF-16 units: every cut of a text to N
// platform characters goes through it. A character that the cut would split (a surrogate pair across
// the limit) is dropped whole, so "…😀" cut inside the emoji ends before it.
std::string prefixWithinUtf16Units(std::string_view text, size_t maxUnits);

// The search fold (case- and diacritic-insensitive matching): canonical decomposition, full case
// folding, then every combining mark (general category Mn) dropped. foldForSearch("Beyoncé") is
// "beyonce", "ÅNGSTRÖM" gives "angstrom", "Straße" gives "strasse"; letters without a decomposition
// ("ø", "ł") stay. Ill-formed UTF-8 folds as its U+FFFD replacement.
std::string foldForSearch(std::string_view text);
// Whether `text` contains `part` under the search fold. An empty part is contained in nothing.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view part);
// The same with a part folded already (foldForSearch), for one part against many texts.
bool containsFoldedPart(std::string_view text, std::string_view foldedPart);

}  // namespace rh

#include "platform/base/Strings.h"

#include <gtest/gtest.h>

namespace rh {
namespace {

TEST(StringsTest, TrimSplitJoinReplace) {
    EXPECT_EQ(trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trimLeft("  x "), "x ");
    EXPECT_EQ(trimRight("  x "), "  x");
    EXPECT_EQ(trim("//a/b//", "/"), "a/b");
    EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x");  // only ASCII blanks

    struct Case {
        const char* text;
        const char* sep;
        bool skipEmpty;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a,,b", ",", false, {"a", "", "b"}},
        {"a,,b", ",", true, {"a", "b"}},
        {"", ",", false, {""}},
        {"", ",", true, {}},
        {",a,", ",", false, {"", "a", ""}},
        {"a$$b$$", "$$", false, {"a", "b", ""}},
        {"abc", "", false, {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.sep, c.skipEmpty), c.parts) << c.text;
    EXPECT_EQ(join({"n", "1", "GET", "/p", "k"}, "$"), "n$1$GET$/p$k");
    EXPECT_EQ(join({}, ","), "");
    EXPECT_EQ(replaceAll("http://h/a:b", "/", "s"), "http:sshsa:b");
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(StringsTest, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(toLower("HeLLo-\xC3\x89"), "hello-\xC3\x89");
    EXPECT_EQ(toUpper("mp4 \xC3\xA9"), "MP4 \xC3\xA9");
    EXPECT_TRUE(hasPrefixIgnoringCase("HTTPS://x", "https:"));
    EXPECT_FALSE(hasPrefixIgnoringCase("http", "https"));
    EXPECT_TRUE(hasSuffixIgnoringCase("clip.MP4", ".mp4"));
    EXPECT_TRUE(equalsIgnoringCase("Content-Type", "content-type"));
    EXPECT_FALSE(equalsIgnoringCase("a", "ab"));
    EXPECT_TRUE(startsWith("rest/v2", "rest/"));
    EXPECT_TRUE(endsWith("a.json", ".json"));
    EXPECT_TRUE(contains("a#b", "#"));
}

TEST(StringsTest, Utf16LengthCountsPlatformUnits) {
    struct Case {
        const char* utf8;
        size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},                      // é
        {"\xE6\x97\xA5\xE6\x9C\xAC", 2},      // 日本
        {"\xF0\x9F\x98\x80", 2},              // 😀 (outside the basic plane)
        {"a\xF0\x9F\x98\x80" "b", 4},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4},  // 👍 + skin tone: two supplementary code points
        {"\xC3", 1},                          // truncated: one replacement character
        {"\xF0\x9F\x98", 1},                  // truncated emoji
        {"\xFF\xFE", 2},                      // two stray bytes
        // A run of single-byte characters, then others.
        {"hello \xE6\x97\xA5", 7},
        {"ab\xF0\x9F\x98\x80" "cd", 6},
        {"abc\xC3", 4},                       // then a truncated sequence
        {"Person 1234\xFF", 12},              // then a stray byte
        // Runs stepped over a word at a time: one ending at a word's edge, inside the second
        // word, a character of several bytes across a word's edge, a run of whole words.
        {"abcdefgh\xC3\xA9", 9},
        {"abcdefghijklm\xE6\x97\xA5xyz", 17},
        {"abcdefg\xF0\x9F\x98\x80" "abcdefgh", 17},
        {"abcdefghijklmnop", 16},
        // The bytes after the last whole word, read as one word with the bytes before them: all
        // single-byte, or one of several bytes there; a text shorter than a word.
        {"abcdefghi", 9},
        {"abcdefg", 7},
        {"abcdefghij\xC3\xA9", 11},
        {"abcdefgh\xF0\x9F\x98\x80", 10},
        {"abcdefghijklmno\xFF", 16},
        {"\xFF" "abc", 4},
        {"ab\xC3\xA9", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.utf8), c.units) << c.utf8;
        EXPECT_EQ(utf8ToUtf16(c.utf8).size(), c.units) << c.utf8;
    }
}

TEST(StringsTest, Utf8Utf16ConversionsRoundTripAndReplaceBrokenInput) {
    const std::string mixed = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z";
    std::u16string u16 = utf8ToUtf16(mixed);
    EXPECT_EQ(u16, u"a\u00E9\u65E5\U0001F600z");
    EXPECT_EQ(utf16ToUtf8(u16), mixed);
    EXPECT_EQ(utf8ToCodePoints(mixed), U"a\u00E9\u65E5\U0001F600z");
    EXPECT_EQ(codePointsToUtf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");

    // Lone surrogates in UTF-16 become U+FFFD.
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

    // Each maximal ill-formed subpart of UTF-8 becomes one U+FFFD.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\xC3\x28", R + "("},                 // lead byte without continuation
        {"\xE6\x97", R},                       // truncated 3-byte sequence
        {"\xC0\xAF", R + R},                   // overlong "/"
        {"\xED\xA0\x80", R + R + R},           // encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
        {"\x80x", R + "x"},                    // stray continuation byte
        {"ok \xC3\xA9", "ok \xC3\xA9"},        // valid text unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.in), c.out);
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(c.in)), c.out);
    }
}

TEST(StringsTest, Utf16OffsetsMapToByteOffsets) {
    const std::string text = "a\xF0\x9F\x98\x80\xC3\xA9z";  // a 😀 é z: units 0,1-2,3,4
    EXPECT_EQ(utf8OffsetOfUtf16Offset(text, 0), 0u);
    EXPECT_EQ(utf8OffsetOfUtf16Offset(text, 1), 1u);
    EXPECT_EQ(utf8OffsetOfUtf16Offset(text, 3), 5u);
    EXPECT_EQ(utf8OffsetOfUtf16Offset(text, 4), 7u);
    EXPECT_EQ(utf8OffsetOfUtf16Offset(text, 2), 5u);   // inside the pair: end of the emoji
    EXPECT_EQ(utf8OffsetOfUtf16Offset(text, 99), text.size());
}

TEST(StringsTest, SearchFoldDropsCaseAndDiacritics) {
    struct Case {
        const char* text;
        const char* folded;
    };
    const Case cases[] = {
        {"Beyonc\u00e9", "beyonce"},              // precomposed é
        {"Beyonce\u0301", "beyonce"},             // e + combining acute
        {"\u00c5NGSTR\u00d6M", "angstrom"},      // Å, Ö
        {"Stra\u00dfe", "strasse"},               // full folding: ß -> ss
        {"\u0130stanbul", "istanbul"},            // İ folds to i + dot above; the dot goes
        {"Se\u00f1or \u00c7a", "senor ca"},
        {"\u00d8ystein \u0141\u00f3d\u017a", "\u00f8ystein \u0142odz"},  // ø, ł: no decomposition
        {"\u65e5\u672c", "\u65e5\u672c"},      // no case, no marks
        {"ABC xyz 09", "abc xyz 09"},
        {"", ""},
        {"a\xC3", "a\uFFFD"},                    // a truncated sequence
    };
    for (const auto& c : cases) EXPECT_EQ(foldForSearch(c.text), c.folded) << c.text;

    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("Crazy in Love - Beyonc\u00e9", "beyonce"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("Beyonce", "BEYONC\u00c9"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("Caf\u00e9 del Mar", "E DEL"));
    EXPECT_FALSE(containsIgnoringCaseAndDiacritics("Caf\u00e9", "cafes"));
    EXPECT_FALSE(containsIgnoringCaseAndDiacritics("anything", "")) << "an empty part matches nothing";
    EXPECT_TRUE(containsFoldedPart("R\u00c9SUM\u00c9", foldForSearch("resume")));
}

TEST(StringsTest, UnicodeLowerCaseKeepsAccentsAndDoesNotFold) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"\u00c9MILE", "\u00e9mile"},                        // É
        {"Beyonce\u0301", "beyonce\u0301"},                  // the combining mark stays
        {"STRASSE Stra\u00dfe", "strasse stra\u00dfe"},       // ß is lower case already: no folding
        {"\u0414\u0416\u041e\u041d", "\u0434\u0436\u043e\u043d"},  // Cyrillic
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // Greek: the final sigma
        {"ABC xyz 09", "abc xyz 09"},
        {"", ""},
        {"A\xC3", "a\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(toLowerUnicode(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace rh

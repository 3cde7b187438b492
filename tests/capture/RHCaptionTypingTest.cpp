// The caption typing rules: line breaks, "@", whole-mention deletion, the width limit, ranges
// outside the text, and where a chosen mention goes.
#include <gtest/gtest.h>

#include "capture/RHCaptionTyping.h"
#include "support/TestHome.h"
#include "widgets/TextHelpers.h"

namespace rh {
namespace {

using Kind = CaptionTypingResult::Kind;

// Hands the rules the real caption measurement as their fit test, so the limit rows below depend
// on how wide the text draws and not on a character count.
bool realFit(std::string_view t) { return fitForVideoCaption(t); }

class CaptionTypingTest : public test::TestHomeTest {};

TEST_F(CaptionTypingTest, ChangesByRule) {
    // Three hundred wide letters are certain to overflow the caption. The assertion before the
    // loop checks this first, because the rows about the limit prove nothing if this text fits.
    const std::string wide(300, 'W');
    struct Case {
        const char* name;
        std::string text;
        TextRange range;
        std::string typed;
        size_t caret;
        bool multiLine;
        Kind kind;
        std::string result;
        size_t resultCaret;
    };
    // An empty typed string is a deletion. In "hi @bob " the range {7, 1} is the space that closes
    // the mention, so all of "@bob " goes and "hi " is left with the caret at 3. In "@bob x " a
    // word stands between the mention and the deleted space, so the edit is accepted as it is.
    const Case cases[] = {
        {"line break", "hi", {2, 0}, "\n", 2, true, Kind::Refuse, "", 0},
        {"line break in the single-line field", "hi", {2, 0}, "\n", 2, false, Kind::Accept, "", 0},
        {"@ within the limit", "hi ", {3, 0}, "@", 3, true, Kind::OpenPicker, "hi @", 4},
        {"@ in the single-line field", "hi ", {3, 0}, "@", 3, false, Kind::AcceptAndOpenPicker, "hi @", 4},
        {"@ past the limit", wide, {300, 0}, "@", 300, true, Kind::Refuse, "", 0},
        {"space after a mention", "hi @bob ", {7, 1}, "", 8, true, Kind::ReplaceText, "hi ", 3},
        {"space after a word after a mention", "@bob x ", {6, 1}, "", 7, true, Kind::Accept, "", 0},
        {"space without any @", "a b ", {3, 1}, "", 4, true, Kind::Accept, "", 0},
        {"letter", "hi", {2, 0}, "x", 2, true, Kind::Accept, "", 0},
        {"text past 720 pt", wide, {300, 0}, "x", 300, true, Kind::Refuse, "", 0},
        {"shorter text past the limit", wide + "x", {300, 1}, "", 301, true, Kind::Accept, "", 0},
        {"range past the end", "hi", {5, 1}, "", 2, true, Kind::Refuse, "", 0},
        {"range running past the end", "hi", {1, 4}, "", 2, true, Kind::Refuse, "", 0},
    };
    ASSERT_FALSE(fitForVideoCaption(wide));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RHCaptionTyping::shouldChange(c.text, c.range, c.typed, c.caret, c.multiLine, realFit);
        EXPECT_EQ(r.kind, c.kind);
        // Only these kinds carry a text and a caret. The Accept and Refuse rows leave both columns
        // blank, and they are not compared.
        if (c.kind == Kind::ReplaceText || c.kind == Kind::OpenPicker || c.kind == Kind::AcceptAndOpenPicker) {
            EXPECT_EQ(r.text, c.result);
            EXPECT_EQ(r.caret, c.resultCaret);
        }
    }
}

TEST_F(CaptionTypingTest, AMentionGoesRightAfterItsAtAndNeverPastTheEndOrIntoAPair) {
    struct Case {
        const char* name;
        std::string text;
        size_t position;
        std::string result;
    };
    // The position is that of the "@" and the name goes one place after it, followed by a space:
    // position 3 in "hi @ you" inserts at 4, which leaves two spaces before "you". Position 50 is
    // cut back to the end. The emoji takes two units, so 1 + 1 falls between its halves and the
    // name moves behind it.
    const Case cases[] = {
        {"after the @", "hi @", 3, "hi @ann "},
        {"inside the text", "hi @ you", 3, "hi @ann  you"},
        {"stale position past the end", "hi @", 50, "hi @ann "},
        {"between the halves of a pair", "a\xF0\x9F\x98\x80", 1, "a\xF0\x9F\x98\x80" "ann "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_TRUE(RHCaptionTyping::insertMention(text, c.position, "ann", realFit));
        EXPECT_EQ(text, c.result);
    }
    std::string full(300, 'W');
    std::string before = full;
    // A text already over the limit refuses the mention and must come back unchanged, though
    // insertMention edits its argument in place.
    EXPECT_FALSE(RHCaptionTyping::insertMention(full, 10, "ann", realFit));
    EXPECT_EQ(full, before);
}

}  // namespace
}  // namespace rh

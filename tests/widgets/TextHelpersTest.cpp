/*
 * Checks the text helpers: finding handles and tags, linking and styling them, tapping the links,
 * weighing and shortening, and splitting captions by width. Strings go in as UTF-8, but link and
 * style ranges count UTF-16 units, so much of the data mixes one-, two- and three-byte characters
 * with surrogate pairs. Layout tests replace the font's widths with a fixed advance, which the
 * fixture clears afterwards; the Chinese caption test needs the real faces. Taps pass through a
 * window's hit testing rather than straight to the callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Strings.h"
#include "platform/foundation/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "widgets/TextHelpers.h"

namespace rh {
namespace {

class TextHelpersTest : public test::TestHomeTest {
protected:
    // The advance is set on the shared measurer, and left in place it would falsify the real
    // widths that ChineseCaptionsMeasureWithTheCjkFace compares.
    void TearDown() override { TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt); }
};

// Returns the text under each link. The ranges count UTF-16 units, so the text is widened before
// it is cut; cutting the UTF-8 string would go wrong after the first character outside ASCII.
std::vector<std::string> linkedTexts(const AttributedLabel& label) {
    std::vector<std::string> out;
    std::u16string whole = utf8ToUtf16(label.text());
    for (auto& link : label.links()) out.push_back(utf16ToUtf8(whole.substr(link.range.location, link.range.length)));
    return out;
}

TEST_F(TextHelpersTest, HandlesAreLinkedToProfiles) {
    struct Case {
        std::string text;
        std::vector<std::string> linked;
        std::vector<std::string> urls;
    };
    std::string letters25 = "abcdefghijklmnopqrstuvwxy";
    // The rules the cases show: a dot at the end is not part of the handle, one letter is too
    // short, a handle stops after 20 characters with the rest left as plain text, and a handle is
    // found even inside a word, as in "me@example".
    std::vector<Case> cases = {
        {"hi @user.x.", {"@user.x"}, {"reelhop://profile?uniqueHandler=user.x"}},
        {"@a", {}, {}},
        {"@" + letters25, {"@" + letters25.substr(0, 20)}, {"reelhop://profile?uniqueHandler=" + letters25.substr(0, 20)}},
        {"mail me@example", {"@example"}, {"reelhop://profile?uniqueHandler=example"}},
        {"no handles here", {}, {}},
    };
    for (auto& c : cases) {
        AttributedLabel label;
        label.setLinkedText(c.text);
        label.applyAtLink();
        EXPECT_EQ(linkedTexts(label), c.linked) << c.text;
        std::vector<std::string> urls;
        for (auto& link : label.links()) urls.push_back(link.url);
        EXPECT_EQ(urls, c.urls) << c.text;
    }
    // The validity check agrees with the matcher about the closing dot and the single letter.
    EXPECT_TRUE(isValidHandle("user.x"));
    EXPECT_FALSE(isValidHandle("user."));
    EXPECT_FALSE(isValidHandle("a"));
}

TEST_F(TextHelpersTest, TagsNeedALetterAndEncodeTheirValue) {
    struct Case {
        std::string text;
        std::vector<std::string> linked;
        std::vector<std::string> urls;
    };
    // Digits alone make no tag, but they may stand before a letter. The full-width sign opens a
    // tag too. The linked text keeps its sign, while the address carries only the name, with its
    // UTF-8 bytes percent-encoded, so the one letter é becomes %C3%A9.
    std::vector<Case> cases = {
        {"#123", {}, {}},
        {"#2016summer!", {"#2016summer"}, {"reelhop://tag?tagName=2016summer"}},
        {"\xEF\xBC\x83\xE9\x9F\xB3\xE4\xB9\x90", {"\xEF\xBC\x83\xE9\x9F\xB3\xE4\xB9\x90"},
         {"reelhop://tag?tagName=%E9%9F%B3%E4%B9%90"}},
        {"#Caf\xC3\xA9 and #ok_go", {"#Caf\xC3\xA9", "#ok_go"},
         {"reelhop://tag?tagName=Caf%C3%A9", "reelhop://tag?tagName=ok_go"}},
    };
    for (auto& c : cases) {
        AttributedLabel label;
        label.setLinkedText(c.text);
        label.applyTagLink();
        EXPECT_EQ(linkedTexts(label), c.linked) << c.text;
        std::vector<std::string> urls;
        for (auto& link : label.links()) urls.push_back(link.url);
        EXPECT_EQ(urls, c.urls) << c.text;
    }
}

// A label in a key window, touched through the window's hit testing.
struct LabelOnScreen {
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    UITestDriver driver{window.get()};
    explicit LabelOnScreen(const std::shared_ptr<View>& view) {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->view()->addSubview(view);
        RunLoop::main().runUntilIdle();
    }
};

TEST_F(TextHelpersTest, TappingALinkHandsItsAddressOn) {
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    auto label = std::make_shared<AttributedLabel>(Rect(10, 100, 300, 30));
    LabelOnScreen screen(label);
    label->linkAttributes.underline = true;
    label->setLinkedText("see @someone and #fun");
    label->applyAtLink();
    label->applyTagLink();
    std::vector<std::string> tapped;
    label->onLinkTap = [&](const std::string& url) { tapped.push_back(url); };
    // The tag is tapped before the handle, so the recorded order shows that it follows the taps
    // and not the positions in the text.
    EXPECT_TRUE(label->tapLinkWithText("#fun"));
    EXPECT_TRUE(label->tapLinkWithText("@someone"));
    // "see" is in the text but is no link, so the call fails and records nothing.
    EXPECT_FALSE(label->tapLinkWithText("see"));
    EXPECT_EQ(tapped, (std::vector<std::string>{"reelhop://tag?tagName=fun", "reelhop://profile?uniqueHandler=someone"}));
    // "@someone" starts at index 4, so 5 is its first letter.
    auto attributes = label->attributedText().attributesAt(5);
    EXPECT_TRUE(attributes.underline);
    EXPECT_EQ(attributes.link, "reelhop://profile?uniqueHandler=someone");

    // The user's finger: the character under it is found from the laid-out line (ten points a
    // character from the label's left edge, centred vertically).
    tapped.clear();
    // The "@" is character 4, so its middle is 10 + 4 * 10 + 5 = 55. The label spans y 100 to 130,
    // with its middle at 115.
    Point onHandle{10 + 4 * 10 + 5, 115}, onSee{10 + 5, 115};
    ASSERT_TRUE(screen.driver.tapAt(onSee).ok());
    EXPECT_TRUE(tapped.empty());
    ASSERT_TRUE(screen.driver.tapAt(onHandle).ok());
    EXPECT_EQ(tapped, std::vector<std::string>{"reelhop://profile?uniqueHandler=someone"});
    // Down on the link, lifted far from it: nothing opens.
    screen.window->injectTouchesBegan({onHandle});
    // x 255 is still inside the label, which ends at 310, but behind the text: 21 characters end
    // at 10 + 210 = 220.
    screen.window->injectTouchesMoved({{onHandle.x + 200, onHandle.y}});
    screen.window->injectTouchesEnded();
    EXPECT_EQ(tapped.size(), 1u);

    // A reused label: new text drops the old links, attributed or plain.
    label->setText("plain words now, no links at all");
    // The same point that opened the profile now lies on plain words.
    ASSERT_TRUE(screen.driver.tapAt(onHandle).ok());
    EXPECT_EQ(tapped.size(), 1u);
    EXPECT_TRUE(label->links().empty());
    label->setLinkedText("see @someone");
    label->applyAtLink();
    // Replaces the text while a link is in place, and the new text's handle stays unlinked until
    // applyAtLink runs again.
    label->setAttributedText(AttributedString("see @another"));
    EXPECT_TRUE(label->links().empty());
    label->applyAtLink();
    ASSERT_EQ(label->links().size(), 1u);
    label->removeAllLinks();
    EXPECT_TRUE(label->links().empty());
    // Puts the link back for the touch checks below, where a refusal must come from the hit test
    // and not from a missing link.
    label->applyAtLink();

    // Covered by another view, or out of the window: the link takes no touch.
    auto cover = std::make_shared<View>(Rect(0, 90, 320, 50));
    // Added last, so it lies over the label. It spans y 90 to 140 and hides the label's 100 to 130
    // completely.
    screen.root->view()->addSubview(cover);
    EXPECT_FALSE(label->tapLinkWithText("@another"));
    cover->removeFromSuperview();
    EXPECT_TRUE(label->tapLinkWithText("@another"));
    EXPECT_EQ(tapped.back(), "reelhop://profile?uniqueHandler=another");
    label->removeFromSuperview();
    EXPECT_FALSE(label->tapLinkWithText("@another"));

    // The measuring form adds attributes without links.
    AttributedString text("a @bc #de");
    TextAttributes bold;
    bold.font = Font{"AvenirNext-Bold", 12};
    applyAtLinkToAttrString(text, bold);
    // Runs on the string the handles were just styled in, and must leave their font in place.
    // "@bc" starts at index 2 and "#de" at 6, so indexes 3 and 7 are the first letters of each.
    applyTagLinkToAttrString(text, bold);
    EXPECT_EQ(text.attributesAt(3).font, bold.font);
    EXPECT_EQ(text.attributesAt(7).font, bold.font);
    EXPECT_EQ(text.attributesAt(3).link, std::nullopt);
    EXPECT_EQ(text.attributesAt(0).font, std::nullopt);
}

// The styling covers exactly the links' ranges, text after text (long, short, none, pairs before
// a link, the full-width sign), whatever was styled before on the same thread.
TEST_F(TextHelpersTest, LinkStylingCoversExactlyTheMatchesTextAfterText) {
    TextAttributes bold;
    bold.font = Font{"AvenirNext-Bold", 12};
    // The emoji take two UTF-16 units each, so ranges counted in characters would land too early
    // in that text. "@x" is too short and "#" has no name, so neither is styled. "@ab" comes
    // twice, and both places must be.
    const std::vector<std::string> texts = {
        "a long one: @first_handle and @second.one, #tag_one #two and more words after them all",
        "@x",
        "no links at all",
        "\U0001F525\U0001F525 @fire_fan #\U0001F525 #hot \xEF\xBC\x83wide",
        "#",
        "@ab #c9 @ab",
        "",
    };
    // In the second round the long text comes after the empty one, so anything a call left behind
    // for the next would show.
    for (int round = 0; round < 2; ++round) {
        for (const auto& t : texts) {
            SCOPED_TRACE(t);
            // The expected ranges come from the match functions, so this checks that styling
            // agrees with matching, not that the matching itself is right.
            std::vector<TextRange> expected;
            for (const auto& m : handleMatches(t)) expected.push_back(m.range);
            for (const auto& m : tagMatches(t)) expected.push_back(m.range);
            AttributedString text(t);
            applyAtLinkToAttrString(text, bold);
            applyTagLinkToAttrString(text, bold);
            // One flag for each UTF-16 unit, the unit in which the ranges are given.
            std::vector<bool> styled(text.length(), false);
            for (const auto& r : expected)
                for (size_t i = r.location; i < r.end(); ++i) styled[i] = true;
            for (size_t i = 0; i < text.length(); ++i)
                EXPECT_EQ(text.attributesAt(i).font == bold.font, bool(styled[i])) << "unit " << i;
        }
    }
}

// Rows are styled on worker threads too, several at once: each call has a matcher of its own for
// as long as it runs, so every text is styled exactly by its own matches.
TEST_F(TextHelpersTest, LinkStylingOnSeveralThreadsAtOnceStylesEachTextByItsOwnMatches) {
    TextAttributes bold;
    bold.font = Font{"AvenirNext-Bold", 12};
    const std::vector<std::string> texts = {
        "thread zero @alpha_one #first and a few words after",
        "@b #c",
        "a longer caption with @someone_else, @another.one, #tagged #twice and \xEF\xBC\x83wide",
        "nothing to style here at all",
    };
    // Called from the workers as well. It only reads what it captures, and the text and flags it
    // changes are its own.
    auto styledUnits = [&](const std::string& t) {
        AttributedString text(t);
        applyAtLinkToAttrString(text, bold);
        applyTagLinkToAttrString(text, bold);
        std::vector<bool> styled(text.length(), false);
        for (size_t i = 0; i < text.length(); ++i) styled[i] = text.attributesAt(i).font == bold.font;
        return styled;
    };
    // Worked out before a worker exists, so these are the results of one thread running alone.
    std::vector<std::vector<bool>> expected;
    for (const auto& t : texts) expected.push_back(styledUnits(t));
    // The workers count mismatches here instead of using test macros, and the total is checked
    // once they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t n = 0; n < texts.size(); ++n) {
        // n is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because the threads are joined before those variables go out of scope.
        threads.emplace_back([&, n] {
            for (int round = 0; round < 40; ++round) {
                // Starts each thread at a different text: in round 1 thread 0 takes text 1 and
                // thread 3 takes (3 + 1) % 4 = 0. Threads that keep step therefore work on
                // different texts.
                const size_t which = (n + size_t(round)) % texts.size();
                if (styledUnits(texts[which]) != expected[which]) ++wrong;
            }
        });
    }
    // All the threads must have ended before the count is final.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TextHelpersTest, WeightedLengths) {
    struct Case {
        std::string text;
        size_t chars;
    };
    // The length is neither bytes nor characters: the six bytes of two characters count 4, and the
    // four bytes of a single one count 3.
    for (auto& c : {Case{"abc", 3}, Case{"\xE4\xB8\xAD\xE6\x96\x87", 4}, Case{"\xE4\xB8\x80", 1},
                    Case{"\xF0\x9F\x98\x80", 3}, Case{"", 0}}) {
        EXPECT_EQ(charLength(c.text), c.chars) << c.text;
    }
    // The limits are inclusive: a length of 3 meets a minimum of 3 and, two lines down, the upper
    // end of 1 to 3.
    EXPECT_TRUE(isMinCharLength("abc", 3));
    EXPECT_FALSE(isMaxCharLength("abc", 2));
    EXPECT_TRUE(isMinCharLength("abc", 1, 3));
}

TEST_F(TextHelpersTest, CountsAreShortenedInTheLocale) {
    // Fixes language and region, so the decimal sign does not depend on the machine's settings.
    Device::setPreferredLanguages({"en-US"});
    Device::setRegionCode("US");
    struct Case {
        double value;
        const char* text;
    };
    // Shortening starts at 100,000; one below that, all the digits are kept. 123,456 becomes
    // 123.456 thousand and is rounded to one decimal, 1,234,567 keeps two, and 12,345,678 keeps
    // one again. A whole 100 gets no decimals.
    for (auto c : {Case{99'999, "99999"}, Case{100'000, "100K"}, Case{123'456, "123.5K"}, Case{1'234'567, "1.23M"},
                   Case{12'345'678, "12.3M"}, Case{0, "0"}})
        EXPECT_EQ(fiveCharactersFormat(c.value), c.text) << c.value;
    Device::setPreferredLanguages({"de-DE"});
    Device::setRegionCode("DE");
    // The same number as above with the German decimal comma.
    EXPECT_EQ(fiveCharactersFormat(123'456), "123,5K");
}

TEST_F(TextHelpersTest, HashTagKeepsLettersMarksAndNumbersUpTo60Units) {
    EXPECT_EQ(hashTag("Hello, World!"), "HelloWorld");
    // Empty input gives no value rather than an empty string.
    EXPECT_EQ(hashTag(""), std::nullopt);
    EXPECT_EQ(hashTag(std::string(100, 'x')), std::string(60, 'x'));
    // A letter outside the basic plane across units 60 and 61: cut at 59.
    std::string mathBold = "\xF0\x9D\x90\x80";  // U+1D400, a letter
    // 59 letters and the two units of the pair make 61. A cut at 60 would leave half a pair, so
    // the whole letter is dropped.
    EXPECT_EQ(hashTag(std::string(59, 'a') + mathBold + "b"), std::string(59, 'a'));
    // 58 + 2 is exactly 60, so the letter stays and only the "b" is lost.
    EXPECT_EQ(hashTag(std::string(58, 'a') + mathBold + "b"), std::string(58, 'a') + mathBold);
}

TEST_F(TextHelpersTest, CleanUps) {
    // A tag is closed with the same kind of sign that opened it, plain or full-width, before the
    // space or at the end. The literal is split before "b" because a hex escape takes in every hex
    // digit that follows, and "b" is one.
    EXPECT_EQ(hashTagForWeibo("#a \xEF\xBC\x83" "b #c"), "#a# \xEF\xBC\x83" "b\xEF\xBC\x83 #c#");
    EXPECT_EQ(hashTagForWeibo("plain"), "plain");
    EXPECT_EQ(dropSpace("a b,c:d&e.f"), "abcdef");
    EXPECT_EQ(trimSpace(""), std::nullopt);
    // Spaces and the line end go from both ends, while the space inside stays.
    EXPECT_EQ(trimSpace("  a b \n"), "a b");
    struct Case {
        const char* url;
        const char* larger;
    };
    // Only the last path component is rewritten, so "a_1.JPG" stays in the second address although
    // it has the same form. A number behind the underscore becomes 500, and 100x100 becomes
    // 600x600.
    for (auto c : {Case{"http://x.com/a/cover_100.jpg", "http://x.com/a/cover_500.jpg"},
                   Case{"http://x.com/a_1.JPG/b_22.jpg", "http://x.com/a_1.JPG/b_500.jpg"},
                   Case{"https://is1.example/img/100x100-75.jpg", "https://is1.example/img/600x600-75.jpg"},
                   // "HTTP://" is a path component like any other.
                   Case{"HTTP://h/p/x.100x100-75.jpg", "HTTP:/h/p/x.600x600-75.jpg"}})
        EXPECT_EQ(lageriTunesCoverURL(c.url), c.larger) << c.url;
}

TEST_F(TextHelpersTest, CaptionsSplitByAFixedAdvance) {
    TextMeasurer::shared().setFixedAdvanceForTesting(32);  // ten characters to the line (324 points)
    // An empty caption gives one empty line, not an empty list.
    EXPECT_EQ(seperateCaption(""), std::vector<std::string>{""});
    EXPECT_EQ(seperateCaption("abcdefghij"), std::vector<std::string>{"abcdefghij"});
    EXPECT_EQ(seperateCaption("abcdefghijk"), std::vector<std::string>{"abcdefghijk"});  // the last one unmeasured
    // Ten characters take 320 of the 324 points and the eleventh would need 352, so the line
    // breaks after "j".
    EXPECT_EQ(seperateCaption("abcdefghijklm"), (std::vector<std::string>{"abcdefghij", "klm"}));
    // Wider than the whole line, so no character fits.
    TextMeasurer::shared().setFixedAdvanceForTesting(400);
    EXPECT_EQ(seperateCaption("abc"), (std::vector<std::string>{"a", "b", "c"}));  // at least one a line
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    // 71 characters measure 710 points and are accepted; 72 measure 720 and are refused.
    EXPECT_TRUE(fitForVideoCaption(std::string(71, 'a')));
    EXPECT_FALSE(fitForVideoCaption(std::string(72, 'a')));
}

// Chinese text measures and draws with the CJK face, whose ideographs advance one em: the caption
// limit takes 53 of them at 13.5 points (not the 88 that the Latin face's missing glyph allows), and
// a watermark line of 324 points takes 10 at 32 points.
TEST_F(TextHelpersTest, ChineseCaptionsMeasureWithTheCjkFace) {
    // Stops here when no CJK face is installed, with a message that names the cause, instead of
    // failing on widths further down.
    ASSERT_FALSE(FontTable::shared().fallbackFiles().empty()) << "no CJK face installed (scripts/install-deps)";
    auto& m = TextMeasurer::shared();
    EXPECT_DOUBLE_EQ(m.widthOfString("中", captionFontEx()), 13.5);
    EXPECT_DOUBLE_EQ(m.widthOfString("中", Font{"STHeitiSC-Medium", 20}), 20);
    // The two ideographs add 2 * 13.5 = 27 to the width of the Latin letters.
    EXPECT_DOUBLE_EQ(m.widthOfString("ab中文", captionFontEx()), m.widthOfString("ab", captionFontEx()) + 27)
        << "Latin letters keep their own face's advances";

    auto repeat = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "中";
        return s;
    };
    // 53 * 13.5 = 715.5 points fit and 54 * 13.5 = 729 do not, which agrees with the limit between
    // 710 and 720 found with the fixed advance.
    EXPECT_TRUE(fitForVideoCaption(repeat(53)));
    EXPECT_FALSE(fitForVideoCaption(repeat(54)));
    // At 32 points ten ideographs take 320 of the 324 points, so 25 split into 10, 10 and 5.
    EXPECT_EQ(seperateCaption(repeat(25)), (std::vector<std::string>{repeat(10), repeat(10), repeat(5)}));

    // Drawn with the CJK face's glyph in any font: the same ink as the Chinese font itself draws.
    auto ink = [&](const Font& font) {
        GlyphRun run = m.rasterize("中", font, 2);
        long sum = 0;
        for (uint8_t c : run.coverage) sum += c;
        return sum;
    };
    long own = ink(Font{"STHeitiSC-Medium", 20}), fallback = ink(Font{"AvenirNext-Regular", 20});
    // Two blank glyphs would agree with each other, so the Chinese font must have drawn something
    // first.
    ASSERT_GT(own, 0);
    EXPECT_NEAR(double(fallback), double(own), double(own) * 0.02);
}

}  // namespace
}  // namespace rh

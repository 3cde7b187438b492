// The text-input sheet: the count message and the submit item by display length, and what the
// completion hears after submit and cancel.
#include "inbox/CommentsTestSupport.h"
#include "inbox/RHTextInputViewController.h"
#include "support/ScreenSnapshot.h"
#include "widgets/ScreenHelpers.h"

namespace rh::test {
namespace {

// Presents the sheet from root_ with a limit of 140, edits its text view as a user would, and
// records in heard_ what the completion receives.
class TextInputSheetTest : public CommentsTest {
protected:
    // The call count lets a test tell a completion that never ran from one that ran twice, which
    // the text alone would not show.
    struct Heard {
        int calls = 0;
        std::string text;
        bool cancelled = false;
    };
    // Returns null if the presented controller is of another class, so callers assert on it first.
    // Without a completion, an empty std::function is passed and heard_ stays untouched.
    std::shared_ptr<RHTextInputViewController> present(bool withCompletion = true) {
        auto sheet = std::dynamic_pointer_cast<RHTextInputViewController>(presentTextInputViewControllerWithTitle(
            *root_, "report abuse", "Please leave a reason (<140 characters)", 140, "",
            withCompletion ? std::function<void(const std::string&, bool)>([this](const std::string& text, bool cancelled) {
                ++heard_.calls;
                heard_.text = text;
                heard_.cancelled = cancelled;
            })
                           : std::function<void(const std::string&, bool)>()));
        settle();
        return sheet;
    }
    // Replaces the whole text as the user's edit (the delegate hears it).
    static void edit(RHTextInputViewController& sheet, const std::string& text) {
        // The range covers the whole current text, so cases that reuse one sheet don't build on
        // each other's input.
        auto input = sheet.textView();
        ASSERT_TRUE(input->replaceRangeWithText(TextRange{0, input->length()}, text));
    }
    // n counts units, not bytes: a unit such as "中" takes several bytes each time.
    static std::string repeated(const std::string& unit, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += unit;
        return s;
    }
    Heard heard_;
};

TEST_F(TextInputSheetTest, MessageAndSubmitFollowTheDisplayLength) {
    struct Case {
        std::string text;
        std::optional<std::string> message;  // nullopt: hidden
        bool red;
        bool submit;
    };
    // An ASCII letter counts as half and "中" as one, with the total rounded up. So 281 letters
    // make 140.5, taken as 141, one over the limit; 259 make 129.5, taken as 130, leaving 10. At
    // 258 the length is 129 and 11 remain, which is enough for the message to be hidden.
    const std::vector<Case> cases = {
        {repeated("a", 280), "0 characters remain.", false, true},
        {repeated("a", 281), "1 characters exceed.", true, false},
        {repeated("a", 270), "5 characters remain.", false, true},
        {repeated("a", 260), "10 characters remain.", false, true},
        {repeated("a", 259), "10 characters remain.", false, true},
        {repeated("a", 258), std::nullopt, false, true},
        {repeated("中", 141), "1 characters exceed.", true, false},
        {repeated("中", 140), "0 characters remain.", false, true},
    };
    auto sheet = present();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "report abuse");
    EXPECT_EQ(sheet->textView()->placeholder(), "Please leave a reason (<140 characters)");
    auto accessory = sheet->textView()->inputAccessoryView();
    ASSERT_TRUE(accessory);
    EXPECT_EQ(accessory->frame().size, Size(320, 44));
    EXPECT_EQ(sheet->submitItem(), sheet->navigationItem().rightBarButtonItem());
    for (const auto& c : cases) {
        // Twelve bytes hold four whole "中" in UTF-8, so the cut doesn't split a character; the
        // byte count tells apart cases that start alike.
        SCOPED_TRACE(c.text.substr(0, 12) + "... (" + std::to_string(c.text.size()) + " bytes)");
        edit(*sheet, c.text);
        const auto& label = *sheet->lblWarning();
        if (c.message) {
            EXPECT_FALSE(label.isHidden());
            EXPECT_EQ(label.text(), *c.message);
            // The expected colour matters only while the message shows; the hidden case never
            // reads it.
            EXPECT_EQ(label.textColor(), c.red ? Color::rgb255(255, 0, 0) : Color::black());
        } else {
            EXPECT_TRUE(label.isHidden());
        }
        EXPECT_EQ(sheet->submitItem()->enabled, c.submit);
    }
}

TEST_F(TextInputSheetTest, SubmitAndCancelHandTheTextOverAfterTheDismissal) {
    struct Case {
        std::string typed;
        bool cancel;
        std::string heard;
    };
    // Submitting removes the line breaks and trims the ends, so "a\nb" arrives as "ab" and blank
    // input as an empty string. Cancelling hands over the typed text unchanged.
    const std::vector<Case> cases = {
        {"a\nb", false, "ab"},
        {"  \n \n ", false, ""},
        {" two\nlines \n", true, " two\nlines \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The fixture's record outlives each sheet, so it is cleared to keep the call count per
        // case.
        heard_ = {};
        auto sheet = present();
        ASSERT_TRUE(sheet);
        edit(*sheet, c.typed);
        if (c.cancel) sheet->navigationItem().leftBarButtonItem()->perform();
        else sheet->submitItem()->perform();
        // Checked before settling: the completion must not run from within the button's action,
        // only once the dismissal has finished.
        EXPECT_EQ(heard_.calls, 0) << "heard before the sheet went";
        settle();
        // The next case presents from root_ again, so the previous sheet has to be gone.
        EXPECT_EQ(root_->presentedViewController(), nullptr);
        EXPECT_EQ(heard_.calls, 1);
        EXPECT_EQ(heard_.text, c.heard);
        EXPECT_EQ(heard_.cancelled, c.cancel);
    }
}

TEST_F(TextInputSheetTest, SheetShowsTitleInputAndTheCountAboveTheKeyboard) {
    auto sheet = present();
    ASSERT_TRUE(sheet);
    settle();
    EXPECT_TRUE(sheet->textView()->isFirstResponder());
    // The sentence has 40 characters with its trailing space; with 222 letters that is 262, or a
    // length of 131, leaving 9 and so a visible message in the snapshot.
    edit(*sheet, "This klippet copies mine without asking " + repeated("a", 222));
    settle();
    EXPECT_EQ(sheet->lblWarning()->text(), "9 characters remain.");
    expectScreenSnapshot("tests/inbox/snapshots/text-input.png");
}

// Runs both ways out with an empty completion: each must dismiss the sheet without trying to call
// it.
TEST_F(TextInputSheetTest, WithoutCompletionTheSheetOnlyGoes) {
    for (bool cancel : {false, true}) {
        auto sheet = present(false);
        ASSERT_TRUE(sheet);
        edit(*sheet, "words");
        if (cancel) sheet->cancelTapped();
        else sheet->submitTapped();
        settle();
        EXPECT_EQ(root_->presentedViewController(), nullptr);
    }
}

}  // namespace
}  // namespace rh::test

/*
 * Drives text fields, text views and a search bar through a simulated user and through direct
 * responder calls, then checks what delegates, control events and notification observers heard.
 * The fixture puts one field with a logging delegate on a shown screen, and the tests compare
 * whole logs, so a missing, extra or misplaced call fails them. Keyboard state follows the
 * window's first responder: taking focus shows it, losing focus hides it, and an alert or sheet
 * can cover it meanwhile. Keyboard animations and tap recognition run on test time, so a test must
 * call advance() before it expects their later effects.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"

namespace rh::test {
namespace {

// Turns delegate calls into strings in arrival order, so one vector comparison checks order,
// arguments and count together. A change is logged as change(location,length,"replacement"): an
// insertion has length 0 and a deletion has an empty replacement.
struct FieldRecorder : TextFieldDelegate {
    std::vector<std::string> log;
    // The answer to each change request. The request is logged before the answer is given, so a
    // refused change still leaves an entry.
    bool allowChange = true;
    std::optional<bool> textFieldShouldBeginEditing(TextField&) override {
        log.push_back("shouldBegin");
        return std::nullopt;  // not implemented: the default (yes)
    }
    void textFieldDidBeginEditing(TextField&) override { log.push_back("didBegin"); }
    std::optional<bool> textFieldShouldEndEditing(TextField&) override {
        log.push_back("shouldEnd");
        return true;
    }
    void textFieldDidEndEditing(TextField&) override { log.push_back("didEnd"); }
    std::optional<bool> textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange r,
                                                                                const std::string& s) override {
        log.push_back("change(" + std::to_string(r.location) + "," + std::to_string(r.length) + ",\"" + s + "\")");
        return allowChange;
    }
    std::optional<bool> textFieldShouldReturn(TextField& f) override {
        log.push_back("return");
        return false;
    }
};

// The field must sit in the shown controller's view, because a field outside a window can't take
// focus. It spans y 100 to 140, well above a keyboard whose top edge is at 451, so the driver can
// still tap it while the keyboard is up.
class TextInputTest : public UIKitTest {
protected:
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    std::shared_ptr<TextField> field_ = std::make_shared<TextField>(Rect(10, 100, 300, 40));
    std::shared_ptr<FieldRecorder> recorder_ = std::make_shared<FieldRecorder>();
    void SetUp() override {
        show(vc_);
        field_->setDelegate(recorder_);
        vc_->view()->addSubview(field_);
    }
};

// Ranges and length count UTF-16 units, not characters. In "a😀b" the "a" is unit 0, the emoji is
// units 1 and 2, and "b" is unit 3, so the length is 4. Typing asks the delegate once per
// character, never once per unit, which would split the emoji.
TEST_F(TextInputTest, DelegateCallsComeInThePlatformsOrderWithUtf16Ranges) {
    std::vector<std::string> events;
    field_->addAction("began", [&](Control&) { events.push_back("EditingDidBegin"); }, ControlEvent::EditingDidBegin);
    field_->addAction("changed", [&](Control&) { events.push_back("EditingChanged"); }, ControlEvent::EditingChanged);
    field_->addAction("ended", [&](Control&) { events.push_back("EditingDidEnd"); }, ControlEvent::EditingDidEnd);
    ASSERT_TRUE(driver_.tap(*field_).ok());
    EXPECT_TRUE(field_->isFirstResponder());
    ASSERT_TRUE(driver_.type("a😀b").ok());
    EXPECT_EQ(field_->text(), "a😀b");
    EXPECT_EQ(field_->length(), 4u);
    ASSERT_TRUE(driver_.deleteBackward().ok());  // "b"
    ASSERT_TRUE(driver_.deleteBackward().ok());  // the whole emoji
    EXPECT_EQ(field_->text(), "a");
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_TRUE(field_->resignFirstResponder());
    // The first delete removes "b" as (3,1) and the second removes both units of the emoji as
    // (1,2). A delete of one unit would leave half a surrogate pair in the text.
    EXPECT_EQ(recorder_->log,
              (std::vector<std::string>{"shouldBegin", "didBegin", "change(0,0,\"a\")", "change(1,0,\"😀\")",
                                        "change(3,0,\"b\")", "change(3,1,\"\")", "change(1,2,\"\")", "return",
                                        "shouldEnd", "didEnd"}));
    // Five EditingChanged events: three characters typed and two deleted. Return adds none, and
    // neither does giving up the focus.
    EXPECT_EQ(events, (std::vector<std::string>{"EditingDidBegin", "EditingChanged", "EditingChanged",
                                                "EditingChanged", "EditingChanged", "EditingChanged",
                                                "EditingDidEnd"}));
}

// "x😀" has three units: "x" at 0 and the surrogate pair at 1 and 2. The range {2,1} starts between
// the halves of the pair, and {1,5} would end at 6, past the length of 3. Both are turned down
// before the delegate is asked, which the empty log proves.
TEST_F(TextInputTest, RefusedChangesAndBadRangesLeaveTheTextAlone) {
    field_->setText("x😀");  // by code: no delegate call
    EXPECT_TRUE(recorder_->log.empty());
    EXPECT_FALSE(field_->replaceRangeWithText({2, 1}, "y")) << "inside the surrogate pair";
    EXPECT_FALSE(field_->replaceRangeWithText({1, 5}, "y")) << "past the end";
    EXPECT_FALSE(field_->setSelectedRange({2, 0}));
    EXPECT_TRUE(recorder_->log.empty()) << "refused ranges never reach the delegate";
    // The range {0,1} is valid, so here the delegate's answer alone stops the change.
    recorder_->allowChange = false;
    EXPECT_FALSE(field_->replaceRangeWithText({0, 1}, "y"));
    EXPECT_EQ(field_->text(), "x😀");
}

TEST_F(TextInputTest, PasteNeedsAStringAndTheResponderMayRefuseIt) {
    // Turns down only "paste:" and passes other actions to the base class, so the view still
    // behaves as a normal text view otherwise.
    class NoPaste : public TextView {
    public:
        using TextView::TextView;
        bool canPerformAction(std::string_view action, Responder* sender) const override {
            return action == "paste:" ? false : TextView::canPerformAction(action, sender);
        }
    };
    ASSERT_TRUE(field_->becomeFirstResponder());
    // This step relies on the general pasteboard holding no string yet, so the string is set only
    // after it.
    auto refused = driver_.paste();
    EXPECT_FALSE(refused.ok()) << "nothing on the pasteboard";
    Pasteboard::generalPasteboard().setString("pasted");
    EXPECT_TRUE(driver_.paste().ok());
    EXPECT_EQ(field_->text(), "pasted");

    auto view = std::make_shared<NoPaste>(Rect(10, 200, 300, 100));
    vc_->view()->addSubview(view);
    ASSERT_TRUE(view->becomeFirstResponder());
    // The pasteboard still holds "pasted", which the field accepted a moment ago, so this failure
    // comes from the view's own refusal and not from an empty pasteboard.
    auto result = driver_.paste();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), int64_t(UITestDriverError::Refused));
    EXPECT_EQ(view->text(), "");
}

TEST_F(TextInputTest, TextViewReturnGoesThroughShouldChangeAndSearchBarReportsTheSearchKey) {
    // A text view has no separate return callback here: the return key arrives as a replacement
    // with "\n". Answering false counts the send and keeps the newline out, so the text stays "hi"
    // although the key press itself succeeds.
    struct SendOnReturn : TextViewDelegate {
        int sends = 0;
        std::optional<bool> textViewShouldChangeTextInRangeReplacementText(TextView&, TextRange,
                                                                           const std::string& s) override {
            if (s == "\n") {
                ++sends;
                return false;
            }
            return true;
        }
    };
    auto sender = std::make_shared<SendOnReturn>();
    auto view = std::make_shared<TextView>(Rect(10, 200, 300, 100));
    view->returnKeyType = ReturnKeyType::Send;
    view->setDelegate(sender);
    vc_->view()->addSubview(view);
    ASSERT_TRUE(view->becomeFirstResponder());
    ASSERT_TRUE(driver_.type("hi").ok());
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_EQ(sender->sends, 1);
    EXPECT_EQ(view->text(), "hi");

    struct Search : SearchBarDelegate {
        std::vector<std::string> log;
        void searchBarTextDidBeginEditing(SearchBar&) override { log.push_back("begin"); }
        void searchBarTextDidChange(SearchBar&, const std::string& t) override { log.push_back("change " + t); }
        void searchBarSearchButtonClicked(SearchBar& b) override { log.push_back("search " + b.text()); }
    };
    auto search = std::make_shared<Search>();
    auto bar = std::make_shared<SearchBar>(Rect(0, 320, 375, 44));
    bar->setDelegate(search);
    vc_->view()->addSubview(bar);
    ASSERT_TRUE(bar->becomeFirstResponder());
    // The refused press must leave no trace: the log checked below has no entry for it between
    // "begin" and the first search.
    EXPECT_FALSE(driver_.pressReturn().ok()) << "the search key is off while the text is empty";
    // With the automatic switch off, return works on empty text as well, which gives the entry
    // "search " with nothing after the space.
    bar->searchField()->enablesReturnKeyAutomatically = false;
    ASSERT_TRUE(driver_.pressReturn().ok());
    ASSERT_TRUE(driver_.type("ab").ok());
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_EQ(search->log, (std::vector<std::string>{"begin", "search ", "change a", "change ab", "search ab"}));
}

// The height in each entry comes from the end frame in the notification's user info. The plain
// field gives 216; the second field's accessory view adds 44, giving 260. Hide notifications still
// carry the full 260 instead of 0.
TEST_F(TextInputTest, KeyboardNotificationsFollowTheFocus) {
    std::vector<std::string> log;
    for (auto name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
                      kKeyboardDidHideNotification})
        NotificationCenter::defaultCenter().addObserver(this, std::string(name), [&](const Notification& n) {
            double height = n.userInfo[std::string(kKeyboardFrameEndUserInfoKey)]["height"].doubleValue();
            log.push_back(n.name + " " + std::to_string(int(height)));
        });
    auto second = std::make_shared<TextField>(Rect(10, 200, 300, 40));
    second->setInputAccessoryView(std::make_shared<View>(Rect(0, 0, 320, 44)));
    vc_->view()->addSubview(second);

    ASSERT_TRUE(field_->becomeFirstResponder());
    EXPECT_EQ(log, std::vector<std::string>{"KeyboardWillShow 216"});
    // The animation lasts 0.25 seconds. At 0.24 only the "will" notification is out, and the last
    // 0.01 brings the "did" one.
    advance(0.24);
    EXPECT_EQ(log.size(), 1u);
    advance(0.01);
    EXPECT_EQ(log.back(), "KeyboardDidShow 216");
    log.clear();
    ASSERT_TRUE(second->becomeFirstResponder());  // focus moves: shown again with the accessory
    advance(0.25);
    // Moving focus between fields posts no hide notifications, only a second show pair with the
    // new height.
    EXPECT_EQ(log, (std::vector<std::string>{"KeyboardWillShow 260", "KeyboardDidShow 260"}));
    EXPECT_EQ(Keyboard::frame(), Rect(0, 667 - 260, 375, 260));
    log.clear();
    second->removeFromSuperview();  // leaving the window takes the focus away
    EXPECT_FALSE(second->isFirstResponder());
    advance(0.25);
    EXPECT_EQ(log, (std::vector<std::string>{"KeyboardWillHide 260", "KeyboardDidHide 260"}));
    EXPECT_FALSE(Keyboard::isVisible());
    NotificationCenter::defaultCenter().removeObserver(this);
}

// The keyboard is drawn over the window at its frame: a finger there presses the keyboard, never
// the list or the button behind it (a list's tap that ends editing would close the keyboard).
TEST_F(TextInputTest, TheKeyboardsAreaTakesTheTouchesOverTheViewsBehindIt) {
    // The list fills the whole 375 by 667 window and goes in at index 0, behind the field and the
    // button. A touch that got past the keyboard would therefore land on it and be counted.
    auto list = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
    int listTaps = 0;
    list->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() != kGestureRecognized) return;
        ++listTaps;
        vc_->view()->endEditing(true);
    }));
    vc_->view()->insertSubviewAtIndex(list, 0);
    // The button spans y 620 to 660, entirely inside the keyboard's area, which runs from 667 -
    // 216 = 451 down to 667.
    auto send = std::make_shared<Button>(Rect(300, 620, 60, 40));
    int sent = 0;
    send->addAction("send", [&](Control&) { ++sent; }, ControlEvent::TouchUpInside);
    vc_->view()->addSubview(send);
    ASSERT_TRUE(driver_.tap(*field_).ok());
    ASSERT_TRUE(Keyboard::isVisible());
    const Rect keyboard = Keyboard::frame();
    ASSERT_EQ(keyboard, Rect(0, 667 - kKeyboardHeight, 375, kKeyboardHeight));

    struct Case {
        const char* where;
        Point at;
    };
    // The points probe the edges of the area as well as its inside: y 451 is the first row covered
    // and 666 the last. The point {330,640} is the centre of the button.
    for (const Case& c : {Case{"its top edge", {20, keyboard.y()}}, Case{"its middle", {187, keyboard.midY()}},
                          Case{"its last row", {5, keyboard.maxY() - 1}}, Case{"the button's place", {330, 640}}}) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(window_->hitTest(c.at, nullptr), nullptr);
        (void)driver_.tapAt(c.at);
        // Lets the tap interval run out before the counts are read, so a tap recognized late would
        // still be caught.
        advance(TapGestureRecognizer::kTapInterval);
        EXPECT_TRUE(field_->isFirstResponder()) << "the keyboard stays";
        EXPECT_EQ(listTaps, 0);
        EXPECT_EQ(sent, 0);
    }
    EXPECT_FALSE(driver_.tap(*send).ok()) << "a button under the keyboard is out of a finger's reach";

    // A sheet shown over the screen covers the keyboard while it stays: its items take the taps
    // where the keyboard was, and the keyboard is back once it goes, the focus kept.
    std::vector<std::string> chosen;
    auto sheet = std::make_shared<ActionSheet>("send an image");
    sheet->addButtonWithTitle("take a photo");
    sheet->setCancelButtonTitle("cancel");
    sheet->handler = [&](ActionSheet&, size_t, const std::string& title) { chosen.push_back(title); };
    sheet->showInView(*vc_->view());
    EXPECT_FALSE(window_->keyboardShown());
    // The same point, y 667 - 30 = 637, is tested under the sheet and again after it goes: it hits
    // a view while the sheet is up and nothing once the keyboard is back.
    EXPECT_NE(window_->hitTest({187, keyboard.maxY() - 30}, nullptr), nullptr);
    ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
    EXPECT_EQ(chosen, std::vector<std::string>{"cancel"});
    EXPECT_TRUE(field_->isFirstResponder());
    EXPECT_TRUE(window_->keyboardShown());
    EXPECT_EQ(window_->hitTest({187, keyboard.maxY() - 30}, nullptr), nullptr);

    // Just above the keyboard the list takes the tap again, and its tap ends editing.
    ASSERT_TRUE(driver_.tapAt({187, keyboard.y() - 1}).ok());
    advance(TapGestureRecognizer::kTapInterval);
    EXPECT_EQ(listTaps, 1);
    EXPECT_FALSE(field_->isFirstResponder());
    EXPECT_FALSE(Keyboard::isVisible());
    // With the keyboard gone, its area is the window's again.
    ASSERT_TRUE(driver_.tap(*send).ok());
    EXPECT_EQ(sent, 1);
}

// An alert or a sheet that comes over the focused field covers its keyboard, and the keyboard's
// observers hear it go (a screen moved up for it moves back) and come back when the cover goes and
// the field still has the focus. An alert's own field shows the keyboard at once; a field that
// loses the focus under a cover has nothing more to say.
TEST_F(TextInputTest, AnAlertOrSheetOverTheFocusedFieldHidesTheKeyboardForItsObserversUntilItGoes) {
    std::vector<std::string> log;
    for (auto name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
                      kKeyboardDidHideNotification})
        NotificationCenter::defaultCenter().addObserver(this, std::string(name), [&](const Notification& n) {
            log.push_back(n.name);
        });
    const std::vector<std::string> hidden{"KeyboardWillHide", "KeyboardDidHide"};
    const std::vector<std::string> shown{"KeyboardWillShow", "KeyboardDidShow"};
    const std::vector<std::string> none;
    // One row per kind of cover, with the notifications expected while it is up and after it goes.
    // focusKept is checked against both the field's focus and the window's keyboard, since the two
    // must agree once the cover is gone.
    struct Case {
        const char* name;
        std::function<std::function<void()>()> cover;  // shows the cover, answers how it goes
        std::vector<std::string> whileCovered, afterwards;
        bool focusKept;
    };
    const auto alert = [](AlertView::Style style) {
        auto a = std::make_shared<AlertView>("Sorry", "try again");
        a->addButton("OK");
        a->setAlertViewStyle(style);
        a->show();
        // The closure holds its own shared pointer to the alert, so the alert lives until the loop
        // dismisses it.
        return std::function<void()>([a] { a->dismissWithClickedButtonIndex(0); });
    };
    const Case cases[] = {
        {"an alert", [&] { return alert(AlertView::Style::Default); }, hidden, shown, true},
        {"an action sheet",
         [this] {
             auto sheet = std::make_shared<ActionSheet>("share");
             sheet->addButtonWithTitle("copy link");
             sheet->setCancelButtonTitle("cancel");
             sheet->showInView(*vc_->view());
             return std::function<void()>([sheet] { sheet->dismissWithClickedButtonIndex(1); });
         },
         hidden, shown, true},
        {"an alert with its own field", [&] { return alert(AlertView::Style::PlainTextInput); }, shown, hidden, false},
        {"an alert over a field that resigns under it",
         [&] {
             // The alert has to come first: it hides the keyboard, and the resignation under it
             // then adds no second hide pair. With the focus gone, dismissing the alert brings
             // nothing back.
             auto dismiss = alert(AlertView::Style::Default);
             field_->resignFirstResponder();
             return dismiss;
         },
         hidden, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(field_->becomeFirstResponder());
        // Runs the show animation to its end before the log is cleared; otherwise its "did show"
        // would turn up among the cover's notifications.
        advance(kKeyboardAnimationDuration);
        log.clear();
        auto dismiss = c.cover();
        advance(kKeyboardAnimationDuration);
        EXPECT_EQ(log, c.whileCovered);
        log.clear();
        dismiss();
        advance(kKeyboardAnimationDuration);
        EXPECT_EQ(log, c.afterwards);
        EXPECT_EQ(field_->isFirstResponder(), c.focusKept);
        EXPECT_EQ(window_->keyboardShown(), c.focusKept);
        // Rows that keep the focus would leave the keyboard up for the next one. Resigning and
        // waiting out the animation gives each row the same start, with no focus and no
        // notification pending.
        field_->resignFirstResponder();
        advance(kKeyboardAnimationDuration);
        log.clear();
    }
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Focus is lost in two ways besides a direct resignation: the containing view ends editing, or the
// field is hidden. The unforced endEditing(false) succeeds here with a delegate that answers true
// when asked whether editing should end.
TEST_F(TextInputTest, FocusNeedsAWindowAndEndEditingResigns) {
    auto loose = std::make_shared<TextField>();
    EXPECT_FALSE(loose->becomeFirstResponder()) << "not in a window";
    ASSERT_TRUE(field_->becomeFirstResponder());
    EXPECT_EQ(window_->firstResponder(), field_.get());
    EXPECT_TRUE(vc_->view()->endEditing(false));
    EXPECT_EQ(window_->firstResponder(), nullptr);
    ASSERT_TRUE(field_->becomeFirstResponder());
    field_->setHidden(true);
    EXPECT_FALSE(field_->isFirstResponder());
}

}  // namespace
}  // namespace rh::test

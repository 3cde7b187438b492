/*
 * Runs a modal text editor that hands its result to a completion callback. The scene builds the
 * text view and the two bar buttons, and viewDidLoad then fills them from placeHolder, oldText and
 * editorTitle, so these must be set before the view loads. Each edit recomputes the remaining
 * length, which drives the warning above the keyboard and the submit button. Both buttons lead to
 * end(), which lets only the first tap through, dismisses the screen and then calls completion.
 */
#include "inbox/RHTextInputViewController.h"

#include <algorithm>

#include "common/CachePaths.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Storyboard.h"
#include "widgets/AppLook.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace text_input_detail {

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

// Replaces only the first "%d": "%d characters remain." with 7 gives "7 characters remain.". A
// translation without the placeholder is returned unchanged.
std::string filled(std::string_view key, int64_t number) {
    std::string format = localized(key);
    const size_t at = format.find("%d");
    if (at == std::string::npos) return format;
    return format.replace(at, 2, std::to_string(number));
}

}  // namespace text_input_detail

std::shared_ptr<RHTextInputViewController> RHTextInputViewController::makeFromScene() {
    auto vc = ViewController::make<RHTextInputViewController>();
    vc->setViewBuilder([](ViewController& c) {
        // The cast is unchecked and holds because this builder is only given to the controller
        // made just above.
        auto& self = static_cast<RHTextInputViewController&>(c);
        auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
        view->setAccessibilityIdentifier("textInput");
        view->setBackgroundColor(Color::white());
        // Below the navigation bar (the view runs under it), above the keyboard and its accessory.
        auto input = std::make_shared<RHPasteDisableTextView>(Rect(10, 74, 300, 200));
        input->setAutoresizingMask(Autoresizing::FlexibleWidth);
        input->setAccessibilityIdentifier("textInputText");
        input->setFont(AppFont::appFontRegularWithSize(15));
        input->setTextColor(AppColor::appBlackColor());
        view->addSubview(input);
        self.textView_ = input;
        auto& item = self.navigationItem();
        // Both button handlers hold the controller weakly. The controller's own navigation item
        // keeps the buttons, so a strong capture would form a cycle; once the controller is gone,
        // a tap does nothing.
        item.setLeftBarButtonItem(BarButtonItem::withTitle(text_input_detail::localized("cancel"), BarButtonItem::Style::Plain,
                                                           [weak = std::weak_ptr<ViewController>(c.shared())](BarButtonItem&) {
                                                               if (auto s = std::static_pointer_cast<RHTextInputViewController>(weak.lock()))
                                                                   s->cancelTapped();
                                                           }));
        item.setRightBarButtonItem(BarButtonItem::withTitle(text_input_detail::localized("submit"), BarButtonItem::Style::Done,
                                                            [weak = std::weak_ptr<ViewController>(c.shared())](BarButtonItem&) {
                                                                if (auto s = std::static_pointer_cast<RHTextInputViewController>(weak.lock()))
                                                                    s->submitTapped();
                                                            }));
        return view;
    });
    return vc;
}

void RHTextInputViewController::registerScene() {
    Storyboard::registerScene(kTextInputStoryboard, kTextInputScene, [] { return makeFromScene(); });
}

void RHTextInputViewController::viewDidLoad() {
    RHTextInputScene::viewDidLoad();
    auto input = textView();
    if (input) {
        input->setPlaceholder(placeHolder);
        // The text goes in before the delegate is set, so filling it cannot reach
        // textViewDidChange, which uses the warning label created further down.
        input->setText(oldText);
        input->setDelegate(std::dynamic_pointer_cast<TextViewDelegate>(shared()));
    }
    setTitle(editorTitle);
    auto accessory = std::make_shared<View>(Rect(0, 0, 320, 44));
    accessory->setAccessibilityIdentifier("textInputAccessory");
    lblWarning_ = std::make_shared<Label>(Rect(0, 0, 320, 44));
    lblWarning_->setAccessibilityIdentifier("textInputWarning");
    lblWarning_->setTextAlignment(TextAlignment::Center);
    lblWarning_->setFont(Font::boldSystemFont(16));
    lblWarning_->setBackgroundColor(Color::clear());
    accessory->addSubview(lblWarning_);
    if (input) input->setInputAccessoryView(accessory);
    submitItem_ = navigationItem().rightBarButtonItem();
}

void RHTextInputViewController::viewDidAppear(bool animated) {
    RHTextInputScene::viewDidAppear(animated);
    // Once the editor has ended, a late appearance must not bring the keyboard back.
    if (auto input = textView(); input && !ended_) input->becomeFirstResponder();
}

void RHTextInputViewController::textViewDidChange(TextView& textView) {
    updateTextNumMessage(textView);
    // Exactly textNumber is still allowed. The raw text is measured, before cleanedText shortens
    // it.
    if (submitItem_) submitItem_->setEnabled(mixedLength(textView.text()) <= textNumber);
}

void RHTextInputViewController::updateTextNumMessage(TextView& textView) {
    const int64_t length = int64_t(mixedLength(textView.text()));
    // Widened to signed 64 bits first, since an unsigned subtraction would wrap instead of going
    // negative. With a limit of 20, length 23 gives -3 and "3 characters exceed.", length 12 gives
    // 8 and "8 characters remain.", and length 5 gives 15, which hides the label. The label first
    // appears at 10 left.
    remainingTextNum_ = int32_t(int64_t(textNumber) - length);
    if (remainingTextNum_ < 0) {
        lblWarning_->setHidden(false);
        lblWarning_->setTextColor(Color::rgb255(255, 0, 0));
        lblWarning_->setText(text_input_detail::filled("%d characters exceed.", -int64_t(remainingTextNum_)));
    } else if (remainingTextNum_ > 10) {
        lblWarning_->setHidden(true);
    } else {
        lblWarning_->setHidden(false);
        lblWarning_->setTextColor(Color::black());
        lblWarning_->setText(text_input_detail::filled("%d characters remain.", remainingTextNum_));
    }
}

std::string RHTextInputViewController::cleanedText(const std::string& text) {
    std::string trimmed = trimSpace(text).value_or("");
    // Line breaks inside the text are dropped without a space in their place, so "ab\ncd" becomes
    // "abcd".
    trimmed.erase(std::remove(trimmed.begin(), trimmed.end(), '\n'), trimmed.end());
    return trimmed;
}

void RHTextInputViewController::submitTapped() {
    auto input = textView();
    end(cleanedText(input ? input->text() : std::string()), false);
}

void RHTextInputViewController::cancelTapped() {
    auto input = textView();
    // Cancelling passes the text as typed, not cleaned; the true flag is how completion tells it
    // from a submission.
    end(input ? input->text() : std::string(), true);
}

void RHTextInputViewController::end(std::string text, bool cancelled) {
    if (ended_) return;  // a second tap while the sheet goes
    ended_ = true;
    if (auto input = textView()) input->resignFirstResponder();
    // Copied out so that the dismissal callback owns all it needs and does not depend on this
    // controller still being alive.
    auto done = completion;
    dismissViewControllerAnimated(true, [done = std::move(done), text = std::move(text), cancelled] {
        if (done) done(text, cancelled);
    });
}

}  // namespace rh

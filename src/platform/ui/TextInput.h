// Text inputs: TextField, TextView and SearchBar.
//
// Text is UTF-8; positions and ranges count UTF-16 units as the platform does. A range outside the
// text or inside a surrogate pair is refused (false, nothing changes). The user's edits (typing,
// deleting, pasting, the return key) go through the delegate in the platform's order:
//   focus:   should-begin -> (focus, keyboard shows) -> did-begin, EditingDidBegin
//   edit:    should-change(range, replacement) -> text changes -> EditingChanged, did-change
//   return:  should-return (a text view inserts "\n" through should-change instead)
//   resign:  should-end -> (focus leaves) -> did-end, EditingDidEnd
// Code that sets `text` sends nothing. Delegate methods answer nullopt ("not implemented") by
// default, which the input reads as the platform's default (yes).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/DataDetector.h"

namespace rh {

class TextField;
class TextView;
class SearchBar;

enum class ReturnKeyType { Default, Go, Search, Send, Done, Next };
enum class KeyboardType { Default, Email, Number, Phone, URL };

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual std::optional<bool> textFieldShouldBeginEditing(TextField&) { return std::nullopt; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual std::optional<bool> textFieldShouldEndEditing(TextField&) { return std::nullopt; }
    virtual void textFieldDidEndEditing(TextField&) {}
    virtual std::optional<bool> textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange,
                                                                                        const std::string&) {
        return std::nullopt;
    }
    virtual std::optional<bool> textFieldShouldClear(TextField&) { return std::nullopt; }
    virtual std::optional<bool> textFieldShouldReturn(TextField&) { return std::nullopt; }
};

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual std::optional<bool> textViewShouldBeginEditing(TextView&) { return std::nullopt; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual std::optional<bool> textViewShouldEndEditing(TextView&) { return std::nullopt; }
    virtual void textViewDidEndEditing(TextView&) {}
    virtual std::optional<bool> textViewShouldChangeTextInRangeReplacementText(TextView&, TextRange, const std::string&) {
        return std::nullopt;
    }
    virtual void textViewDidChange(TextView&) {}
    virtual void textViewDidChangeSelection(TextView&) {}
    // A tap on a detected item (a link, phone number, address or date) with its URL: yes lets the
    // text view open it.
    virtual std::optional<bool> textViewShouldInteractWithURLInRange(TextView&, const std::string& url, TextRange) {
        return std::nullopt;
    }
};

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual std::optional<bool> searchBarShouldBeginEditing(SearchBar&) { return std::nullopt; }
    virtual void searchBarTextDidBeginEditing(SearchBar&) {}
    virtual std::optional<bool> searchBarShouldEndEditing(SearchBar&) { return std::nullopt; }
    virtual void searchBarTextDidEndEditing(SearchBar&) {}
    virtual void searchBarTextDidChange(SearchBar&, const std::string& searchText) {}
    virtual std::optional<bool> searchBarShouldChangeTextInRangeReplacementText(SearchBar&, TextRange,
                                                                                const std::string&) {
        return std::nullopt;
    }
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
    virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

// What the text inputs share: text and selection in UTF-16 units, focus, editing, the keyboard's
// settings and the accessory view.
class TextInputBase : public Control {
public:
    using Control::Control;

    const std::string& text() const { return text_; }
    // By code: no delegate call, no event. The selection moves to the end.
    void setText(std::string text);
    size_t length() const { return utf16_.size(); }
    TextRange selectedRange() const { return selection_; }
    bool setSelectedRange(TextRange range);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
    Font font() const { return font_; }
    void setFont(Font f) { font_ = std::move(f); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) { textColor_ = c; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    bool isEditable() const { return editable_; }
    void setEditable(bool e) { editable_ = e; }
    bool isEditing() const { return editing_; }

    ReturnKeyType returnKeyType = ReturnKeyType::Default;
    KeyboardType keyboardType = KeyboardType::Default;
    bool enablesReturnKeyAutomatically = false;
    bool secureTextEntry = false;
    void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }
    std::shared_ptr<View> inputAccessoryView() const override { return accessory_; }

    // --- The user's edits (the keyboard; the test driver) ---
    // Replaces `range` with `text` if the delegate agrees; false when refused or out of range.
    bool replaceRangeWithText(TextRange range, const std::string& text);
    // Types at the selection, one character (code point) at a time.
    void insertText(const std::string& text);
    void deleteBackward();
    // The return key: false when it is disabled (empty text with enablesReturnKeyAutomatically).
    virtual bool pressReturnKey() = 0;
    bool isReturnKeyEnabled() const { return !enablesReturnKeyAutomatically || !text_.empty(); }
    // Paste from the general pasteboard when canPerformAction("paste:") agrees.
    bool paste();

    bool canBecomeFirstResponder() const override { return editable_ && isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool showsKeyboard() const override { return true; }
    bool canPerformAction(std::string_view action, Responder* sender) const override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void describe(std::ostream& out) const override;

protected:
    virtual std::optional<bool> delegateShouldBegin() = 0;
    virtual void delegateDidBegin() = 0;
    virtual std::optional<bool> delegateShouldEnd() = 0;
    virtual void delegateDidEnd() = 0;
    virtual std::optional<bool> delegateShouldChange(TextRange range, const std::string& replacement) = 0;
    virtual void delegateDidChange() = 0;

private:
    std::string text_;
    std::u16string utf16_;
    TextRange selection_;
    std::string placeholder_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    bool editing_ = false;
    std::shared_ptr<View> accessory_;
};

class TextField : public TextInputBase {
public:
    using TextInputBase::TextInputBase;
    enum class ViewMode { Never, WhileEditing, UnlessEditing, Always };
    enum class BorderStyle { None, Line, Bezel, RoundedRect };

    void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    std::optional<AttributedString> attributedPlaceholder;
    std::shared_ptr<View> leftView;
    ViewMode leftViewMode = ViewMode::Never;
    ViewMode clearButtonMode = ViewMode::Never;
    BorderStyle borderStyle = BorderStyle::None;
    bool clearsOnBeginEditing = false;

    // The user's clear button: asks should-clear, then empties the text.
    bool clear();
    bool pressReturnKey() override;

    virtual Rect textRectForBounds(Rect bounds) const { return bounds; }
    virtual Rect editingRectForBounds(Rect bounds) const { return textRectForBounds(bounds); }
    virtual Rect leftViewRectForBounds(Rect bounds) const;

protected:
    std::optional<bool> delegateShouldBegin() override;
    void delegateDidBegin() override;
    std::optional<bool> delegateShouldEnd() override;
    void delegateDidEnd() override;
    std::optional<bool> delegateShouldChange(TextRange range, const std::string& replacement) override;
    void delegateDidChange() override;

private:
    std::weak_ptr<TextFieldDelegate> delegate_;
};

inline constexpr std::string_view kTextFieldTextDidChangeNotification = "TextFieldTextDidChange";
inline constexpr std::string_view kTextViewTextDidChangeNotification = "TextViewTextDidChange";

// A text view's detected items (links, phone numbers, addresses, dates; see DataDetector.h) show
// in `linkTextAttributes` while the view is not editable. A tap that lifts on one within 0.5 s,
// without moving off it, asks the delegate (textViewShouldInteractWithURLInRange, yes when not
// answered) and then opens the item's URL with Application::openURL.
class TextView : public TextInputBase {
public:
    static constexpr double kItemTapMaximumDuration = 0.5;
    using TextInputBase::TextInputBase;
    void setDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    DataDetectorTypes dataDetectorTypes = 0;
    bool selectable = true;
    EdgeInsets textContainerInset{8, 0, 8, 0};
    // How detected items show (the platform's: the tint blue, underlined).
    TextAttributes linkTextAttributes{std::nullopt, Color::rgb255(0, 122, 255), std::nullopt, std::nullopt, true,
                                      std::nullopt};
    // Inserts a line break (through should-change).
    bool pressReturnKey() override;

    // The items of the text for `dataDetectorTypes` (none while editable).
    std::vector<DetectedData> detectedData() const;
    // The text as drawn: detected items in the link attributes.
    AttributedString displayedAttributedText() const;
    // Where the text lies in the bounds (the container inset and the 5 pt line padding).
    Rect textRect() const;
    // The UTF-16 index of the character under a point (bounds coordinates), none off the text.
    std::optional<size_t> characterIndexAtPoint(Point p) const;
    // The detected item under a point, if any.
    std::optional<DetectedData> detectedDataAtPoint(Point p) const;
    // As the user's tap on an item: asks the delegate, then opens the URL. False when refused.
    bool interactWithDetectedData(const DetectedData& item);

    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void touchesCancelled(const TouchSet&, const Event&) override;

protected:
    std::optional<bool> delegateShouldBegin() override;
    void delegateDidBegin() override;
    std::optional<bool> delegateShouldEnd() override;
    void delegateDidEnd() override;
    std::optional<bool> delegateShouldChange(TextRange range, const std::string& replacement) override;
    void delegateDidChange() override;

private:
    std::weak_ptr<TextViewDelegate> delegate_;
    // The item a touch began on (and when), while that touch lasts.
    std::optional<DetectedData> pressedItem_;
    double pressedAt_ = 0;
    mutable std::string detectedText_;
    mutable DataDetectorTypes detectedTypes_ = 0;
    mutable std::vector<DetectedData> detected_;
};

// A search field with an optional cancel button; its text field is `searchField()`.
class SearchBar : public View {
public:
    explicit SearchBar(Rect frame = {});
    ~SearchBar() override;
    void setDelegate(std::weak_ptr<SearchBarDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    const std::string& text() const;
    void setText(std::string text);
    const std::string& placeholder() const;
    void setPlaceholder(std::string p);
    bool showsCancelButton = false;
    std::shared_ptr<TextField> searchField() const { return field_; }
    // The process-wide font of the text fields inside search bars (the appearance of every search
    // bar's field): search bars made afterwards start with it; nullopt restores the system font 15.
    static void setSearchFieldFont(std::optional<Font> font);
    static Font searchFieldFont();
    // The user's taps on the keyboard's search key and on the cancel button.
    bool pressSearchButton();
    void pressCancelButton();

    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const { return field_->isFirstResponder(); }
    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

private:
    class Field;
    std::shared_ptr<TextField> field_;
    std::weak_ptr<SearchBarDelegate> delegate_;
};

}  // namespace rh

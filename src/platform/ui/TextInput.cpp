#include "platform/ui/TextInput.h"

#include <cmath>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/base/Strings.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"

namespace rh {

// --- Pasteboard ---

namespace {
Pasteboard*& pasteboardInstance() {
    static Pasteboard* p = new Pasteboard();
    return p;
}
}  // namespace

Pasteboard& Pasteboard::generalPasteboard() { return *pasteboardInstance(); }

void Pasteboard::resetForTesting() {
    delete pasteboardInstance();
    pasteboardInstance() = new Pasteboard();
}

// --- Shared text input ---

void TextInputBase::setText(std::string text) {
    RH_DCHECK_MAIN_THREAD();
    text_ = std::move(text);
    utf16_ = utf8ToUtf16(text_);
    text_ = utf16ToUtf8(utf16_);  // invalid UTF-8 is sanitised once, so both forms agree
    selection_ = {utf16_.size(), 0};
    setNeedsLayout();
}

bool TextInputBase::setSelectedRange(TextRange range) {
    RH_DCHECK_MAIN_THREAD();
    if (!isValidTextRange(utf16_, range)) return false;
    selection_ = range;
    return true;
}

bool TextInputBase::replaceRangeWithText(TextRange range, const std::string& replacement) {
    RH_DCHECK_MAIN_THREAD();
    if (!isValidTextRange(utf16_, range)) return false;
    std::optional<bool> allowed = delegateShouldChange(range, replacement);
    if (allowed && !*allowed) return false;
    std::u16string rep = utf8ToUtf16(replacement);
    utf16_.replace(range.location, range.length, rep);
    text_ = utf16ToUtf8(utf16_);
    selection_ = {range.location + rep.size(), 0};
    sendActionsForControlEvents(ControlEvent::EditingChanged);
    delegateDidChange();
    setNeedsLayout();
    return true;
}

void TextInputBase::insertText(const std::string& text) {
    RH_DCHECK_MAIN_THREAD();
    // One code point at a time, as keys are typed (an emoji is one key, two UTF-16 units).
    std::u16string u = utf8ToUtf16(text);
    size_t i = 0;
    while (i < u.size()) {
        size_t n = (u[i] >= 0xD800 && u[i] <= 0xDBFF && i + 1 < u.size()) ? 2 : 1;
        replaceRangeWithText(selection_, utf16ToUtf8(std::u16string_view(u).substr(i, n)));
        i += n;
    }
}

void TextInputBase::deleteBackward() {
    RH_DCHECK_MAIN_THREAD();
    TextRange r = selection_;
    if (r.length == 0) {
        if (r.location == 0) return;
        bool pair = r.location >= 2 && utf16_[r.location - 1] >= 0xDC00 && utf16_[r.location - 1] <= 0xDFFF &&
                    utf16_[r.location - 2] >= 0xD800 && utf16_[r.location - 2] <= 0xDBFF;
        size_t n = pair ? 2 : 1;
        r = {r.location - n, n};
    }
    replaceRangeWithText(r, "");
}

bool TextInputBase::canPerformAction(std::string_view action, Responder*) const {
    if (action == "paste:") return editable_ && Pasteboard::generalPasteboard().hasStrings();
    if (action == "copy:" || action == "cut:") return selection_.length > 0 && !secureTextEntry;
    if (action == "select:" || action == "selectAll:") return !text_.empty();
    return false;
}

bool TextInputBase::paste() {
    if (!canPerformAction("paste:", nullptr)) return false;
    return replaceRangeWithText(selection_, *Pasteboard::generalPasteboard().string());
}

bool TextInputBase::becomeFirstResponder() {
    RH_DCHECK_MAIN_THREAD();
    if (isFirstResponder()) return true;
    Keyboard::FocusChange change;  // the keyboard shows after did-begin, as on the platform
    if (!canBecomeFirstResponder() || !window()) return false;
    std::optional<bool> should = delegateShouldBegin();
    if (should && !*should) return false;
    if (!Control::becomeFirstResponder()) return false;
    editing_ = true;
    delegateDidBegin();
    sendActionsForControlEvents(ControlEvent::EditingDidBegin);
    return true;
}

bool TextInputBase::resignFirstResponder() {
    RH_DCHECK_MAIN_THREAD();
    if (!isFirstResponder()) return Control::resignFirstResponder();
    Keyboard::FocusChange change;  // and hides after did-end
    std::optional<bool> should = delegateShouldEnd();
    if (should && !*should && canResignFirstResponder()) {
        // The delegate refuses (unless the view is leaving its window: forced).
        if (!forcing()) return false;
    }
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    delegateDidEnd();
    sendActionsForControlEvents(ControlEvent::EditingDidEnd);
    return true;
}

void TextInputBase::touchesEnded(const TouchSet& touches, const Event& event) {
    Control::touchesEnded(touches, event);
    if (isEnabled() && !isFirstResponder()) becomeFirstResponder();
}

void TextInputBase::describe(std::ostream& out) const {
    Control::describe(out);
    out << " text=\"" << text_ << "\"";
    if (!placeholder_.empty()) out << " placeholder=\"" << placeholder_ << "\"";
    if (editing_) out << " editing";
}

// --- Text field ---

Rect TextField::leftViewRectForBounds(Rect b) const {
    if (!leftView) return Rect();
    Rect f = leftView->frame();
    return Rect(0, (b.height() - f.height()) / 2, f.width(), f.height());
}

bool TextField::clear() {
    RH_DCHECK_MAIN_THREAD();
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldClear(*this).value_or(true)) return false;
    return replaceRangeWithText({0, length()}, "");
}

bool TextField::pressReturnKey() {
    RH_DCHECK_MAIN_THREAD();
    if (!isReturnKeyEnabled()) return false;
    auto d = delegate_.lock();
    bool shouldReturn = d ? d->textFieldShouldReturn(*this).value_or(true) : true;
    if (shouldReturn) sendActionsForControlEvents(ControlEvent::EditingDidEndOnExit | ControlEvent::PrimaryActionTriggered);
    return true;
}

std::optional<bool> TextField::delegateShouldBegin() {
    auto d = delegate_.lock();
    return d ? d->textFieldShouldBeginEditing(*this) : std::nullopt;
}
void TextField::delegateDidBegin() {
    if (clearsOnBeginEditing && !text().empty()) setText("");
    if (auto d = delegate_.lock()) d->textFieldDidBeginEditing(*this);
}
std::optional<bool> TextField::delegateShouldEnd() {
    auto d = delegate_.lock();
    return d ? d->textFieldShouldEndEditing(*this) : std::nullopt;
}
void TextField::delegateDidEnd() {
    if (auto d = delegate_.lock()) d->textFieldDidEndEditing(*this);
}
std::optional<bool> TextField::delegateShouldChange(TextRange range, const std::string& replacement) {
    auto d = delegate_.lock();
    return d ? d->textFieldShouldChangeCharactersInRangeReplacementString(*this, range, replacement) : std::nullopt;
}
void TextField::delegateDidChange() {
    NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification);
}

// --- Text view ---

bool TextView::pressReturnKey() {
    RH_DCHECK_MAIN_THREAD();
    if (!isReturnKeyEnabled()) return false;
    // Any return key ("Send" too) inserts a line break through should-change, as the platform's
    // does: screens that send on return answer NO there.
    replaceRangeWithText(selectedRange(), "\n");
    return true;
}

std::optional<bool> TextView::delegateShouldBegin() {
    auto d = delegate_.lock();
    return d ? d->textViewShouldBeginEditing(*this) : std::nullopt;
}
void TextView::delegateDidBegin() {
    if (auto d = delegate_.lock()) d->textViewDidBeginEditing(*this);
}
std::optional<bool> TextView::delegateShouldEnd() {
    auto d = delegate_.lock();
    return d ? d->textViewShouldEndEditing(*this) : std::nullopt;
}
void TextView::delegateDidEnd() {
    if (auto d = delegate_.lock()) d->textViewDidEndEditing(*this);
}
std::optional<bool> TextView::delegateShouldChange(TextRange range, const std::string& replacement) {
    auto d = delegate_.lock();
    return d ? d->textViewShouldChangeTextInRangeReplacementText(*this, range, replacement) : std::nullopt;
}
void TextView::delegateDidChange() {
    if (auto d = delegate_.lock()) d->textViewDidChange(*this);
    NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification);
}

std::vector<DetectedData> TextView::detectedData() const {
    if (isEditable() || dataDetectorTypes == DataDetector::None) return {};
    if (detectedText_ != text() || detectedTypes_ != dataDetectorTypes) {
        detected_ = detectData(text(), dataDetectorTypes);
        detectedText_ = text();
        detectedTypes_ = dataDetectorTypes;
    }
    return detected_;
}

AttributedString TextView::displayedAttributedText() const {
    AttributedString out(text());
    for (const auto& item : detectedData()) out.addAttributes(item.range, linkTextAttributes);
    return out;
}

Rect TextView::textRect() const {
    const Rect b = bounds();
    const EdgeInsets in = textContainerInset;
    return Rect(b.x() + in.left + 5, b.y() + in.top, std::max(0.0, b.width() - in.left - in.right - 10),
                std::max(0.0, b.height() - in.top - in.bottom));
}

std::optional<size_t> TextView::characterIndexAtPoint(Point p) const {
    const Rect r = textRect();
    const std::string& s = text();
    if (s.empty() || !r.contains(p)) return std::nullopt;
    TextMeasurer& m = TextMeasurer::shared();
    const double lineHeight = m.metrics(font()).lineHeight;
    if (lineHeight <= 0) return std::nullopt;
    const auto lines = m.lines(s, font(), r.width(), 0);
    const double row = std::floor((p.y - r.y()) / lineHeight);
    if (row < 0 || row >= double(lines.size())) return std::nullopt;
    const TextLine& line = lines[size_t(row)];
    double x = r.x();
    if (textAlignment() == TextAlignment::Center) x += (r.width() - line.width) / 2;
    if (textAlignment() == TextAlignment::Right) x += r.width() - line.width;
    const std::string_view text(s);
    size_t units = 0;
    for (size_t i = 0; i < line.byteOffset; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) units += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
    // Walk the line a character at a time: the one whose advance covers the point.
    size_t i = line.byteOffset;
    const size_t end = line.byteOffset + line.byteLength;
    while (i < end) {
        size_t next = i + 1;
        while (next < end && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
        const double right = x + m.widthOfString(text.substr(line.byteOffset, next - line.byteOffset), font());
        if (p.x < right) return p.x >= x ? std::optional<size_t>(units) : std::nullopt;
        units += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
        i = next;
    }
    return std::nullopt;
}

std::optional<DetectedData> TextView::detectedDataAtPoint(Point p) const {
    auto index = characterIndexAtPoint(p);
    if (!index) return std::nullopt;
    for (const auto& item : detectedData())
        if (*index >= item.range.location && *index < item.range.end()) return item;
    return std::nullopt;
}

bool TextView::interactWithDetectedData(const DetectedData& item) {
    if (auto d = delegate_.lock())
        if (d->textViewShouldInteractWithURLInRange(*this, item.url, item.range) == false) return false;
    Application::shared().openURL(item.url);
    return true;
}

void TextView::touchesBegan(const TouchSet& touches, const Event& event) {
    TextInputBase::touchesBegan(touches, event);
    pressedItem_.reset();
    if (touches.size() != 1 || isEditable()) return;
    pressedItem_ = detectedDataAtPoint(touches.front()->locationInView(this));
    pressedAt_ = touches.front()->timestamp();
}

void TextView::touchesMoved(const TouchSet& touches, const Event& event) {
    TextInputBase::touchesMoved(touches, event);
    if (pressedItem_ && (touches.empty() || detectedDataAtPoint(touches.front()->locationInView(this)) != pressedItem_))
        pressedItem_.reset();
}

void TextView::touchesEnded(const TouchSet& touches, const Event& event) {
    auto item = std::move(pressedItem_);
    pressedItem_.reset();
    TextInputBase::touchesEnded(touches, event);
    if (!item || touches.empty()) return;
    const Touch& touch = *touches.front();
    if (touch.timestamp() - pressedAt_ > kItemTapMaximumDuration) return;  // a long press
    if (detectedDataAtPoint(touch.locationInView(this)) != item) return;
    interactWithDetectedData(*item);
}

void TextView::touchesCancelled(const TouchSet& touches, const Event& event) {
    pressedItem_.reset();
    TextInputBase::touchesCancelled(touches, event);
}

// --- Search bar ---

// The search bar's field: its editing calls go to the search bar's delegate.
class SearchBar::Field : public TextField {
public:
    explicit Field(SearchBar* owner) : owner_(owner) {}
    bool pressReturnKey() override {
        if (!isReturnKeyEnabled()) return false;
        if (auto d = owner_->delegate()) d->searchBarSearchButtonClicked(*owner_);
        return true;
    }
    void detach() { owner_ = nullptr; }

protected:
    std::optional<bool> delegateShouldBegin() override {
        auto d = owner_ ? owner_->delegate() : nullptr;
        return d ? d->searchBarShouldBeginEditing(*owner_) : std::nullopt;
    }
    void delegateDidBegin() override {
        if (auto d = owner_ ? owner_->delegate() : nullptr) d->searchBarTextDidBeginEditing(*owner_);
    }
    std::optional<bool> delegateShouldEnd() override {
        auto d = owner_ ? owner_->delegate() : nullptr;
        return d ? d->searchBarShouldEndEditing(*owner_) : std::nullopt;
    }
    void delegateDidEnd() override {
        if (auto d = owner_ ? owner_->delegate() : nullptr) d->searchBarTextDidEndEditing(*owner_);
    }
    std::optional<bool> delegateShouldChange(TextRange range, const std::string& replacement) override {
        auto d = owner_ ? owner_->delegate() : nullptr;
        return d ? d->searchBarShouldChangeTextInRangeReplacementText(*owner_, range, replacement) : std::nullopt;
    }
    void delegateDidChange() override {
        if (auto d = owner_ ? owner_->delegate() : nullptr) d->searchBarTextDidChange(*owner_, text());
    }

private:
    SearchBar* owner_;
};

namespace {

std::optional<Font>& searchFieldFontSlot() {
    static std::optional<Font> font;
    return font;
}

}  // namespace

void SearchBar::setSearchFieldFont(std::optional<Font> font) { searchFieldFontSlot() = std::move(font); }

Font SearchBar::searchFieldFont() { return searchFieldFontSlot().value_or(Font::systemFont(15)); }

SearchBar::SearchBar(Rect frame) : View(frame), field_(std::make_shared<Field>(this)) {
    field_->returnKeyType = ReturnKeyType::Search;
    field_->enablesReturnKeyAutomatically = true;
    field_->setFont(searchFieldFont());
    addSubview(field_);
}

SearchBar::~SearchBar() { static_cast<Field*>(field_.get())->detach(); }

const std::string& SearchBar::text() const { return field_->text(); }
void SearchBar::setText(std::string text) { field_->setText(std::move(text)); }
const std::string& SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(std::string p) { field_->setPlaceholder(std::move(p)); }
bool SearchBar::pressSearchButton() { return field_->pressReturnKey(); }
void SearchBar::pressCancelButton() {
    RH_DCHECK_MAIN_THREAD();
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
}
bool SearchBar::becomeFirstResponder() { return field_->becomeFirstResponder(); }
bool SearchBar::resignFirstResponder() { return field_->resignFirstResponder(); }

void SearchBar::layoutSubviews() {
    Rect b = bounds();
    double cancel = showsCancelButton ? 60 : 0;
    field_->setFrame(Rect(8, 6, std::max(0.0, b.width() - 16 - cancel), std::max(0.0, b.height() - 12)));
}

void SearchBar::describe(std::ostream& out) const {
    View::describe(out);
    out << " text=\"" << text() << "\"";
}

}  // namespace rh

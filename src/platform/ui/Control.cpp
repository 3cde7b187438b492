/*
 * Turns touches into control events for registered actions, and keeps what labels and buttons
 * show. The touch methods update the tracking, highlight and inside flags, call the tracking hooks
 * and pass a mask of events to sendActionsForControlEvents, which runs the matching entries of
 * targets_. A label holds its text and computes lines, glyph boxes and link hits from that and its
 * bounds when asked. A button keeps titles, colours and images in maps keyed by the bits of
 * Control::state(), and its layoutSubviews copies the title for the current state into the inner
 * label.
 */
#include "platform/ui/Control.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/base/Strings.h"

namespace rh {

// --- Control ---

ControlState Control::state() const {
    // The flags are independent bits that add up: a disabled and selected control gives 2 | 4 = 6.
    // Button uses the sum as one map key.
    ControlState s = ControlStates::Normal;
    if (!enabled_) s |= ControlStates::Disabled;
    if (selected_) s |= ControlStates::Selected;
    if (highlighted_) s |= ControlStates::Highlighted;
    return s;
}

void Control::removeTarget(const void* target, ControlEvents events) {
    RH_DCHECK_MAIN_THREAD();
    for (auto& t : targets_) {
        // A null target matches the blocks from addAction too. For a given target, hasTarget
        // leaves those out, and an expired weak pointer locks to null and so matches no address.
        bool match = !target || (t.hasTarget && t.target.lock().get() == target);
        // An entry for TouchDown | TouchUpInside (1 | 64 = 65) that loses TouchDown stays with 64;
        // the erase below drops entries left with no bits.
        if (match) t.events &= ~events;
    }
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](auto& t) { return t.events == 0; }), targets_.end());
}

void Control::removeAction(std::string_view name, ControlEvents events) {
    RH_DCHECK_MAIN_THREAD();
    for (auto& t : targets_)
        if (t.name == name) t.events &= ~events;
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](auto& t) { return t.events == 0; }), targets_.end());
}

std::vector<std::string> Control::actionsForControlEvent(ControlEvents event) const {
    std::vector<std::string> out;
    for (auto& t : targets_)
        if (t.events & event) out.push_back(t.name);
    return out;
}

// An entry runs once if its mask shares a bit with the events, however many bits match: an action
// registered for both TouchUpInside and PrimaryActionTriggered is called a single time when a
// touch ends inside.
void Control::sendActionsForControlEvents(ControlEvents events) {
    RH_DCHECK_MAIN_THREAD();
    auto keep = shared();
    // Actions may add or remove targets while they run, which would invalidate a loop over
    // targets_ itself. With a copy, such changes count from the next send.
    auto targets = targets_;
    for (auto& t : targets) {
        if (!(t.events & events)) continue;
        // Tested at each step, since an earlier action in this loop may have freed a later target.
        if (t.hasTarget && t.target.expired()) continue;
        t.action(*this);
    }
    // A block's weak pointer is empty and counts as expired, so without the hasTarget test this
    // would erase the blocks as well.
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [](auto& t) { return t.hasTarget && t.target.expired(); }),
                   targets_.end());
}

void Control::touchesBegan(const TouchSet& touches, const Event& event) {
    // A disabled control swallows its touches.
    if (!enabled_) return;
    touchActive_ = true;
    Touch* t = touches.front();
    // A false answer ends the tracking hooks for this touch. The control events go on, because
    // they depend on touchActive_ and not on tracking_.
    tracking_ = beginTrackingWithTouch(*t, event);
    touchInside_ = true;
    highlighted_ = true;
    sendActionsForControlEvents(t->tapCount() > 1 ? ControlEvent::TouchDown | ControlEvent::TouchDownRepeat
                                                  : ControlEvent::TouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event& event) {
    if (!enabled_ || !touchActive_) return;
    Touch* t = touches.front();
    // The platform keeps a margin of 70 pt around the control before a drag counts as outside.
    Rect grown = bounds().insetBy(-70, -70);
    bool inside = grown.contains(t->locationInView(this));
    if (tracking_) tracking_ = continueTrackingWithTouch(*t, event);
    ControlEvents events = inside ? ControlEvent::TouchDragInside : ControlEvent::TouchDragOutside;
    // Compared before touchInside_ is overwritten, so a crossing is reported once: the move that
    // leaves sends TouchDragOutside | TouchDragExit (8 | 32 = 40), and further moves outside send
    // 8 alone.
    if (inside != touchInside_) events |= inside ? ControlEvent::TouchDragEnter : ControlEvent::TouchDragExit;
    touchInside_ = inside;
    highlighted_ = inside;
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!enabled_ || !touchActive_) return;
    touchActive_ = false;
    Touch* t = touches.front();
    bool inside = bounds().insetBy(-70, -70).contains(t->locationInView(this));
    // The end hook runs while isTracking() still answers true. The flags are cleared before the
    // send, so an action sees a control that is no longer tracking or highlighted.
    if (tracking_) endTrackingWithTouch(t, event);
    tracking_ = false;
    highlighted_ = false;
    touchInside_ = inside;
    sendActionsForControlEvents(inside ? ControlEvent::TouchUpInside | ControlEvent::PrimaryActionTriggered
                                       : ControlEvent::TouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&, const Event& event) {
    // enabled_ is not tested here, so a control disabled in mid-touch still has its flags cleared
    // and sends TouchCancel.
    if (!touchActive_) return;
    touchActive_ = false;
    if (tracking_) cancelTrackingWithEvent(&event);
    tracking_ = false;
    highlighted_ = false;
    sendActionsForControlEvents(ControlEvent::TouchCancel);
}

void Control::describe(std::ostream& out) const {
    View::describe(out);
    if (!enabled_) out << " disabled";
    if (selected_) out << " selected";
}

// --- Label ---

void Label::setText(std::string text) {
    RH_DCHECK_MAIN_THREAD();
    // A label that knows its text is plain compares the text alone and replaces it without reading
    // the run's attributes; the text it shows already in plain attributes changes nothing.
    if (plain_) {
        if (attributed_.string() == text) return;
        attributed_.replacePlainText(std::move(text));
    } else {
        plain_ = true;
        if (attributed_.isPlainText(text)) return;
        attributed_.setPlainText(std::move(text));
    }
    if (textChangeNeedsLayout()) setNeedsLayout();
}

void Label::assignText(std::string_view text) {
    RH_DCHECK_MAIN_THREAD();
    if (!plain_) {
        setText(std::string(text));
        return;
    }
    if (attributed_.string() == text) return;
    attributed_.assignPlainText(text);
    if (textChangeNeedsLayout()) setNeedsLayout();
}

bool Label::textChangeNeedsLayout() const {
    // A kit label alone lays nothing out: its text is measured and drawn from its bounds when asked.
    // A subclass (its own layoutSubviews), subviews, constraints or an owning controller may do
    // something with a pass. A label that never held any of those is known so from the line its
    // type is on.
    if (typeid(*this) != typeid(Label)) return true;
    return hadLayoutDependents() && (!subviews().empty() || !constraints().empty() || viewController());
}

void Label::setAttributedText(AttributedString text) {
    RH_DCHECK_MAIN_THREAD();
    attributed_ = std::move(text);
    // Worked out from the stored text, since the parameter has been moved from. setText and
    // assignText choose their path by this flag.
    plain_ = attributed_.isPlainText(attributed_.string());
    // The first run's font and colour become the label's, as on the platform.
    if (!attributed_.runs().empty()) {
        const auto& a = attributed_.runs().front().attributes;
        if (a.font) font_ = *a.font;
        if (a.color) textColor_ = *a.color;
    }
    setNeedsLayout();
}

void Label::setFont(Font font) {
    RH_DCHECK_MAIN_THREAD();
    font_ = std::move(font);
    setNeedsLayout();
}

double Label::displayedPointSize() const {
    // Shrinking needs a single line and a scale strictly between 0 and 1. The scale starts at 0,
    // so turning the adjustment on without setting a scale keeps the full size.
    if (!adjustsFontSize_ || numberOfLines_ != 1 || minimumScaleFactor_ <= 0 || minimumScaleFactor_ >= 1)
        return font_.pointSize;
    return TextMeasurer::shared().fittingPointSize(text(), font_, bounds().width(), minimumScaleFactor_);
}

std::vector<std::string> Label::displayedLines() const {
    std::string t = text();
    Font f = font_.withSize(displayedPointSize());
    std::vector<std::string> out;
    for (const TextLine& line : TextMeasurer::shared().lines(t, f, textRectForBounds(bounds()).width(), numberOfLines_))
        out.push_back(t.substr(line.byteOffset, line.byteLength));
    return out;
}

std::vector<Label::GlyphBox> Label::layoutGlyphs() const {
    std::vector<GlyphBox> out;
    const std::string& t = attributed_.string();
    if (t.empty()) return out;
    Rect r = textRectForBounds(bounds());
    Font f = font_.withSize(displayedPointSize());
    auto& measurer = TextMeasurer::shared();
    auto lines = measurer.lines(t, f, r.width(), numberOfLines_);
    double lineHeight = measurer.metrics(f).lineHeight;
    // Two lines of 20 in a height of 60 start (60 - 40) / 2 = 10 below the top. Lines taller than
    // the rectangle give a negative offset and stick out equally above and below.
    double top = r.y() + (r.height() - double(lines.size()) * lineHeight) / 2;
    for (size_t n = 0; n < lines.size(); ++n) {
        const TextLine& line = lines[n];
        double x = r.x();
        if (alignment_ == TextAlignment::Center) x += (r.width() - line.width) / 2;
        else if (alignment_ == TextAlignment::Right) x += r.width() - line.width;
        size_t index = utf8ToUtf16(std::string_view(t).substr(0, line.byteOffset)).size();
        std::u16string units = utf8ToUtf16(std::string_view(t).substr(line.byteOffset, line.byteLength));
        for (size_t i = 0; i < units.size();) {
            // A surrogate pair makes one box, as half a pair cannot be measured: a pair at index 4
            // is followed by a box at 6, and looking up 5 finds nothing.
            size_t width = (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size()) ? 2 : 1;
            double advance = measurer.widthOfString(utf16ToUtf8(std::u16string_view(units).substr(i, width)), f);
            out.push_back({index + i, Rect(x, top + double(n) * lineHeight, advance, lineHeight)});
            x += advance;
            i += width;
        }
    }
    return out;
}

std::optional<size_t> Label::characterIndexAtPoint(Point p) const {
    // A box owns its left and top edges but not its right and bottom ones, so a point on the
    // border of two neighbours belongs to just one of them.
    for (const GlyphBox& g : layoutGlyphs())
        if (p.x >= g.rect.x() && p.x < g.rect.maxX() && p.y >= g.rect.y() && p.y < g.rect.maxY()) return g.utf16Index;
    return std::nullopt;
}

std::optional<Rect> Label::rectForCharacterAtIndex(size_t utf16Index) const {
    for (const GlyphBox& g : layoutGlyphs())
        if (g.utf16Index == utf16Index) return g.rect;
    return std::nullopt;
}

std::optional<std::string> Label::linkAtPoint(Point p) const {
    auto index = characterIndexAtPoint(p);
    if (!index) return std::nullopt;
    return attributed_.attributesAt(*index).link;
}

Size Label::sizeThatFits(Size size) const {
    // The platform wraps at the given width (an unbounded one for 0) and clips to as many lines
    // as the label shows; the height is not limited by the given one.
    double width = size.width > 0 ? size.width : 1e9;
    // Measures in the full font, before any shrinking. Rounding up keeps the size from being
    // smaller than the text: 40.2 becomes 41.
    Size s = TextMeasurer::shared().boundingSize(attributed_.string(), font_, width, numberOfLines_);
    return {std::ceil(s.width), std::ceil(s.height)};
}

Size Label::intrinsicContentSize() const {
    Size s = TextMeasurer::shared().boundingSize(attributed_.string(), font_, 1e9, numberOfLines_);
    return {std::ceil(s.width), std::ceil(s.height)};
}

void Label::describe(std::ostream& out) const {
    View::describe(out);
    out << " text=\"" << text() << "\"";
}

// --- Button ---

Button::Button(Rect frame) : Control(frame), titleLabel_(std::make_shared<Label>()) {
    titleLabel_->setFont(Font::systemFont(15));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setUserInteractionEnabled(false);
    addSubview(titleLabel_);
}

std::shared_ptr<Button> Button::buttonWithType(Type type) {
    auto b = std::make_shared<Button>();
    b->type_ = type;
    return b;
}

void Button::setTitle(std::optional<std::string> title, ControlState state) {
    RH_DCHECK_MAIN_THREAD();
    if (title) titles_[state] = *title;
    else titles_.erase(state);
    setNeedsLayout();
}
std::optional<std::string> Button::titleForState(ControlState s) const {
    // lookup tries the exact state, then Normal: a title set for Selected (4) does not show for
    // Selected | Highlighted (5). An attributed title found through that fallback still wins over
    // a plain title set for the exact state.
    if (auto a = lookup(attributedTitles_, s)) return a->string();
    return lookup(titles_, s);
}
void Button::setAttributedTitle(std::optional<AttributedString> title, ControlState state) {
    RH_DCHECK_MAIN_THREAD();
    if (title) attributedTitles_[state] = *title;
    else attributedTitles_.erase(state);
    setNeedsLayout();
}
std::optional<AttributedString> Button::attributedTitleForState(ControlState s) const { return lookup(attributedTitles_, s); }
void Button::setTitleColor(std::optional<Color> color, ControlState state) {
    RH_DCHECK_MAIN_THREAD();
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
    setNeedsLayout();
}
std::optional<Color> Button::titleColorForState(ControlState s) const {
    // With no colour for the state or for Normal, a System button takes its tint and a Custom one
    // white, so the result is never empty.
    if (auto c = lookup(titleColors_, s)) return c;
    return type_ == Type::System ? std::optional<Color>(tintColor()) : std::optional<Color>(Color::white());
}
void Button::setImage(ImagePtr image, ControlState state) {
    RH_DCHECK_MAIN_THREAD();
    if (image) images_[state] = std::move(image);
    else images_.erase(state);
}
ImagePtr Button::imageForState(ControlState s) const { return lookup(images_, s).value_or(nullptr); }
void Button::setBackgroundImage(ImagePtr image, ControlState state) {
    RH_DCHECK_MAIN_THREAD();
    if (image) backgroundImages_[state] = std::move(image);
    else backgroundImages_.erase(state);
}
ImagePtr Button::backgroundImageForState(ControlState s) const {
    return lookup(backgroundImages_, s).value_or(nullptr);
}

Size Button::sizeThatFits(Size) const {
    // The title is measured on one line and the offered size is ignored. 30 is the least height
    // before the insets: a text 18 high with content insets of 5 above and below gives 30 + 10 =
    // 40.
    Size t = TextMeasurer::shared().boundingSize(currentTitle().value_or(""), titleLabel_->font(), 1e9, 1);
    return {t.width + contentEdgeInsets.left + contentEdgeInsets.right + titleEdgeInsets.left + titleEdgeInsets.right,
            std::max(t.height, 30.0) + contentEdgeInsets.top + contentEdgeInsets.bottom};
}

void Button::layoutSubviews() {
    // setAttributedText takes over the first run's colour, so the title colour is set after it and
    // becomes the label's text colour.
    if (auto a = attributedTitleForState(state())) titleLabel_->setAttributedText(*a);
    else titleLabel_->setText(currentTitle().value_or(""));
    if (auto c = currentTitleColor()) titleLabel_->setTextColor(*c);
    titleLabel_->setFrame(titleEdgeInsets.apply(contentEdgeInsets.apply(bounds())));
}

void Button::describe(std::ostream& out) const {
    Control::describe(out);
    if (auto t = currentTitle()) out << " title=\"" << *t << "\"";
}

}  // namespace rh

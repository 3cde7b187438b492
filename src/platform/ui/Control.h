// Controls: Control (states, target-action per event), Button, Label, and the text measurer.
//
// Control tracks its touches as the platform's do: touch down, drag inside/outside, touch up
// inside/outside, cancel. A disabled control takes no touches. Values that code sets never send
// value-changed; only the user's touches (or sendActionsForControlEvents) do.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/View.h"

namespace rh {

using ControlState = uint32_t;
namespace ControlStates {
inline constexpr ControlState Normal = 0;
inline constexpr ControlState Highlighted = 1u << 0;
inline constexpr ControlState Disabled = 1u << 1;
inline constexpr ControlState Selected = 1u << 2;
}  // namespace ControlStates

using ControlEvents = uint32_t;
namespace ControlEvent {
inline constexpr ControlEvents TouchDown = 1u << 0;
inline constexpr ControlEvents TouchDownRepeat = 1u << 1;
inline constexpr ControlEvents TouchDragInside = 1u << 2;
inline constexpr ControlEvents TouchDragOutside = 1u << 3;
inline constexpr ControlEvents TouchDragEnter = 1u << 4;
inline constexpr ControlEvents TouchDragExit = 1u << 5;
inline constexpr ControlEvents TouchUpInside = 1u << 6;
inline constexpr ControlEvents TouchUpOutside = 1u << 7;
inline constexpr ControlEvents TouchCancel = 1u << 8;
inline constexpr ControlEvents ValueChanged = 1u << 12;
inline constexpr ControlEvents PrimaryActionTriggered = 1u << 13;
inline constexpr ControlEvents EditingDidBegin = 1u << 16;
inline constexpr ControlEvents EditingChanged = 1u << 17;
inline constexpr ControlEvents EditingDidEnd = 1u << 18;
inline constexpr ControlEvents EditingDidEndOnExit = 1u << 19;
inline constexpr ControlEvents AllTouchEvents = 0x00000FFF;
inline constexpr ControlEvents AllEvents = 0xFFFFFFFF;
}  // namespace ControlEvent

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;
    using View::View;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    ControlState state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // A method of a target held weakly, under an action name (the selector's name, for dumps and
    // removal); or a block under a name.
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(Control&), ControlEvents events,
                   std::string name = {}) {
        std::weak_ptr<T> weak = target;
        targets_.push_back({weak, true, std::move(name), events, [weak, method](Control& c) {
                                if (auto t = weak.lock()) (t.get()->*method)(c);
                            }});
    }
    void addAction(std::string name, Action action, ControlEvents events) {
        targets_.push_back({{}, false, std::move(name), events, std::move(action)});
    }
    // Removes the target's actions for the events (nullptr target: every action for them).
    void removeTarget(const void* target, ControlEvents events);
    void removeAction(std::string_view name, ControlEvents events);
    // The names of the actions registered for an event.
    std::vector<std::string> actionsForControlEvent(ControlEvents event) const;
    size_t targetCount() const { return targets_.size(); }
    void sendActionsForControlEvents(ControlEvents events);

    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void touchesCancelled(const TouchSet&, const Event&) override;
    void describe(std::ostream& out) const override;

protected:
    // Tracking hooks (the platform's begin/continue/end tracking). A false answer from
    // beginTracking or continueTracking ends tracking.
    virtual bool beginTrackingWithTouch(Touch& touch, const Event& event) { return true; }
    virtual bool continueTrackingWithTouch(Touch& touch, const Event& event) { return true; }
    virtual void endTrackingWithTouch(Touch* touch, const Event& event) {}
    virtual void cancelTrackingWithEvent(const Event* event) {}

private:
    struct Target {
        std::weak_ptr<void> target;
        bool hasTarget;
        std::string name;
        ControlEvents events;
        Action action;
    };
    std::vector<Target> targets_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    bool touchActive_ = false;  // a touch sequence began in this control and has not ended
};

// Labels and text inputs measure with the graphics layer's TextMeasurer::shared() (FreeType over
// the font table; tests set its fixed advance).

class Label : public View {
public:
    using View::View;
    std::string text() const { return attributed_.string(); }
    void setText(std::string text);
    // setText from a text held elsewhere (a row's kept summary, a buffer on the stack): compared in
    // place and copied into the label's own storage only when it differs, with no string made for it.
    void assignText(std::string_view text);
    const AttributedString& attributedText() const { return attributed_; }
    void setAttributedText(AttributedString text);
    Font font() const { return font_; }
    void setFont(Font font);
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    int numberOfLines() const { return numberOfLines_; }  // 0: as many as needed
    void setNumberOfLines(int n) { numberOfLines_ = n; setNeedsLayout(); }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode m) { lineBreakMode_ = m; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on) { adjustsFontSize_ = on; }
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double f) { minimumScaleFactor_ = f; }
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> c) { highlightedTextColor_ = c; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }

    // The font size the label draws with: shrunk (down to the minimum scale) to fit one line in
    // the width when adjustsFontSizeToFitWidth is on.
    double displayedPointSize() const;
    // The lines as drawn within the text rectangle's width (word-wrapped, cut at numberOfLines).
    std::vector<std::string> displayedLines() const;

    // Where the text is laid out and drawn: the bounds by default; subclasses inset it. The lines
    // stand centred vertically in it, each placed by the alignment.
    virtual Rect textRectForBounds(Rect bounds) const { return bounds; }
    // The laid-out character under a point of the label (UTF-16 index into the text), nullopt off
    // the glyphs.
    std::optional<size_t> characterIndexAtPoint(Point point) const;
    // The box of a laid-out character (nullopt when it is not shown).
    std::optional<Rect> rectForCharacterAtIndex(size_t utf16Index) const;
    // The link attribute of the attributed run under a point.
    std::optional<std::string> linkAtPoint(Point point) const;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void describe(std::ostream& out) const override;
    // A kit label is measured and drawn from its bounds when asked: a new size, like a new text,
    // lays nothing out.
    bool newSizeNeedsLayout() const override { return textChangeNeedsLayout(); }

private:
    struct GlyphBox {
        size_t utf16Index;
        Rect rect;
    };
    std::vector<GlyphBox> layoutGlyphs() const;
    // Whether a new text asks for a layout pass (setText).
    bool textChangeNeedsLayout() const;
    // First, so that it lands in the view's tail beside the text it describes: a new text reads
    // one line of the label's own.
    bool plain_ = true;  // attributed_ holds its text in default attributes (one run or none)
    AttributedString attributed_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::Left;
    int numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
    bool enabled_ = true;
};

class ImageView;

// A button with a title, title colour, image and background image per state; a state without its
// own value shows the normal one.
class Button : public Control {
public:
    enum class Type { Custom, System };
    explicit Button(Rect frame = {});
    static std::shared_ptr<Button> buttonWithType(Type type);
    Type buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, ControlState state);
    std::optional<std::string> titleForState(ControlState state) const;
    void setAttributedTitle(std::optional<AttributedString> title, ControlState state);
    std::optional<AttributedString> attributedTitleForState(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state);
    std::optional<Color> titleColorForState(ControlState state) const;
    void setImage(ImagePtr image, ControlState state);
    ImagePtr imageForState(ControlState state) const;
    void setBackgroundImage(ImagePtr image, ControlState state);
    ImagePtr backgroundImageForState(ControlState state) const;

    // What shows now, for the current state.
    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    std::optional<Color> currentTitleColor() const { return titleColorForState(state()); }
    ImagePtr currentImage() const { return imageForState(state()); }

    // The label showing the title (its font, shrink settings); kept in step with the state.
    std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
    EdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

private:
    template <class T>
    static std::optional<T> lookup(const std::map<ControlState, T>& m, ControlState s) {
        if (auto it = m.find(s); it != m.end()) return it->second;
        if (auto it = m.find(ControlStates::Normal); it != m.end()) return it->second;
        return std::nullopt;
    }
    Type type_ = Type::Custom;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, AttributedString> attributedTitles_;
    std::map<ControlState, Color> titleColors_;
    std::map<ControlState, ImagePtr> images_;
    std::map<ControlState, ImagePtr> backgroundImages_;
    std::shared_ptr<Label> titleLabel_;
};

}  // namespace rh

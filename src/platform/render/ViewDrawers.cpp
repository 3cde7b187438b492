// The drawers of the UI kit's view kinds: what each kind shows, as the platform draws it, and the
// signature of what it shows (its backing is redrawn when the signature changes).
#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/render/RenderInternal.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/MarqueeLabel.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"

namespace rh::render_detail {

namespace {

// Stands in for the text of an empty field or text view when the placeholder carries no colours of
// its own. An attributed placeholder is drawn with its own runs instead.
const Color kGrayText = Color::white(0.7);
const Color kHairline = Color::black(0.3);

// Spinners, the blinking caret and animated pictures read this one clock, both when they are
// hashed and when they are drawn. Caret epochs and animation start times are subtracted from it,
// so they have to be on the same clock.
double now() { return RunLoop::main().now(); }

// The step (0..11) of a spinning indicator at the main clock: one turn a second.
int spinnerStep() { return int(std::floor(now() * 12)) % 12; }

// Draws twelve bars, 30 degrees apart, around the centre. The bar at `step` is the brightest and
// each earlier one is 7% fainter. At step 3, bar 3 has full alpha, bar 2 has 0.93 of it, and bar
// 4, the oldest with age 11, has 0.23.
void drawSpinner(Canvas& c, Point centre, double radius, Color color, int step) {
    const double length = radius * 0.5, width = std::max(1.0, radius * 0.2);
    for (int i = 0; i < 12; ++i) {
        // Adding 12 keeps the left side of % positive. In C++ a negative operand would give a
        // negative age, and so an alpha factor above 1.
        const int age = (step - i + 12) % 12;
        c.save();
        // The origin moves to the centre first, so the rotation turns the bar around the centre
        // and not around the canvas origin. Save and restore keep one bar's turn from adding to
        // the next.
        c.translate(centre.x, centre.y);
        c.rotate(i * M_PI / 6);
        c.fillRect(Rect(-width / 2, -radius, width, length), color.withAlpha(color.alpha * (1 - age * 0.07)));
        c.restore();
    }
}

// The picture fitted into `area` at its own size at most, centred.
Rect fittedImageRect(Size image, const Rect& area) {
    // A picture without an area gives an empty rect, which also avoids dividing by zero below.
    if (image.width <= 0 || image.height <= 0) return Rect();
    // The 1.0 stops small pictures from being enlarged, and the smaller ratio keeps the
    // proportions. A 100 by 50 picture in a 40 by 40 area gets s = min(1, 0.4, 0.8) = 0.4 and is
    // drawn at 40 by 20.
    const double s = std::min({1.0, area.width() / image.width, area.height() / image.height});
    const double w = image.width * s, h = image.height * s;
    return Rect(area.midX() - w / 2, area.midY() - h / 2, w, h);
}

void hashAttributed(Hasher& h, const AttributedString& s) {
    h.str(s.string());
    for (const auto& run : s.runs()) {
        // The range is hashed with the attributes, so moving a colour or an underline to other
        // characters changes the signature even when the text stays the same.
        h.u64(run.range.location), h.u64(run.range.length);
        const TextAttributes& a = run.attributes;
        if (a.font) h.font(*a.font);
        h.color(a.color);
        h.color(a.backgroundColor);
        h.u64(a.underline);
    }
}

// --- Labels and buttons ---

const Button* owningButton(const Label& label) {
    // The label has to be the button's own title label. Another label added as a subview of a
    // button gets no button styling. A label without a superview casts to null and also returns
    // null.
    const auto* b = dynamic_cast<const Button*>(label.superview());
    return b && b->titleLabel().get() == &label ? b : nullptr;
}

// The text and style a label really shows once its surroundings are taken into account. hashLabel
// and drawLabel both get it from labelLook, so a styled label's signature and its picture follow
// the same rules.
struct LabelLook {
    AttributedString text;
    TextStyle style;
};

// Starts from the label's own properties, then applies the dialog's look, then the button's, then
// the disabled fade. The order matters: a button's title replaces the text and colour chosen
// earlier, and the fade works on whatever colour is left at the end.
LabelLook labelLook(const Label& l) {
    LabelLook look{l.attributedText(), {l.font(), l.textColor(), l.textAlignment(), l.numberOfLines(), l.lineBreakMode()}};
    // Only a factor strictly between 0 and 1 asks for shrinking. Otherwise the style keeps its
    // default minimum scale.
    if (l.adjustsFontSizeToFitWidth() && l.minimumScaleFactor() > 0 && l.minimumScaleFactor() < 1)
        look.style.minimumScale = l.minimumScaleFactor();
    // Dialogs: an alert's title and message, a toast's text, an action sheet's title.
    const View* parent = l.superview();
    // An alert's labels sit in a box inside the alert, so the alert is the label's grandparent.
    // For a toast or an action sheet the label's direct parent is checked.
    if (const auto* alert = parent ? dynamic_cast<const AlertView*>(parent->superview()) : nullptr) {
        // The title is told from the message by comparing texts. The test for an empty title keeps
        // an empty label from being styled as the title of an alert that has none.
        const bool title = !alert->title().empty() && l.text() == alert->title();
        look.style.font = title ? Font::boldSystemFont(17) : Font::systemFont(13);
        look.style.alignment = TextAlignment::Center;
        look.style.color = Color::black();
    } else if (dynamic_cast<const Toast*>(parent)) {
        look.style.font = Font::systemFont(15);
        look.style.alignment = TextAlignment::Center;
        look.style.color = Color::white();
    } else if (dynamic_cast<const ActionSheet*>(parent)) {
        look.style.font = Font::systemFont(13);
        look.style.alignment = TextAlignment::Center;
        look.style.color = Color::white(0.56);
    }
    if (const Button* b = owningButton(l)) {
        // The title of the button's current state, whether or not a layout pass ran since.
        const ControlState state = b->state();
        // An attributed title for the state wins over the plain one. A button with neither shows
        // an empty string, not the text last stored in the label.
        if (auto a = b->attributedTitleForState(state)) look.text = *a;
        else look.text = AttributedString(b->currentTitle().value_or(""));
        Color color = b->currentTitleColor().value_or(l.textColor());
        // A dialog's buttons show the system tint (the kit gives them no colour of their own).
        const View* holder = b->superview();
        const bool inDialog = holder && (dynamic_cast<const ActionSheet*>(holder) || dynamic_cast<const AlertView*>(holder->superview()));
        // A white normal title colour inside a dialog is taken to mean that no colour was chosen,
        // and the button's tint replaces it. Another normal colour is kept.
        if (inDialog && b->titleColorForState(ControlStates::Normal) == Color::white()) {
            color = b->tintColor();
            look.style.alignment = TextAlignment::Center;
        }
        // Equal highlighted and normal colours mean the press would not show, so the colour is
        // faded: to 0.2 of its alpha for a system button, to 0.5 for other types. A distinct
        // highlighted colour is used as it is.
        if (b->isHighlighted() && b->titleColorForState(ControlStates::Highlighted) == b->titleColorForState(ControlStates::Normal))
            color = color.withAlpha(color.alpha * (b->buttonType() == Button::Type::System ? 0.2 : 0.5));
        look.style.color = color;
    }
    // The fade multiplies the alpha already reached. A highlighted system button title that is
    // also disabled ends at 0.2 * 0.44 = 0.088 of its alpha.
    if (!l.isEnabled()) look.style.color = look.style.color.withAlpha(look.style.color.alpha * 0.44);
    return look;
}

// With `styled` false the label's own properties are hashed directly, which is enough because its
// look depends on nothing else. With `styled` true the look resolved by labelLook is hashed, since
// the button or dialog around the label also decides it.
void hashLabel(Hasher& h, const Label& l, bool styled) {
    // The text rect covers both a change of size and a change of insets, as drawLabel places the
    // text in that same rect.
    h.rect(l.textRectForBounds(l.bounds()));
    if (!styled) {
        // The common case without copying the text.
        hashAttributed(h, l.attributedText());
        h.font(l.font());
        h.color(l.textColor());
        h.u64(uint64_t(l.textAlignment()));
        h.u64(uint64_t(l.numberOfLines()));
        h.u64(uint64_t(l.lineBreakMode()));
        h.u64(l.adjustsFontSizeToFitWidth());
        h.f(l.minimumScaleFactor());
        h.u64(l.isEnabled());
        return;
    }
    LabelLook look = labelLook(l);
    hashAttributed(h, look.text);
    h.font(look.style.font);
    h.color(look.style.color);
    h.u64(uint64_t(look.style.alignment));
    h.u64(uint64_t(look.style.numberOfLines));
    h.u64(uint64_t(look.style.lineBreak));
    h.f(look.style.minimumScale);
}

// The text goes where the label lays it out and answers touches: its text rect (the bounds less a
// padded label's insets).
void drawLabel(Label& l, Canvas& c, Rect r) {
    LabelLook look = labelLook(l);
    drawAttributedText(c, look.text, l.textRectForBounds(r), look.style);
}

// Text that does not scroll is drawn as an ordinary label. Scrolling text is laid out on one
// left-aligned line, and moving that line left by the scroll offset makes the motion. The offset
// is part of the view's signature, so each new offset leads to a redraw.
void drawMarquee(MarqueeLabel& l, Canvas& c, Rect r) {
    if (!l.scrolls()) {
        drawLabel(l, c, r);
        return;
    }
    TextStyle style{l.font(), l.textColor(), TextAlignment::Left, 1, LineBreakMode::Clip};
    const double offset = l.scrollOffset(), width = l.textWidth();
    // The line starts after the fade zone and moves left as the offset grows. With r.x() at 0, a
    // fade length of 10 and an offset of 30, it starts at -20. The extra 1 gives the measured
    // width a little slack.
    Rect line(r.x() + l.fadeLength() - offset, r.y(), width + 1, r.height());
    drawAttributedText(c, l.attributedText(), line, style);
    // The continuous type draws a second copy one text width plus the gap further right, so the
    // start of the text follows its end into view. At width 200 the copy begins 200 plus the gap
    // after the first.
    if (l.marqueeType() == MarqueeLabel::kTypeContinuous)
        drawAttributedText(c, l.attributedText(), line.offsetBy(width + MarqueeLabel::kContinuousGap, 0), style);
}

// Draws the background and the image only. The title is a label view of its own and is drawn by
// drawLabel with the look that labelLook takes from this button.
void drawButton(Button& b, Canvas& c, Rect r) {
    const ControlState state = b.state();
    // The background fills the whole rect. The content and image insets apply only to the image.
    if (ImagePtr bg = b.backgroundImageForState(state)) c.drawImage(*bg, r);
    ImagePtr image = b.currentImage();
    if (!image) return;
    const Rect content = b.imageEdgeInsets.apply(b.contentEdgeInsets.apply(r));
    Rect place = fittedImageRect(image->size(), content);
    if (const auto title = b.currentTitle(); title && !title->empty()) {
        // Image and title side by side, centred together; the title label centres itself.
        const double titleWidth = TextMeasurer::shared().widthOfString(*title, b.titleLabel()->font());
        // The image ends where the centred title begins, but never starts left of the content. In
        // a content rect from 0 to 200 with a title 60 wide and an image 20 wide, it starts at 100
        // - 30 - 20 = 50 and the title follows at 70.
        place = Rect(std::max(content.x(), content.midX() - titleWidth / 2 - place.width()), place.y(), place.width(), place.height());
    }
    c.drawImage(*image, place);
    if (b.isHighlighted() && b.imageForState(ControlStates::Highlighted) == b.imageForState(ControlStates::Normal)) {
        // The platform darkens an image without a highlighted one of its own.
        c.save();
        // SourceAtop paints only where something is already drawn, so the dark layer follows the
        // shape of the picture and leaves empty pixels clear. The save and restore around it keep
        // the blend mode from reaching later drawing.
        c.setBlendMode(BlendMode::SourceAtop);
        c.fillRect(place, Color::black(0.3));
        c.restore();
    }
}

void hashButton(Hasher& h, const Button& b) {
    const ControlState state = b.state();
    h.u64(state);
    h.ptr(b.backgroundImageForState(state).get());
    h.ptr(b.currentImage().get());
    // The highlighted and normal images are hashed beside the current one because drawButton
    // compares the two to decide on darkening.
    h.ptr(b.imageForState(ControlStates::Highlighted).get());
    h.ptr(b.imageForState(ControlStates::Normal).get());
    // The title and its font count here, though the label draws them, because the title's width
    // decides where the image goes.
    h.str(b.currentTitle().value_or(""));
    h.font(b.titleLabel()->font());
    for (const EdgeInsets* e : {&b.contentEdgeInsets, &b.imageEdgeInsets}) h.f(e->top), h.f(e->left), h.f(e->bottom), h.f(e->right);
}

// --- Tab bars ---

struct TabItemLook {
    // Both pointers are borrowed from the live bar and controllers. The look is worked out again
    // for each hash and each draw and is not kept between them.
    const TabBar* bar = nullptr;
    const TabBarItem* item = nullptr;
    bool selected = false;
    Color tint;
};

// Returns nothing unless the view is a control listed among the bar's item views. It can also
// return a look whose item is null, when no tab bar controller or no matching child is found, so
// callers test both.
std::optional<TabItemLook> tabItemLook(const View& v) {
    const auto* bar = dynamic_cast<const TabBar*>(v.superview());
    const auto* control = dynamic_cast<const Control*>(&v);
    if (!bar || !control) return std::nullopt;
    const auto& items = bar->itemViews();
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == &v; });
    if (it == items.end()) return std::nullopt;
    TabItemLook look{bar, nullptr, control->isSelected(), v.tintColor()};
    // The bar sits in its controller's root view.
    if (const View* root = bar->superview())
        if (auto* tabs = dynamic_cast<TabBarController*>(root->viewController())) {
            // An item view and its controller are matched by position: the third item view shows
            // the tab bar item of the third controller. The size test covers a bar with more item
            // views than controllers.
            const size_t index = size_t(it - items.begin());
            if (index < tabs->viewControllers().size()) look.item = &tabs->viewControllers()[index]->tabBarItem();
        }
    // For a selected item the selected title colour wins, then the selected image tint, then the
    // view's tint. An unselected item uses the normal title colour or a mid grey.
    if (look.selected) look.tint = bar->selectedImageTintColor.value_or(v.tintColor());
    else look.tint = bar->itemTitleColorNormal.value_or(Color::white(0.57));
    if (look.selected && bar->itemTitleColorSelected) look.tint = *bar->itemTitleColorSelected;
    return look;
}

void drawTabItem(View& v, Canvas& c, Rect r) {
    auto look = tabItemLook(v);
    if (!look || !look->item) return;
    const TabBarItem& item = *look->item;
    ImagePtr image = look->selected && item.selectedImage ? item.selectedImage : item.image;
    const bool hasTitle = !item.title.empty();
    // A title takes more room from the bottom. In an item 49 high, the image area runs from 4 to
    // 31 and the title from 33 to 47. Without a title the image area runs from 4 to 45.
    Rect imageArea(r.x(), r.y() + 4, r.width(), r.height() - (hasTitle ? 22 : 8));
    Rect placed;
    if (image) {
        placed = fittedImageRect(image->size(), imageArea);
        c.drawImage(*image, placed);
    }
    if (hasTitle) {
        TextStyle style{look->bar->itemTitleFont.value_or(Font::systemFont(10)), look->tint, TextAlignment::Center};
        drawPlainText(c, item.title, Rect(r.x(), r.maxY() - 16, r.width(), 14), style);
    }
    if (item.badgeValue) {
        const Font font = Font::systemFont(13);
        // The width grows with the text and never drops below the height of 18, so a short value
        // gives a circle. An empty but present value still draws a bare badge.
        const double w = std::max(18.0, TextMeasurer::shared().widthOfString(*item.badgeValue, font) + 10);
        // The badge overlaps the right edge of the placed picture by 6. Without a picture it
        // starts 6 to the right of the item's middle.
        const double x = (image ? placed.maxX() - 6 : r.midX() + 6);
        const Rect badge(x, r.y() + 2, w, 18);
        fillRoundedRect(c, badge, 9, Color::rgb255(255, 59, 48));
        drawPlainText(c, *item.badgeValue, badge, TextStyle{font, Color::white(), TextAlignment::Center});
    }
}

void hashTabItem(Hasher& h, const View& v) {
    auto look = tabItemLook(v);
    if (!look || !look->item) return;
    h.u64(look->selected);
    h.color(look->tint);
    h.str(look->item->title);
    h.ptr(look->item->image.get());
    h.ptr(look->item->selectedImage.get());
    h.str(look->item->badgeValue.value_or(""));
    // An absent badge and an empty one hash to the same string above, yet only the second is
    // drawn. This flag tells them apart.
    h.u64(look->item->badgeValue.has_value());
    if (look->bar->itemTitleFont) h.font(*look->bar->itemTitleFont);
}

// Shared by tab bars, toolbars and navigation bars. A background picture replaces the colour fill,
// and a shadow picture replaces the hairline. The line lies inside the rect, at the top for bars
// at the bottom of a screen and at the bottom for navigation bars.
void drawBar(Canvas& c, Rect r, ImagePtr background, std::optional<Color> tint, ImagePtr shadow, bool hairlineAtTop) {
    if (background) c.drawImage(*background, r);
    else c.fillRect(r, tint.value_or(kBarBackgroundColor));
    const Rect line(r.x(), hairlineAtTop ? r.y() : r.maxY() - 0.5, r.width(), 0.5);
    if (shadow) c.drawImage(*shadow, line);
    else c.fillRect(line, kHairline);
}

// --- Text inputs ---

bool caretVisible(const TextInputBase& t) {
    // Both conditions are needed: an input that is editing but has lost first responder shows no
    // caret. The max below treats a start time later than the clock as zero elapsed time, which
    // shows the caret.
    if (!t.isEditing() || !t.isFirstResponder()) return false;
    // Blinks: on for half a second, off for half, from when the editing began.
    return std::fmod(std::max(0.0, now() - caretEpoch(t)), 1.0) < 0.5;
}

std::string shownText(const TextInputBase& t) {
    if (!t.secureTextEntry) return t.text();
    std::string dots;
    // One bullet is three bytes in UTF-8, so the bullet for index i starts at byte 3 * i.
    // drawTextField relies on that to place the caret and the selection in a secure field.
    for (size_t i = 0; i < t.length(); ++i) dots += "\xE2\x80\xA2";
    return dots;
}

// The area the text, placeholder, selection and caret share. It starts from the field's own rect
// for editing or for display, then makes room for the magnifier, the border or the left view.
Rect fieldTextRect(const TextField& f, Rect r) {
    Rect text = f.isEditing() ? f.editingRectForBounds(r) : f.textRectForBounds(r);
    // The magnifier takes 28 on the left and a margin of 6 stays on the right. A text rect 200
    // wide becomes 166 wide. The return skips the border and left view steps, as a search field
    // draws neither border style.
    if (dynamic_cast<const SearchBar*>(f.superview())) return Rect(text.x() + 28, text.y(), text.width() - 34, text.height());
    if (f.borderStyle != TextField::BorderStyle::None) text = text.insetBy(7, 0);
    if (f.leftView && f.leftViewMode != TextField::ViewMode::Never) {
        const Rect left = f.leftViewRectForBounds(r);
        // The text moves only if the left view really reaches into it. The width is held at zero
        // or more for a left view wider than the field.
        if (left.maxX() > text.x()) text = Rect(left.maxX(), text.y(), std::max(0.0, text.maxX() - left.maxX()), text.height());
    }
    return text;
}

// Paints from back to front: box, placeholder, selection, text, caret. The selection has to come
// before the text, or its tint would cover the letters.
void drawTextField(TextField& f, Canvas& c, Rect r) {
    if (dynamic_cast<const SearchBar*>(f.superview())) {
        fillRoundedRect(c, r, 5, Color::white());
        // A magnifier.
        const Color glass = Color::white(0.56);
        const Rect lens(r.x() + 9, r.midY() - 7, 10, 10);
        c.strokeEllipse(lens.insetBy(0.75, 0.75), glass, 1.5);
        c.save();
        // The origin moves near the lower right of the lens and turns by 45 degrees, so the short
        // flat bar becomes a handle pointing down and to the right.
        c.translate(lens.maxX() - 2, lens.maxY() - 2);
        c.rotate(M_PI / 4);
        c.fillRect(Rect(0, -0.75, 5, 1.5), glass);
        c.restore();
    } else {
        switch (f.borderStyle) {
        case TextField::BorderStyle::None: break;
        case TextField::BorderStyle::RoundedRect:
            fillRoundedRect(c, r, 5, Color::white());
            strokeRoundedRect(c, r, 5, 0.5, Color::white(0.8));
            break;
        case TextField::BorderStyle::Line: strokeRoundedRect(c, r, 0, 1, Color::black()); break;
        case TextField::BorderStyle::Bezel: strokeRoundedRect(c, r, 0, 1, Color::white(0.5)); break;
        }
    }
    const Rect text = fieldTextRect(f, r);
    TextStyle style{f.font(), f.textColor(), f.textAlignment(), 1, LineBreakMode::Clip};
    if (f.text().empty()) {
        // A long placeholder ends in an ellipsis, while typed text is clipped. The typed text
        // below has its own style, so this change does not reach it.
        style.lineBreak = LineBreakMode::TruncateTail;
        if (f.attributedPlaceholder) {
            drawAttributedText(c, *f.attributedPlaceholder, text, style);
        } else if (!f.placeholder().empty()) {
            style.color = kGrayText;
            drawPlainText(c, f.placeholder(), text, style);
        }
    }
    const std::string shown = shownText(f);
    TextMeasurer& m = TextMeasurer::shared();
    const double lineHeight = m.metrics(f.font()).lineHeight;
    const double width = m.widthOfString(shown, f.font());
    // x0 is the left edge of the string itself, with the alignment worked out by hand so that
    // text, selection and caret agree. While editing, a string 150 wide in an area from 10 to 110
    // gets 110 - 150 - 2 = -42: its end stays visible with 2 left for the caret.
    double x0 = text.x();
    if (f.textAlignment() == TextAlignment::Center) x0 += (text.width() - width) / 2;
    if (f.textAlignment() == TextAlignment::Right) x0 += text.width() - width;
    // A text wider than the field shows its end while editing (the field scrolls to the caret).
    if (f.isEditing() && width > text.width()) x0 = text.maxX() - width - 2;
    const TextRange sel = f.selectedRange();
    // Turns a UTF-16 index into an x position by measuring the text before it. Selections count
    // UTF-16 units while the string is UTF-8, so the index cannot serve as a byte offset: "é" is
    // one unit but two bytes.
    auto xAt = [&](size_t utf16) {
        const std::string_view s(shown);
        const size_t units = f.secureTextEntry ? 0 : utf16;
        // In a secure field, index 2 gives byte 6, just after the second bullet. The min keeps an
        // index past the end within the string.
        const size_t bytes = f.secureTextEntry ? std::min(s.size(), utf16 * 3) : byteOffsetOfUtf16Index(s, units);
        return x0 + m.widthOfString(s.substr(0, bytes), f.font());
    };
    if (f.isEditing() && sel.length > 0) {
        const double a = xAt(sel.location), b = xAt(sel.end());
        c.fillRect(Rect(a, text.midY() - lineHeight / 2, b - a, lineHeight), f.tintColor().withAlpha(0.2));
    }
    if (!shown.empty()) {
        // The line reaches at least to the right edge of the text area and is never narrower than
        // the text. The string is drawn left-aligned from x0, because x0 already holds the
        // alignment.
        Rect line(x0, text.y(), std::max(width + 1, text.maxX() - x0), text.height());
        c.save();
        // A long text being edited starts left of the area. Without the clip it would run over the
        // border, the magnifier or the left view.
        c.clipToRect(text);
        drawPlainText(c, shown, line, TextStyle{f.font(), f.textColor(), TextAlignment::Left, 1, LineBreakMode::Clip});
        c.restore();
    }
    if (caretVisible(f) && sel.length == 0) {
        // With no text, the caret stands where typing would begin: at the left edge, in the middle
        // or at the right edge, since the measured width is zero.
        double x = f.text().empty() ? (f.textAlignment() == TextAlignment::Left ? text.x() : x0) : xAt(sel.location);
        // Keeps the caret, 2 wide, inside the text area. The inner max matters for an area
        // narrower than 2, because std::clamp requires that its lower bound is not above its upper
        // one.
        x = std::clamp(x, text.x(), std::max(text.x(), text.maxX() - 2));
        c.fillRect(Rect(x, text.midY() - lineHeight / 2, 2, lineHeight), f.tintColor());
    }
}

void drawTextView(TextView& t, Canvas& c, Rect r) {
    const EdgeInsets in = t.textContainerInset;
    // Besides the container inset, 5 is left free on either side of the text, which is why the
    // width loses 10.
    const Rect text(r.x() + in.left + 5, r.y() + in.top, r.width() - in.left - in.right - 10, r.height() - in.top - in.bottom);
    TextStyle style{t.font(), t.textColor(), t.textAlignment(), 0, LineBreakMode::WordWrap};
    // The text has to start at the top. The caret below is placed at the top plus whole line
    // heights, so centred text would drift away from it.
    style.centredVertically = false;
    if (t.text().empty() && !t.placeholder().empty()) {
        TextStyle ph = style;
        ph.color = kGrayText;
        drawPlainText(c, t.placeholder(), text, ph);
    }
    // Bullets for a secure view, otherwise the text. A secure view takes the plain branch below
    // whatever was detected, so the bullets are what it draws.
    const std::string shown = shownText(t);
    // Detected items (links, numbers, addresses, dates) in the link attributes.
    if (!t.secureTextEntry && !t.detectedData().empty())
        drawAttributedText(c, t.displayedAttributedText(), text, style);
    else
        drawPlainText(c, shown, text, style);
    if (caretVisible(t) && t.selectedRange().length == 0) {
        TextMeasurer& m = TextMeasurer::shared();
        const double lineHeight = m.metrics(t.font()).lineHeight;
        // The caret becomes a byte offset into the shown string, the unit the measured lines use.
        // This works for bullets too, as each is one UTF-16 unit.
        const size_t caret = byteOffsetOfUtf16Index(shown, t.selectedRange().location);
        double x = text.x(), y = text.y();
        // The lines are broken with the font and width used for drawing, so the caret lands on the
        // row where its text appears. If there are no lines, the caret stays at the top left.
        const auto lines = m.lines(shown, t.font(), text.width(), 0);
        for (size_t i = 0; i < lines.size(); ++i) {
            const TextLine& line = lines[i];
            const bool last = i + 1 == lines.size();
            if (caret >= line.byteOffset && (caret <= line.byteOffset + line.byteLength || last)) {
                const size_t n = std::min(caret, line.byteOffset + line.byteLength) - line.byteOffset;
                x = text.x() + m.widthOfString(std::string_view(shown).substr(line.byteOffset, n), t.font());
                y = text.y() + lineHeight * double(i);
                break;
            }
        }
        c.fillRect(Rect(std::min(x, text.maxX() - 2), y, 2, lineHeight), t.tintColor());
    }
}

void hashTextInput(Hasher& h, const TextInputBase& t) {
    h.str(t.text());
    h.str(t.placeholder());
    h.font(t.font());
    h.color(t.textColor());
    h.color(t.tintColor());
    h.u64(uint64_t(t.textAlignment()));
    h.u64(t.isEditing());
    h.u64(t.secureTextEntry);
    // While an input is being edited this value flips every half second. The signature flips with
    // it, and so the caret blinks without any other change to the view.
    h.u64(caretVisible(t));
    h.u64(t.selectedRange().location), h.u64(t.selectedRange().length);
    if (const auto* v = dynamic_cast<const TextView*>(&t)) {
        h.u64(v->dataDetectorTypes);
        h.u64(v->isEditable());
        if (v->linkTextAttributes.color) h.color(*v->linkTextAttributes.color);
        h.u64(v->linkTextAttributes.underline);
    }
    if (const auto* f = dynamic_cast<const TextField*>(&t)) {
        h.u64(uint64_t(f->borderStyle));
        if (f->attributedPlaceholder) hashAttributed(h, *f->attributedPlaceholder);
        // A field inside a search bar is drawn quite differently, so the parent is part of what it
        // shows.
        h.ptr(f->superview());
        h.u64(f->leftView != nullptr);
    }
}

// --- Controls ---

void drawSwitch(Switch& s, Canvas& c, Rect r) {
    // The switch grows no larger than 51 by 31. In a bigger rect it stays at the left edge and is
    // centred vertically.
    const double h = std::min(r.height(), 31.0), w = std::min(r.width(), 51.0);
    const Rect track(r.x(), r.midY() - h / 2, w, h);
    if (s.isOn()) {
        fillRoundedRect(c, track, h / 2, s.onTintColor.value_or(Color::rgb255(76, 217, 100)));
    } else {
        fillRoundedRect(c, track, h / 2, Color::white());
        strokeRoundedRect(c, track, h / 2, 1.5, Color::white(0.9));
    }
    const double d = h - 4;
    // The knob keeps a margin of 2 on every side of the track. At full size it is 27 across and
    // starts at 2 when off and at 51 - 2 - 27 = 22 when on.
    const Rect knob(s.isOn() ? track.maxX() - 2 - d : track.x() + 2, track.y() + 2, d, d);
    c.fillEllipse(knob.offsetBy(0, 1), Color::black(0.1));
    c.fillEllipse(knob, Color::white());
    c.strokeEllipse(knob.insetBy(0.25, 0.25), Color::black(0.08), 0.5);
}

// The thumb travels between its half-widths at either end; each track runs from its end to the
// thumb's centre. Pictures set on the slider replace the drawn track halves and the drawn thumb.
void drawSlider(Slider& s, Canvas& c, Rect r) {
    const double span = s.maximumValue - s.minimumValue;
    // An empty or reversed range puts the thumb at the start instead of dividing by zero. A value
    // outside the range is held at the nearer end.
    const double f = span > 0 ? std::clamp((s.value() - s.minimumValue) / span, 0.0, 1.0) : 0;
    const ImagePtr minimumTrack = s.currentMinimumTrackImage(), maximumTrack = s.currentMaximumTrackImage();
    const ImagePtr thumbImage = s.currentThumbImage();
    const double thumb = thumbImage ? thumbImage->size().width : 28;
    // The thumb's centre, half a thumb away from either end at the limits. A slider 228 wide with
    // a thumb of 28 has 200 of travel, so half way is 14 + 100 = 114.
    const double x = r.x() + thumb / 2 + std::max(0.0, r.width() - thumb) * f;
    auto track = [&](const ImagePtr& image, double from, double to, Color drawn) {
        // A part without length is skipped. The minimum track, for example, has none when a narrow
        // thumb picture sits at the very start.
        if (to <= from) return;
        if (!image) {
            c.fillRect(Rect(from, r.midY() - 1, to - from, 2), drawn);
            return;
        }
        // A track picture keeps its own height and is stretched along the slider to fill its part.
        const double h = image->size().height;
        if (h > 0) c.drawImage(*image, Rect(from, r.midY() - h / 2, to - from, h));
    };
    // Drawn tracks stop 2 short of the slider's outer ends, while pictures reach right to them.
    // Both parts meet at the thumb's centre, so the thumb has to be drawn after them to cover the
    // joint.
    track(minimumTrack, r.x() + (minimumTrack ? 0 : 2), x, s.tintColor());
    track(maximumTrack, x, r.maxX() - (maximumTrack ? 0 : 2), Color::white(0.72));
    if (thumbImage) {
        const Size size = thumbImage->size();
        c.drawImage(*thumbImage, Rect(x - size.width / 2, r.midY() - size.height / 2, size.width, size.height));
        return;
    }
    const Rect knob(x - thumb / 2, r.midY() - thumb / 2, thumb, thumb);
    c.fillEllipse(knob.offsetBy(0, 1.5), Color::black(0.12));
    c.fillEllipse(knob, Color::white());
    c.strokeEllipse(knob.insetBy(0.25, 0.25), Color::black(0.1), 0.5);
}

void drawProgress(ProgressView& p, Canvas& c, Rect r) {
    // The bar is at most 2 high and centred, however tall the view is. The filled part is painted
    // over the full track.
    const double h = std::min(r.height(), 2.0);
    const Rect track(r.x(), r.midY() - h / 2, r.width(), h);
    c.fillRect(track, p.trackTintColor.value_or(Color::rgb255(183, 183, 183)));
    c.fillRect(Rect(track.x(), track.y(), track.width() * std::clamp(p.progress(), 0.0, 1.0), h),
               p.progressTintColor.value_or(p.tintColor()));
}

void drawPageControl(PageControl& p, Canvas& c, Rect r) {
    const int n = p.numberOfPages();
    if (n <= 0 || (p.hidesForSinglePage && n == 1)) return;
    const double dot = p.dotSize, spacing = dot + 9;
    // Centres the row without counting the gap after the last dot. Three dots of size 7 have a
    // spacing of 16, so the first starts at midX - 24 + 4.5 = midX - 19.5 and the last ends at
    // midX + 19.5.
    const double x0 = r.midX() - spacing * n / 2 + (spacing - dot) / 2;
    for (int i = 0; i < n; ++i) {
        const Color color = i == p.currentPage() ? p.currentPageIndicatorTintColor.value_or(Color::white())
                                                  : p.pageIndicatorTintColor.value_or(Color::white(1, 0.35));
        c.fillEllipse(Rect(x0 + i * spacing, r.midY() - dot / 2, dot, dot), color);
    }
}

void drawSegmented(SegmentedControl& s, Canvas& c, Rect r) {
    const size_t n = s.numberOfSegments();
    const Color tint = s.tintColor();
    // Half the stroke width is taken off each side, so the outline, 1 wide, stays within the view.
    const Rect outline = r.insetBy(0.5, 0.5);
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) {
        const Rect seg = s.rectForSegmentAtIndex(i);
        // An index outside the segments, such as a negative one, matches none, and no segment is
        // filled.
        const bool selected = int(i) == s.selectedSegmentIndex();
        if (selected) c.fillRect(seg, tint);
        if (i > 0) c.fillRect(Rect(seg.x() - 0.5, r.y(), 1, r.height()), tint);
        const ControlState state = selected ? ControlStates::Selected : ControlStates::Normal;
        const TextAttributes a = s.titleTextAttributesForState(state);
        Color color = a.color.value_or(selected ? Color::white() : tint);
        if (!s.isEnabledForSegmentAtIndex(i)) color = color.withAlpha(color.alpha * 0.4);
        drawPlainText(c, s.titleForSegmentAtIndex(i), seg.insetBy(4, 0),
                      TextStyle{a.font.value_or(Font::systemFont(13)), color, TextAlignment::Center});
    }
    // The outline comes last so that it lies over the edges of the selected fill and the ends of
    // the dividers.
    strokeRoundedRect(c, outline, 4, 1, tint);
}

void drawPicker(PickerView& p, Canvas& c, Rect r) {
    const int components = p.numberOfComponents();
    if (components <= 0) return;
    const double width = r.width() / components;
    for (int comp = 0; comp < components; ++comp) {
        // A height below 1 is raised, so the rows of a component do not all fall on the same
        // place.
        const double rowHeight = std::max(1.0, p.rowHeightForComponent(comp));
        const int rows = p.numberOfRowsInComponent(comp), selected = p.selectedRowInComponent(comp);
        // Only the selected row and three on either side are drawn, with the selected one in the
        // middle. Rows past either end leave their place empty.
        for (int d = -3; d <= 3; ++d) {
            const int row = selected + d;
            if (row < 0 || row >= rows) continue;
            const auto title = p.titleForRow(row, comp);
            if (!title) continue;
            const Rect cell(r.x() + width * comp, r.midY() - rowHeight / 2 + d * rowHeight, width, rowHeight);
            // The selected row is larger and fully black. The others fade with distance: 0.35
            // alpha one row away, 0.25 at two and 0.15 at three.
            drawPlainText(c, *title, cell.insetBy(4, 0),
                          TextStyle{Font::systemFont(d == 0 ? 23 : 21), Color::black(d == 0 ? 1 : 0.45 - 0.1 * std::abs(d)),
                                    TextAlignment::Center});
        }
        c.fillRect(Rect(r.x(), r.midY() - rowHeight / 2, r.width(), 0.5), Color::white(0.8));
        c.fillRect(Rect(r.x(), r.midY() + rowHeight / 2, r.width(), 0.5), Color::white(0.8));
    }
}

// Hashes the titles of the same seven-row window that drawPicker shows. A changed title further
// away does not cause a redraw until it comes within three rows of the selection.
void hashPicker(Hasher& h, const PickerView& p) {
    const int components = p.numberOfComponents();
    h.u64(uint64_t(components));
    for (int comp = 0; comp < components; ++comp) {
        const int rows = p.numberOfRowsInComponent(comp), selected = p.selectedRowInComponent(comp);
        h.u64(uint64_t(rows)), h.u64(uint64_t(selected)), h.f(p.rowHeightForComponent(comp));
        for (int d = -3; d <= 3; ++d)
            if (selected + d >= 0 && selected + d < rows) h.str(p.titleForRow(selected + d, comp).value_or(""));
    }
}

// Which frame of an animated picture shows `time` seconds into its loop (as the image view picks it).
uint64_t animatedFrameIndex(const Image& image, double time) {
    const double total = image.duration();
    if (total <= 0) return 0;
    // The time wraps at the loop's length, then each frame's duration is taken off until the rest
    // falls inside one. With durations 0.1, 0.2 and 0.1, a time of 0.55 wraps to 0.15, leaves 0.05
    // after the first frame and gives index 1. If the durations run out, frame 0 is used.
    double local = std::fmod(std::max(0.0, time), total);
    const auto& durations = image.frameDurations();
    for (size_t i = 0; i < durations.size(); ++i) {
        if (local < durations[i]) return i;
        local -= durations[i];
    }
    return 0;
}

void drawAlertBox(View& box, Canvas& c, Rect r) {
    fillRoundedRect(c, r, 13, Color::white(0.97));
    // Hairlines above the buttons, and between two side by side.
    for (const auto& sub : box.subviews()) {
        // Hidden buttons get no hairlines. The signature of the box includes each button's frame
        // and hidden flag, so a new layout redraws the lines.
        if (!dynamic_cast<const Button*>(sub.get()) || sub->isHidden()) continue;
        const Rect f = sub->frame();
        c.fillRect(Rect(f.x(), f.y(), f.width(), 0.5), Color::white(0.8));
        // A button that starts right of the box's edge has another beside it, so it gets the
        // vertical line. The frames are used as they are, which requires `r` to be in the box's
        // own coordinates.
        if (f.x() > r.x() + 1) c.fillRect(Rect(f.x(), f.y(), 0.5, f.height()), Color::white(0.8));
    }
}

void drawSheetButton(View& v, Canvas& c, Rect r) {
    // A sheet's items form rounded groups: an item rounds the corners that no other item (or the
    // sheet's title) touches, and draws a hairline where it meets the one above.
    constexpr double kRadius = 12;
    bool joinedAbove = false, joinedBelow = false;
    const Rect f = v.frame();
    if (const View* sheet = v.superview()) {
        for (const auto& sibling : sheet->subviews()) {
            if (sibling.get() == &v || sibling->isHidden()) continue;
            const Rect g = sibling->frame();
            // Edges within half a unit count as touching, which allows for rounding in the layout.
            // Any visible sibling joins above, the title included, but only a button joins below.
            if (std::abs(g.maxY() - f.y()) < 0.5) joinedAbove = true;
            if (std::abs(g.y() - f.maxY()) < 0.5 && dynamic_cast<const Button*>(sibling.get())) joinedBelow = true;
        }
    }
    const double above = joinedAbove ? kRadius : 0, below = joinedBelow ? kRadius : 0;
    c.save();
    c.clipToRect(r);
    // The shape is extended past each joined edge by the radius, and the clip cuts off the extra
    // part with its round corners. A button 44 high joined on both sides is filled 68 high from 12
    // above, and what remains has square corners.
    fillRoundedRect(c, Rect(r.x(), r.y() - above, r.width(), r.height() + above + below), kRadius, Color::white(0.97));
    c.restore();
    if (joinedAbove) c.fillRect(Rect(r.x(), r.y(), r.width(), 0.5), Color::white(0.8));
    drawButton(static_cast<Button&>(v), c, r);
}

// Works in two passes: it adds up the size of the indicator and the texts to get the box, then
// walks down from the box's top with `y`. The heights and gaps in both passes have to match, or
// the content would no longer fit its box.
void drawHud(ProgressHUD& hud, Canvas& c, Rect r) {
    if (hud.dimBackground) c.fillRect(r, Color::black(0.35));
    TextMeasurer& m = TextMeasurer::shared();
    const Font font = hud.labelFont.value_or(Font::boldSystemFont(16));
    const Font details = hud.detailsLabelFont.value_or(Font::boldSystemFont(12));
    const bool indicator = hud.mode != ProgressHUD::Mode::Text && hud.mode != ProgressHUD::Mode::CustomView;
    const double barWidth = hud.mode == ProgressHUD::Mode::DeterminateHorizontalBar ? 120 : 37;
    double w = indicator ? barWidth : 0, h = indicator ? (hud.mode == ProgressHUD::Mode::DeterminateHorizontalBar ? 10 : 37) : 0;
    const double labelW = hud.labelText.empty() ? 0 : m.widthOfString(hud.labelText, font);
    const double detailW = hud.detailsLabelText.empty() ? 0 : m.widthOfString(hud.detailsLabelText, details);
    // The content is limited to the view's width less 40, then a margin of 20 is added on either
    // side.
    w = std::min(r.width() - 40, std::max({w, labelW, detailW})) + 40;
    // The gap of 4 is added only below an indicator. The drawing pass makes the same choice
    // through `indicator`.
    if (!hud.labelText.empty()) h += (h > 0 ? 4 : 0) + m.metrics(font).lineHeight;
    if (!hud.detailsLabelText.empty()) h += 4 + m.metrics(details).lineHeight;
    h += 40;
    // The box is never narrower than it is tall. An indeterminate spinner without text gives 37 +
    // 40 = 77 both ways. A label with a line height of 20 makes it 101 high, and a narrower box is
    // widened to match.
    w = std::max({w, h, hud.minSize.width});
    h = std::max(h, hud.minSize.height);
    const Rect bezel(r.midX() - w / 2, r.midY() - h / 2, w, h);
    const Color box = hud.color.value_or(Color::black());
    fillRoundedRect(c, bezel, 10, box.withAlpha(box.alpha * std::clamp(hud.opacity, 0.0, 1.0)));
    double y = bezel.y() + 20;
    const double progress = std::clamp(double(hud.progress()), 0.0, 1.0);
    switch (hud.mode) {
    case ProgressHUD::Mode::Indeterminate:
        drawSpinner(c, {bezel.midX(), y + 18.5}, 18.5, Color::white(), spinnerStep());
        y += 37;
        break;
    case ProgressHUD::Mode::Determinate:
    case ProgressHUD::Mode::AnnularDeterminate: {
        const Rect ring(bezel.midX() - 18.5, y, 37, 37);
        c.strokeEllipse(ring.insetBy(1, 1), Color::white(1, 0.3), 2);
        if (progress > 0) {
            // The mask is rasterised outside the canvas, so it is given the canvas's scale. The
            // square root of the transform's determinant is that scale when both axes are scaled
            // alike, and it does not change with rotation. The last two arguments limit the stroke
            // to the part from the start to the progress.
            auto arc = strokeMask(BezierPath::withOvalInRect(Rect(1, 1, 35, 35)), Rect(0, 0, 37, 37),
                                  std::sqrt(std::fabs(c.transform().determinant())), 3, 0, progress);
            // From the top, clockwise: the outline starts at the right, so turn it a quarter back.
            if (arc) {
                c.save();
                // The turn has to happen around the ring's centre, so the origin moves there first
                // and the mask is placed 18.5 to the left of it and above it.
                c.translate(ring.midX(), ring.midY());
                c.rotate(-M_PI / 2);
                fillMask(c, *arc, Rect(-18.5, -18.5, 37, 37), Color::white());
                c.restore();
            }
        }
        y += 37;
        break;
    }
    case ProgressHUD::Mode::DeterminateHorizontalBar: {
        const Rect bar(bezel.midX() - 60, y, 120, 10);
        strokeRoundedRect(c, bar, 5, 1, Color::white());
        // The fill leaves a margin of 2 inside the outline, so full progress is 116 wide and half
        // is 58.
        fillRoundedRect(c, Rect(bar.x() + 2, bar.y() + 2, (bar.width() - 4) * progress, 6), 3, Color::white());
        y += 10;
        break;
    }
    case ProgressHUD::Mode::Text:
    case ProgressHUD::Mode::CustomView: break;
    }
    if (!hud.labelText.empty()) {
        if (indicator) y += 4;
        const double lh = m.metrics(font).lineHeight;
        drawPlainText(c, hud.labelText, Rect(bezel.x() + 20, y, bezel.width() - 40, lh),
                      TextStyle{font, Color::white(), TextAlignment::Center});
        y += lh;
    }
    if (!hud.detailsLabelText.empty()) {
        const double lh = m.metrics(details).lineHeight;
        drawPlainText(c, hud.detailsLabelText, Rect(bezel.x() + 20, y + 4, bezel.width() - 40, lh),
                      TextStyle{details, Color::white(), TextAlignment::Center});
    }
}

void hashHud(Hasher& h, const ProgressHUD& hud) {
    h.u64(uint64_t(hud.mode));
    h.str(hud.labelText);
    h.str(hud.detailsLabelText);
    if (hud.labelFont) h.font(*hud.labelFont);
    if (hud.detailsLabelFont) h.font(*hud.detailsLabelFont);
    h.color(hud.color);
    h.f(hud.opacity);
    h.f(hud.minSize.width), h.f(hud.minSize.height);
    h.u64(hud.dimBackground);
    h.f(hud.progress());
    // Only the indeterminate mode depends on the clock. Adding the step for the other modes would
    // redraw them twelve times a second for no visible change.
    if (hud.mode == ProgressHUD::Mode::Indeterminate) h.u64(uint64_t(spinnerStep()));
}

// An explicit colour wins over the style. Without one, the grey style is a mid grey and other
// styles are white.
Color spinnerColor(ActivityIndicatorView::Style style, std::optional<Color> color) {
    if (color) return *color;
    return style == ActivityIndicatorView::Style::Gray ? Color::white(0.45) : Color::white();
}

}  // namespace

// Sorts a view by its type and, for some, by where it sits. drawViewKind casts without checking on
// the strength of this answer, so a kind may be returned only for views that really have the
// matching type.
int viewKind(const View& v) {
    // Subclasses before their bases.
    if (dynamic_cast<const MarqueeLabel*>(&v)) return kMarqueeLabelKind;
    if (const auto* label = dynamic_cast<const Label*>(&v)) {
        // A button's title or a dialog's text takes its look from where it is (kept per view:
        // decided when it is first drawn).
        const View* parent = label->superview();
        // These are the same places that labelLook treats specially. A new case there needs one
        // here too, or such labels would be hashed by their own properties alone and miss changes
        // in what surrounds them.
        const bool styled = owningButton(*label) ||
                            (parent && (dynamic_cast<const Toast*>(parent) || dynamic_cast<const ActionSheet*>(parent) ||
                                        dynamic_cast<const AlertView*>(parent->superview())));
        return styled ? kStyledLabelKind : kLabelKind;
    }
    if (dynamic_cast<const Button*>(&v)) return dynamic_cast<const ActionSheet*>(v.superview()) ? kSheetButtonKind : kButtonKind;
    if (dynamic_cast<const ImageView*>(&v)) return kImageViewKind;
    if (dynamic_cast<const TextField*>(&v)) return kTextFieldKind;
    if (dynamic_cast<const TextView*>(&v)) return kTextViewKind;
    if (dynamic_cast<const SearchBar*>(&v)) return kSearchBarKind;
    if (dynamic_cast<const Switch*>(&v)) return kSwitchKind;
    if (dynamic_cast<const Slider*>(&v)) return kSliderKind;
    if (dynamic_cast<const ProgressView*>(&v)) return kProgressKind;
    if (dynamic_cast<const PageControl*>(&v)) return kPageControlKind;
    if (dynamic_cast<const SegmentedControl*>(&v)) return kSegmentedKind;
    if (dynamic_cast<const ActivityIndicatorView*>(&v)) return kActivityKind;
    if (dynamic_cast<const PickerView*>(&v)) return kPickerKind;
    if (dynamic_cast<const VisualEffectView*>(&v)) return kVisualEffectKind;
    if (dynamic_cast<const TabBar*>(&v)) return kTabBarKind;
    if (dynamic_cast<const NavigationBar*>(&v)) return kNavigationBarKind;
    if (dynamic_cast<const Toolbar*>(&v)) return kToolbarKind;
    if (dynamic_cast<const RefreshControl*>(&v)) return kRefreshKind;
    if (dynamic_cast<const InfiniteScrollingView*>(&v)) return kLoadMoreKind;
    if (dynamic_cast<const ProgressHUD*>(&v)) return kHudKind;
    if (dynamic_cast<const Toast*>(&v)) return kToastKind;
    // The box has no type of its own to test for. It is recognised by its parent and its
    // accessibility identifier together, so a change to that identifier would leave the alert
    // without its background.
    if (dynamic_cast<const AlertView*>(v.superview()) && v.accessibilityIdentifier() == "alert.box") return kAlertBoxKind;
    // A tab bar's item button (a private control of the tab bar controller).
    if (dynamic_cast<const Control*>(&v) && dynamic_cast<const TabBar*>(v.superview())) return kTabBarButtonKind;
    return kPlainView;
}

bool kindDrawsLayerContents(int kind) { return kind == kImageViewKind; }

// Hashes what the drawer of this kind reads. A property that a drawer starts to use has to be
// added here as well, or the view would keep its old backing when only that property changes.
// Clock-driven kinds hash the step or frame, not the time, so they change only when the picture
// does.
uint64_t viewSignature(const View& v, int kind) {
    Hasher h;
    h.u64(uint64_t(kind));
    // The kinds drawn in the tint colour.
    switch (kind) {
    case kButtonKind:
    case kSheetButtonKind:
    case kTabBarButtonKind:
    case kTextFieldKind:
    case kTextViewKind:
    case kSearchBarKind:
    case kSliderKind:
    case kProgressKind:
    case kSegmentedKind: h.color(v.tintColor()); break;
    default: break;
    }
    switch (kind) {
    case kMarqueeLabelKind: {
        const auto& m = static_cast<const MarqueeLabel&>(v);
        hashLabel(h, m, false);
        // The offset is hashed for every marquee label, and the shared label hash covers its text,
        // font and colours.
        h.f(m.scrollOffset());
        break;
    }
    case kLabelKind: hashLabel(h, static_cast<const Label&>(v), false); break;
    case kStyledLabelKind:
        // The tint can colour a dialog button's title. The label's own tint is hashed here in
        // addition to the colour that labelLook resolves.
        h.color(v.tintColor());
        hashLabel(h, static_cast<const Label&>(v), true);
        break;
    case kButtonKind:
    case kSheetButtonKind: hashButton(h, static_cast<const Button&>(v)); break;
    case kAlertBoxKind:
        for (const auto& sub : v.subviews())
            if (dynamic_cast<const Button*>(sub.get())) h.rect(sub->frame()), h.u64(sub->isHidden());
        break;
    case kHudKind: hashHud(h, static_cast<const ProgressHUD&>(v)); break;
    // A toast's background has a fixed look, and its text is a label with its own signature. The
    // kind alone is enough.
    case kToastKind: break;
    case kTabBarButtonKind: hashTabItem(h, v); break;
    case kImageViewKind: {
        const auto& iv = static_cast<const ImageView&>(v);
        const ImagePtr base = iv.isHighlighted() && iv.highlightedImage() ? iv.highlightedImage() : iv.image();
        // An animated picture in a view that is not running its own animation is told apart by the
        // picture and its frame index. In the other cases the displayed image itself is hashed.
        if (!iv.isAnimating() && base && base->isAnimated()) {
            // The frame showing now, without decoding it (the drawing does).
            h.ptr(base.get());
            h.u64(animatedFrameIndex(*base, now() - iv.animationStartTime()));
        } else {
            h.ptr(iv.displayedImage().get());
        }
        h.u64(uint64_t(iv.contentMode()));
        break;
    }
    case kTextFieldKind:
    case kTextViewKind: hashTextInput(h, static_cast<const TextInputBase&>(v)); break;
    case kSearchBarKind: h.u64(static_cast<const SearchBar&>(v).showsCancelButton); break;
    case kSwitchKind: {
        const auto& s = static_cast<const Switch&>(v);
        h.u64(s.isOn());
        h.color(s.onTintColor);
        break;
    }
    case kSliderKind: {
        const auto& s = static_cast<const Slider&>(v);
        h.f(s.value()), h.f(s.minimumValue), h.f(s.maximumValue);
        h.ptr(s.currentMinimumTrackImage().get()), h.ptr(s.currentMaximumTrackImage().get());
        h.ptr(s.currentThumbImage().get());
        break;
    }
    case kProgressKind: {
        const auto& p = static_cast<const ProgressView&>(v);
        h.f(p.progress());
        h.color(p.progressTintColor);
        h.color(p.trackTintColor);
        break;
    }
    case kPageControlKind: {
        const auto& p = static_cast<const PageControl&>(v);
        h.u64(uint64_t(p.numberOfPages())), h.u64(uint64_t(p.currentPage())), h.u64(p.hidesForSinglePage);
        h.f(p.dotSize);
        h.color(p.pageIndicatorTintColor);
        h.color(p.currentPageIndicatorTintColor);
        break;
    }
    case kSegmentedKind: {
        const auto& s = static_cast<const SegmentedControl&>(v);
        h.u64(uint64_t(s.selectedSegmentIndex()));
        for (size_t i = 0; i < s.numberOfSegments(); ++i) {
            h.str(s.titleForSegmentAtIndex(i));
            h.u64(s.isEnabledForSegmentAtIndex(i));
        }
        break;
    }
    case kActivityKind: {
        const auto& a = static_cast<const ActivityIndicatorView&>(v);
        h.u64(a.isAnimating());
        h.u64(uint64_t(a.style()));
        h.color(a.color);
        // A stopped indicator is drawn at step 0, so the clock is left out of its signature and it
        // is not redrawn while it stands still.
        if (a.isAnimating()) h.u64(uint64_t(spinnerStep()));
        break;
    }
    case kPickerKind: hashPicker(h, static_cast<const PickerView&>(v)); break;
    case kTabBarKind: {
        const auto& t = static_cast<const TabBar&>(v);
        h.ptr(t.backgroundImage.get()), h.ptr(t.shadowImage.get());
        h.color(t.barTintColor);
        break;
    }
    case kNavigationBarKind: {
        const auto& n = static_cast<const NavigationBar&>(v);
        h.ptr(n.backgroundImageForBarMetrics(BarMetrics::Default).get()), h.ptr(n.shadowImage.get());
        h.color(n.barTintColor);
        break;
    }
    case kToolbarKind: h.color(static_cast<const Toolbar&>(v).barTintColor); break;
    case kRefreshKind: {
        const auto& r = static_cast<const RefreshControl&>(v);
        h.u64(r.isRefreshing());
        h.color(r.tint());
        if (r.isRefreshing()) h.u64(uint64_t(spinnerStep()));
        break;
    }
    case kLoadMoreKind: {
        const auto& l = static_cast<const InfiniteScrollingView&>(v);
        h.u64(l.isAnimating());
        h.u64(uint64_t(l.activityIndicatorViewStyle()));
        if (l.isAnimating()) h.u64(uint64_t(spinnerStep()));
        break;
    }
    default: break;
    }
    return h.h;
}

// Works out the kind anew and passes the view to its drawer. Plain views, and kinds without a case
// here, draw nothing.
void drawViewKind(View& v, Canvas& c, Rect r) {
    switch (viewKind(v)) {
    case kMarqueeLabelKind: drawMarquee(static_cast<MarqueeLabel&>(v), c, r); break;
    case kLabelKind:
    case kStyledLabelKind: drawLabel(static_cast<Label&>(v), c, r); break;
    case kButtonKind: drawButton(static_cast<Button&>(v), c, r); break;
    case kSheetButtonKind: drawSheetButton(v, c, r); break;
    case kAlertBoxKind: drawAlertBox(v, c, r); break;
    case kHudKind: drawHud(static_cast<ProgressHUD&>(v), c, r); break;
    case kToastKind: fillRoundedRect(c, r, 10, Color::black(0.8)); break;
    case kTabBarButtonKind: drawTabItem(v, c, r); break;
    case kImageViewKind: {
        auto& iv = static_cast<ImageView&>(v);
        ImagePtr image = iv.displayedImage();
        if (image) {
            c.save();
            // Some content modes can give a picture a rect larger than the view. The clip keeps
            // the excess from being painted outside.
            c.clipToRect(r);
            c.drawImage(*image, contentRect(iv.contentMode(), image->size(), r));
            c.restore();
        }
        break;
    }
    case kTextFieldKind: drawTextField(static_cast<TextField&>(v), c, r); break;
    case kTextViewKind: drawTextView(static_cast<TextView&>(v), c, r); break;
    case kSearchBarKind: {
        c.fillRect(r, Color::rgb255(201, 201, 206));
        auto& s = static_cast<SearchBar&>(v);
        if (s.showsCancelButton)
            drawPlainText(c, "Cancel", Rect(r.maxX() - 68, r.y(), 64, r.height()),
                          TextStyle{Font::systemFont(17), v.tintColor(), TextAlignment::Center});
        break;
    }
    case kSwitchKind: drawSwitch(static_cast<Switch&>(v), c, r); break;
    case kSliderKind: drawSlider(static_cast<Slider&>(v), c, r); break;
    case kProgressKind: drawProgress(static_cast<ProgressView&>(v), c, r); break;
    case kPageControlKind: drawPageControl(static_cast<PageControl&>(v), c, r); break;
    case kSegmentedKind: drawSegmented(static_cast<SegmentedControl&>(v), c, r); break;
    case kActivityKind: {
        auto& a = static_cast<ActivityIndicatorView&>(v);
        // A stopped indicator disappears only if it is set to hide. Otherwise it stays visible,
        // frozen at step 0.
        if (!a.isAnimating() && a.hidesWhenStopped) break;
        drawSpinner(c, r.center(), std::min(r.width(), r.height()) / 2, spinnerColor(a.style(), a.color),
                    a.isAnimating() ? spinnerStep() : 0);
        break;
    }
    case kPickerKind: drawPicker(static_cast<PickerView&>(v), c, r); break;
    case kTabBarKind: {
        auto& t = static_cast<TabBar&>(v);
        drawBar(c, r, t.backgroundImage, t.barTintColor, t.shadowImage, true);
        break;
    }
    case kNavigationBarKind: {
        auto& n = static_cast<NavigationBar&>(v);
        drawBar(c, r, n.backgroundImageForBarMetrics(BarMetrics::Default), n.barTintColor, n.shadowImage, false);
        break;
    }
    case kToolbarKind: drawBar(c, r, nullptr, static_cast<Toolbar&>(v).barTintColor, nullptr, true); break;
    case kRefreshKind: {
        auto& rc = static_cast<RefreshControl&>(v);
        // Nothing is drawn while the control is idle. The spinner appears only during a refresh,
        // in the control's tint or a mid grey.
        if (rc.isRefreshing())
            drawSpinner(c, r.center(), 10, rc.tint().value_or(Color::white(0.45)), spinnerStep());
        break;
    }
    case kLoadMoreKind: {
        auto& l = static_cast<InfiniteScrollingView&>(v);
        if (l.isAnimating())
            drawSpinner(c, r.center(), l.activityIndicatorViewStyle() == InfiniteScrollingIndicatorStyle::WhiteLarge ? 18 : 10,
                        l.activityIndicatorViewStyle() == InfiniteScrollingIndicatorStyle::Gray ? Color::white(0.45) : Color::white(),
                        spinnerStep());
        break;
    }
    default: break;
    }
}

}  // namespace rh::render_detail

/*
 * Builds a text field with two fake decorations laid over it, a glass glyph and a centred resting
 * placeholder, and switches between a resting and an editing look. setupUI creates both labels,
 * and the two look switches return at once until it has run. The host drives the switches:
 * beginning shows the glass and moves it to the left, ending moves it back and then hands over to
 * the resting placeholder. Both switches also empty the text, so a host that needs the typed words
 * reads them first.
 */
#include "discover/RHCustomSearchBar.h"

#include "discover/DiscoverLook.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Control.h"
#include "widgets/AppLook.h"

namespace rh {

namespace look = discover_look;

namespace search_bar_detail {

std::string searchText(std::string_view key) { return Bundle::main().localizedString(key); }

TextAttributes attributes(Font font, Color color) {
    TextAttributes a;
    a.font = std::move(font);
    a.color = color;
    return a;
}

}  // namespace search_bar_detail

RHCustomSearchBar::RHCustomSearchBar(Rect frame) : TextField(frame) { setupUI(); }

void RHCustomSearchBar::setupUI() {
    // The glass doubles as the sign that the look is built, so a second call adds no second pair
    // of labels.
    if (glass_) return;
    using search_bar_detail::searchText;
    const Rect b = bounds();

    AttributedString resting =
        appIconWithCode("search", look::kSearchFontSize).attributedString(Color::white());
    resting.append(searchText("  "), search_bar_detail::attributes(Font::systemFont(look::kSearchFontSize), Color::white()));
    resting.append(searchText("search"),
                   search_bar_detail::attributes(AppFont::appFontRegularWithSize(look::kSearchFontSize), Color::white()));

    glass_ = std::make_shared<Label>(Rect(0, 0, look::kGlassSide, look::kGlassSide));
    glass_->setAttributedText(appIconWithCode("search", look::kSearchFontSize).attributedString(look::searchGlassColor()));
    glass_->setTextAlignment(TextAlignment::Center);
    glass_->setLineBreakMode(LineBreakMode::Clip);  // the glyph is a little wider than its square
    glass_->setAccessibilityIdentifier("searchGlass");
    // endEditingUI later reads only the y of this point; the x it returns to is a constant of its
    // own.
    originalCenter_ = Point{b.width() / 2 - look::kGlassCentreOffset, b.height() / 2};
    glass_->setCenter(originalCenter_);
    glass_->setAlpha(0);
    addSubview(glass_);

    resting_ = std::make_shared<Label>(Rect(0, 0, look::kRestingPlaceholderWidth, look::kRestingPlaceholderHeight));
    resting_->setAttributedText(resting);
    resting_->setTextAlignment(TextAlignment::Center);
    resting_->setTextColor(Color::white());
    resting_->setCenter(Point{b.width() / 2, b.height() / 2});
    resting_->setAccessibilityIdentifier("searchRestingPlaceholder");
    addSubview(resting_);

    clearButtonMode = ViewMode::WhileEditing;
    borderStyle = BorderStyle::None;
    layer().setCornerRadius(look::kSearchCornerRadius);
    setClipsToBounds(true);
    setBackgroundColor(look::searchRestBackground());
    leftViewMode = ViewMode::Always;
    setFont(AppFont::appFontRegularWithSize(look::kSearchFontSize));
}

void RHCustomSearchBar::beginSetEditingUI() {
    if (!glass_) return;
    resting_->setAlpha(0);
    glass_->setAlpha(1);
    // The animation holds the label itself and not the field, so it stays valid if the field goes
    // away during the move.
    auto glass = glass_;
    View::animateWithDuration(look::kSearchMoveDuration, [glass] {
        glass->setFrame(Rect(look::kGlassEditingX, look::kGlassEditingY, look::kGlassSide, look::kGlassSide));
    });
    setBackgroundColor(look::searchEditingBackground());
    setText("");
    setPlaceholderAttribute(search_bar_detail::searchText("search people"));
}

void RHCustomSearchBar::endEditingUI() {
    if (!glass_) return;
    glass_->setAlpha(1);
    resting_->setAlpha(0);
    auto glass = glass_;
    auto resting = resting_;
    const Point target{look::kGlassRestX, originalCenter_.y};
    // The labels swap only in the completion, so the glass stays visible while it slides and the
    // resting text does not appear on top of it.
    View::animateWithDuration(
        look::kSearchMoveDuration, [glass, target] { glass->setCenter(target); },
        [glass, resting](bool) {
            glass->setAlpha(0);
            resting->setAlpha(1);
        });
    setBackgroundColor(look::searchRestBackground());
    // The grey hint is kept both as plain and as attributed text; both go, or it would show behind
    // the white resting label.
    attributedPlaceholder.reset();
    setPlaceholder("");
    setText("");
}

void RHCustomSearchBar::setPlaceholderAttribute(const std::string& text) {
    setPlaceholder(text);
    attributedPlaceholder = AttributedString(
        text, search_bar_detail::attributes(AppFont::appFontRegularWithSize(look::kSearchFontSize), look::searchPlaceholderColor()));
}

Rect RHCustomSearchBar::textRectForBounds(Rect b) const {
    // With the inset of 30, a field 300 wide leaves 240 for text, while one 50 wide gives 0
    // instead of -10.
    return Rect(b.x() + look::kSearchInset, b.y(), std::max(0.0, b.width() - 2 * look::kSearchInset), b.height());
}

Rect RHCustomSearchBar::editingRectForBounds(Rect b) const { return textRectForBounds(b); }

Rect RHCustomSearchBar::leftViewRectForBounds(Rect b) const {
    Rect r = TextField::leftViewRectForBounds(b);
    return Rect(r.x() + look::kSearchLeftViewShift, r.y(), r.width(), r.height());
}

}  // namespace rh

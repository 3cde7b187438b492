/*
 * Sizes a small badge from its text and centres it on a chosen point of its parent or of a given
 * frame. layoutSubviews does the work in order: measure, originForSize for the alignment, then
 * place for the adjustment and rounding. Changed settings therefore show only after a new layout.
 */
#include "platform/uikits/BadgeView.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/TextMeasurer.h"

namespace rh {

BadgeView::BadgeView() : View(Rect()) {
    setBackgroundColor(Color::clear());
    setUserInteractionEnabled(false);
}

void BadgeView::setBadgeText(std::string text) {
    text_ = std::move(text);
    setNeedsLayout();
    setNeedsDisplay();
}

double BadgeView::badgeTextWidth() const { return TextMeasurer::shared().widthOfString(text_, badgeTextFont); }

Size BadgeView::referenceSize() const {
    if (frameToPositionInRelationWith) return frameToPositionInRelationWith->size;
    return superview() ? superview()->bounds().size : Size{};
}

// Puts the badge's centre, not its edge, on the alignment point: a 24 by 24 badge at the top right
// of a parent 100 wide gets the origin (88, -12).
Point BadgeView::originForSize(double w, double h) const {
    const Size ref = referenceSize();
    const double W = ref.width, H = ref.height;
    switch (badgeAlignment) {
        case BadgeAlignmentTopLeft: return {-w / 2, -h / 2};
        case BadgeAlignmentTopRight: return {W - w / 2, -h / 2};
        case BadgeAlignmentTopCenter: return {(W - w) / 2, -h / 2};
        case BadgeAlignmentCenterLeft: return {-w / 2, (H - h) / 2};
        case BadgeAlignmentCenterRight: return {W - w / 2, (H - h) / 2};
        case BadgeAlignmentBottomLeft: return {-w / 2, H - h / 2};
        case BadgeAlignmentBottomRight: return {W - w / 2, H - h / 2};
        case BadgeAlignmentBottomCenter: return {(W - w) / 2, H - h / 2};
        case BadgeAlignmentCenter: return {(W - w) / 2, (H - h) / 2};
        default: return frame().origin;
    }
}

void BadgeView::place(Point origin, double w, double h) {
    const double x = origin.x + badgePositionAdjustment.x;
    const double y = origin.y + badgePositionAdjustment.y;
    setBounds(Rect(0, 0, std::ceil(w), std::ceil(h)));
    setCenter({std::ceil(x + w / 2), std::ceil(y + h / 2)});
    setNeedsDisplay();
}

void BadgeView::layoutSubviews() {
    View::layoutSubviews();
    const double m = marginToDrawInside();
    // Measured from "0" rather than the text, so the height stays the same whatever the badge
    // says. Using it as a minimum width keeps a single digit from becoming narrower than it is
    // tall.
    const double h = 2 * m + TextMeasurer::shared().sizeOfString("0", badgeTextFont).height;
    const double w = std::max({badgeMinWidth, 2 * m + badgeTextWidth(), h});
    place(originForSize(w, h), w, h);
}

void BadgeView::describe(std::ostream& out) const {
    out << "Badge \"" << text_ << "\" " << dumpRect(frame());
}

}  // namespace rh

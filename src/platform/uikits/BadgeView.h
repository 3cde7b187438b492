// BadgeView: a count or mark attached to a corner of a parent view. It adds itself to the parent
// with an alignment (1 top-left, 2 top-right, 3 top-centre, 4 centre-left, 5 centre-right,
// 6 bottom-left, 7 bottom-right, 8 bottom-centre, 9 centre) and centres itself on that point of
// the parent's bounds, or of the positioning frame when one is set, moved by the position
// adjustment. Its size: the text width in the badge font plus margins, never narrower than its
// height or the minimum width. The drawing margin is twice the stroke width.
//
// The settings are plain members; after changing them call setNeedsLayout (setBadgeText does).
// A subclass lays out and draws in its own way (layoutSubviews).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace rh {

enum BadgeAlignment : int {
    BadgeAlignmentTopLeft = 1,
    BadgeAlignmentTopRight = 2,
    BadgeAlignmentTopCenter = 3,
    BadgeAlignmentCenterLeft = 4,
    BadgeAlignmentCenterRight = 5,
    BadgeAlignmentBottomLeft = 6,
    BadgeAlignmentBottomRight = 7,
    BadgeAlignmentBottomCenter = 8,
    BadgeAlignmentCenter = 9,
};

class BadgeView : public View {
public:
    BadgeView();
    // A badge of kind T (zero frame) added to `parent` with the alignment.
    template <class T = BadgeView>
    static std::shared_ptr<T> initWithParentView(View& parent, int alignment) {
        auto badge = std::make_shared<T>();
        badge->badgeAlignment = alignment;
        parent.addSubview(badge);
        badge->setNeedsLayout();
        return badge;
    }

    const std::string& badgeText() const { return text_; }
    void setBadgeText(std::string text);

    int badgeAlignment = BadgeAlignmentTopRight;
    std::optional<Rect> frameToPositionInRelationWith;
    Point badgePositionAdjustment;
    Font badgeTextFont = Font::boldSystemFont(12);
    Color badgeTextColor = Color::white();
    Color badgeTextShadowColor = Color::black(0.4);
    Size badgeTextShadowOffset{0, 0};
    Color badgeBackgroundColor = Color::rgb255(255, 0, 0);
    std::optional<Color> badgeOverlayColor;
    Color badgeStrokeColor = Color::white();
    double badgeStrokeWidth = 2;
    std::optional<Color> badgeShadowColor;
    Size badgeShadowSize{0, 3};
    double badgeMinWidth = 0;

    double marginToDrawInside() const { return badgeStrokeWidth * 2; }
    // The text's width in the badge font.
    double badgeTextWidth() const;
    // The reference size (W, H): the positioning frame's, else the parent's bounds'.
    Size referenceSize() const;
    // The origin of a (w, h) badge for the alignment (the current origin for an unknown one).
    Point originForSize(double w, double h) const;
    // Sets bounds (0, 0, w, h) and centre (ceil(x + w/2), ceil(y + h/2)) from an origin.
    void place(Point origin, double w, double h);

    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

private:
    std::string text_;
};

}  // namespace rh

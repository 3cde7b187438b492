// RHPopoverBackgroundView: the background of the app's popovers, a dark translucent rounded panel
// with a triangular arrow (an RHPopoverTriangleView) on the side the popover points from. The popover
// sets the direction and the offset (along the arrow's edge, from the edge's middle); each setter
// stores the value and lays the view out again.
//
// Layout (bounds W x H, arrow height h = 10, base b = 20, offset o):
//   up:    panel (0, h-1, W, H-h)   arrow (W/2+o-b/2, 0, b, h)
//   down:  panel (0, 0, W, H-h-1)   arrow (W/2+o-b/2, H-h, b, h)
//   left:  panel (h-1, 0, W-h, H)   arrow (0, H/2+o-b/2, h, b)
//   right: panel (0, 0, W-h-1, H)   arrow (W-h, H/2+o-b/2, h, b)
//   other: panel = bounds, arrow a zero rectangle.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/Dialogs.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class RHPopoverBackgroundView : public PopoverBackgroundView {
public:
    explicit RHPopoverBackgroundView(Rect frame = {});

    static double arrowBase() { return kArrowBase; }
    static double arrowHeight() { return kArrowHeight; }
    EdgeInsets contentViewInsets() const override { return {}; }
    bool wantsDefaultContentAppearance() const override { return false; }

    void setArrowDirection(uint32_t direction) override;
    void setArrowOffset(double offset) override;
    void layoutSubviews() override;

    const std::shared_ptr<View>& backgroundView() const { return panel_; }
    const std::shared_ptr<RHPopoverTriangleView>& arrowView() const { return arrow_; }

    // The panel's and the arrow's frames for a direction, bounds and offset.
    struct Frames {
        Rect panel;
        Rect arrow;
    };
    static Frames framesFor(uint32_t direction, Rect bounds, double offset);

private:
    std::shared_ptr<View> panel_;
    std::shared_ptr<RHPopoverTriangleView> arrow_;
};

}  // namespace rh

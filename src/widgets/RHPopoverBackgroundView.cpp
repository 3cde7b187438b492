/*
 * Draws the popover's backdrop from two black views. The setters pass the direction and offset to
 * the base class, and layoutSubviews reads them back and has framesFor work out both frames, a
 * calculation that depends only on its arguments.
 */
#include "widgets/RHPopoverBackgroundView.h"

namespace rh {

RHPopoverBackgroundView::RHPopoverBackgroundView(Rect frame) : PopoverBackgroundView(frame) {
    panel_ = std::make_shared<View>();
    panel_->setBackgroundColor(Color::black());
    panel_->layer().setCornerRadius(5);
    arrow_ = std::make_shared<RHPopoverTriangleView>();
    arrow_->setBackgroundColor(Color::black());
    addSubview(panel_);
    addSubview(arrow_);
    // Set on the whole view, so the panel and the arrow fade alike.
    setAlpha(0.8);
    arrow_->setArrowDirection(arrowDirection());
}

void RHPopoverBackgroundView::setArrowDirection(uint32_t direction) {
    PopoverBackgroundView::setArrowDirection(direction);
    // The triangle keeps its own copy of the direction, which its mask is cut from, so it must
    // change along with the base class's.
    arrow_->setArrowDirection(direction);
    setNeedsLayout();
}

void RHPopoverBackgroundView::setArrowOffset(double offset) {
    PopoverBackgroundView::setArrowOffset(offset);
    setNeedsLayout();
}

RHPopoverBackgroundView::Frames RHPopoverBackgroundView::framesFor(uint32_t direction, Rect bounds, double offset) {
    const double w = bounds.width(), h = bounds.height();
    const double ah = kArrowHeight, ab = kArrowBase;
    switch (direction) {
    // Bounds of 200 x 100 with offset 30 put the arrow at x 120 to 140 and the panel at y = 9, one
    // point under the arrow's base at 10.
    case PopoverArrowUp: return {Rect(0, ah - 1, w, h - ah), Rect(w / 2 + offset - ab / 2, 0, ab, ah)};
    case PopoverArrowDown: return {Rect(0, 0, w, h - ah - 1), Rect(w / 2 + offset - ab / 2, h - ah, ab, ah)};
    case PopoverArrowLeft: return {Rect(ah - 1, 0, w - ah, h), Rect(0, h / 2 + offset - ab / 2, ah, ab)};
    case PopoverArrowRight: return {Rect(0, 0, w - ah - 1, h), Rect(w - ah, h / 2 + offset - ab / 2, ah, ab)};
    default: return {bounds, Rect()};
    }
}

void RHPopoverBackgroundView::layoutSubviews() {
    PopoverBackgroundView::layoutSubviews();
    const Frames frames = framesFor(arrowDirection(), bounds(), arrowOffset());
    panel_->setFrame(frames.panel);
    arrow_->setFrame(frames.arrow);
    // The triangle follows its new frame at once.
    arrow_->layoutSubviews();
}

}  // namespace rh

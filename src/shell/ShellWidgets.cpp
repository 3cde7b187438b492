/*
 * Draws gradients behind content and filters touches. The navigation bar keeps its own colours and
 * positions and pushes them into its gradient view on every layout, which passes them on to a
 * layer. The touch filters run the normal hit test and then drop a hit on the view itself.
 */
#include "shell/ShellWidgets.h"

#include "widgets/AppLook.h"

namespace rh {

RHGradientView::RHGradientView(Rect frame) : View(frame) {}

void RHGradientView::layoutSubviews() {
    View::layoutSubviews();
    if (!gradientLayer_) {
        gradientLayer_ = GradientLayer::make();
        layer().insertSublayerAtIndex(gradientLayer_, 0);
    }
    // The properties are read here and nowhere else, so a changed colour or position shows after
    // the next layout.
    gradientLayer_->colors = {startColor.value_or(AppColor::appTintColor()), endColor.value_or(kDefaultEndColor)};
    gradientLayer_->startPoint = startPosition;
    gradientLayer_->endPoint = endPosition;
    gradientLayer_->setFrame(bounds());
}

RHGraidentNavigationBar::RHGraidentNavigationBar(Rect frame) : NavigationBar(frame) { updateAppearance(); }

void RHGraidentNavigationBar::awakeFromNib() { updateAppearance(); }

void RHGraidentNavigationBar::layoutSubviews() {
    NavigationBar::layoutSubviews();
    updateAppearance();
}

void RHGraidentNavigationBar::updateAppearance() {
    if (!gradientView) {
        gradientView = std::make_shared<RHGradientView>(bounds());
        gradientView->layoutIfNeeded();
        gradientView->setUserInteractionEnabled(false);
    }
    // Out of its place and in again at index 1; left alone when it is there already, so that a
    // layout pass does not keep asking for another one.
    const auto& views = subviews();
    if (!(views.size() > 1 && views[1] == gradientView)) {
        gradientView->removeFromSuperview();
        insertSubviewAtIndex(gradientView, 1);
    }
    Rect frame = bounds();
    // A bar 44 points high gets a gradient from y = -20 that is 64 high.
    frame.origin.y -= 20;
    frame.size.height += 20;
    gradientView->setFrame(frame);
    // The bar's values win: anything set directly on gradientView is overwritten at the next
    // layout.
    gradientView->startColor = startColor;
    gradientView->endColor = endColor;
    gradientView->startPosition = startPosition;
    gradientView->endPosition = endPosition;
    // Called directly so that the new values reach the layer now, without waiting for a layout
    // pass.
    gradientView->layoutSubviews();
}

// Returning nullptr lets the search go on to the views beneath; a hit on a subview is returned
// unchanged.
View* RHSubviewInteractionView::hitTest(Point point, const Event* event) {
    View* hit = View::hitTest(point, event);
    return hit == this && !disableInteraction ? nullptr : hit;
}

View* RHSubViewInteractionScrollView::hitTest(Point point, const Event* event) {
    View* hit = ScrollView::hitTest(point, event);
    return hit == this && !disableInteraction ? nullptr : hit;
}

View* RHNoEventView::hitTest(Point point, const Event* event) {
    View* hit = View::hitTest(point, event);
    return hit == this ? nullptr : hit;
}

}  // namespace rh

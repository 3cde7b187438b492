// The app shell's small views: a gradient view and a gradient navigation bar, views that let
// touches on themselves pass through to what lies below (their subviews still get theirs), a view
// that says it must not be freed, and a placeholder screen whose scene supplies the content.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace rh {

// A two-colour linear gradient under everything the view holds. Without colours it runs from the
// app tint colour to orange (246, 138, 47); positions are in unit coordinates of the view, top-left
// to bottom-right unless set.
class RHGradientView : public View {
public:
    static constexpr Color kDefaultEndColor = Color::rgb255(246, 138, 47);

    explicit RHGradientView(Rect frame = {});
    std::optional<Color> startColor, endColor;
    Point startPosition{0, 0};
    Point endPosition{1, 1};

    // The gradient layer, made by the first layout (nullptr before).
    std::shared_ptr<GradientLayer> gradientLayer() const { return gradientLayer_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<GradientLayer> gradientLayer_;
};

// A navigation bar drawn with a gradient view at subview index 1 that reaches 20 points up under
// the status bar. (The name keeps the app's spelling.)
class RHGraidentNavigationBar : public NavigationBar {
public:
    explicit RHGraidentNavigationBar(Rect frame = {});
    std::optional<Color> startColor, endColor;
    Point startPosition{0, 0};
    Point endPosition{1, 1};
    std::shared_ptr<RHGradientView> gradientView;

    // Makes the gradient view once, puts it at index 1, sizes it and hands it the colours.
    void updateAppearance();
    void awakeFromNib();
    void layoutSubviews() override;
};

// A touch on the view itself passes through unless disableInteraction; subviews get theirs.
class RHSubviewInteractionView : public View {
public:
    using View::View;
    bool disableInteraction = false;
    View* hitTest(Point point, const Event* event) override;
};

class RHSubViewInteractionScrollView : public ScrollView {
public:
    using ScrollView::ScrollView;
    bool disableInteraction = false;
    View* hitTest(Point point, const Event* event) override;
};

// A touch on the view itself always passes through; subviews get theirs.
class RHNoEventView : public View {
public:
    using View::View;
    View* hitTest(Point point, const Event* event) override;
};

// Answers false to "may it be freed" (a leak checker's question; nothing in the app asks it).
class RHNotDeallocingView : public View {
public:
    using View::View;
    bool willDealloc() const { return false; }
};

// A plain screen: its scene supplies the content.
class RHTableViewPlaceholderViewController : public ViewController {};

}  // namespace rh

// StackView: lays its arranged subviews out in a row (horizontal) or a column (vertical), `spacing`
// apart, in the order they were arranged.
//
// Along the axis (distribution Fill) a view is as long as its fixed length (setArrangedLayout), else
// its intrinsic content size, else its current frame. Views marked `stretches` share the room left
// equally, each plus its `stretchOffset` (never below 0); when the row is too long, views marked
// `compresses` give up the excess (the last first). FillEqually makes every view equally long;
// EqualSpacing keeps their lengths and spreads the room left between them (never below `spacing`).
//
// Across the axis: Fill stretches a view over the stack; Leading (top or left), Center and Trailing
// place it at its fixed cross length, else its intrinsic size, else its frame's.
//
// A hidden arranged view collapses: no length and no spacing around it. Hiding or showing one, or
// changing what it measures, takes effect at the stack's next layout (setNeedsLayout).
//
// Removing an arranged view from the stack's subviews also takes it out of the arrangement;
// removeArrangedSubview keeps it as a plain subview, as the platform's does.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace rh {

class StackView : public View {
public:
    enum class Axis { Horizontal, Vertical };
    enum class Distribution { Fill, FillEqually, EqualSpacing };
    enum class Alignment { Fill, Leading, Center, Trailing };

    // How one arranged view is sized (what constraints would say).
    struct ArrangedLayout {
        std::optional<double> length;       // along the axis
        std::optional<double> crossLength;  // across it
        bool stretches = false;
        double stretchOffset = 0;
        bool compresses = false;
    };

    explicit StackView(Rect frame = {}, std::vector<std::shared_ptr<View>> arranged = {});

    Axis axis() const { return axis_; }
    void setAxis(Axis axis) { axis_ = axis; setNeedsLayout(); }
    Distribution distribution() const { return distribution_; }
    void setDistribution(Distribution d) { distribution_ = d; setNeedsLayout(); }
    Alignment alignment() const { return alignment_; }
    void setAlignment(Alignment a) { alignment_ = a; setNeedsLayout(); }
    double spacing() const { return spacing_; }
    void setSpacing(double s) { spacing_ = s; setNeedsLayout(); }

    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(std::shared_ptr<View> view);
    void insertArrangedSubviewAtIndex(std::shared_ptr<View> view, size_t index);
    void removeArrangedSubview(const View& view);
    void setArrangedLayout(const View& view, ArrangedLayout layout);
    ArrangedLayout arrangedLayout(const View& view) const;

    // The row's natural size: lengths and spacing along the axis, the largest view across it.
    Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void willRemoveSubview(View* subview) override;
    void describe(std::ostream& out) const override;

private:
    double lengthOf(const View& v, const ArrangedLayout& l) const;
    double crossOf(const View& v, const ArrangedLayout& l) const;

    Axis axis_ = Axis::Horizontal;
    Distribution distribution_ = Distribution::Fill;
    Alignment alignment_ = Alignment::Fill;
    double spacing_ = 0;
    std::vector<std::shared_ptr<View>> arranged_;
    std::map<const View*, ArrangedLayout> layouts_;
};

}  // namespace rh

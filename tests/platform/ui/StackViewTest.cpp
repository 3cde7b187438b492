// StackView: lengths along the axis (fixed, intrinsic, frame; stretching with offsets; compressing
// when too long; equal lengths; equal spacing), placement across it, and hidden views collapsing.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

class StackViewTest : public ::testing::Test {
protected:
    void SetUp() override { TextMeasurer::shared().setFixedAdvanceForTesting(10); }
    void TearDown() override { TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt); }
    static std::shared_ptr<View> box(double w, double h) { return std::make_shared<View>(Rect(0, 0, w, h)); }
    static std::vector<Rect> frames(const StackView& s) {
        std::vector<Rect> out;
        for (const auto& v : s.arrangedSubviews()) out.push_back(v->frame());
        return out;
    }
};

TEST_F(StackViewTest, FillStretchesSharesTheRoomWithOffsetsAndCollapsesHiddenViews) {
    auto left = box(0, 0), spinner = box(99, 99), right = box(0, 0);
    auto label = std::make_shared<Label>();
    label->setText("abcd");  // 40 wide
    StackView stack(Rect(0, 0, 220, 44), {left, spinner, label, right});
    stack.setSpacing(5);
    stack.setAlignment(StackView::Alignment::Center);
    stack.setArrangedLayout(*left, {std::nullopt, 24, true, 0, false});
    stack.setArrangedLayout(*spinner, {20, 20, false, 0, false});
    stack.setArrangedLayout(*label, {std::nullopt, 24, false, 0, true});
    stack.setArrangedLayout(*right, {std::nullopt, 24, true, 20, false});
    stack.layoutIfNeeded();
    // 220 - 3 x 5 - 20 - 40 = 145 = 2 s + 20: s = 62.5.
    EXPECT_EQ(frames(stack), (std::vector<Rect>{{0, 10, 62.5, 24}, {67.5, 12, 20, 20}, {92.5, 10, 40, 24},
                                               {137.5, 10, 82.5, 24}}));
    spinner->setHidden(true);
    stack.setNeedsLayout();
    stack.layoutIfNeeded();
    // No spinner, no spacing for it: 220 - 10 - 40 = 170 = 2 s + 20.
    EXPECT_EQ(left->frame().width(), 75);
    EXPECT_EQ(spinner->frame().width(), 0);
    EXPECT_EQ(label->frame().x(), 80);
    EXPECT_EQ(right->frame().maxX(), 220);
    // Too long a label gives up the excess; the stretchers are left with nothing.
    label->setText(std::string(30, 'x'));
    stack.setNeedsLayout();
    stack.layoutIfNeeded();
    EXPECT_EQ(left->frame().width(), 0);
    EXPECT_EQ(label->frame().width(), 210);
    EXPECT_EQ(right->frame().maxX(), 220);
    EXPECT_EQ(stack.intrinsicContentSize(), (Size{330, 24}));
}

TEST_F(StackViewTest, DistributionsAlignmentsAndTheArrangement) {
    struct Case {
        StackView::Axis axis;
        StackView::Distribution distribution;
        StackView::Alignment alignment;
        std::vector<Rect> want;
    };
    using A = StackView::Axis;
    using D = StackView::Distribution;
    using L = StackView::Alignment;
    const Case cases[] = {
        {A::Horizontal, D::Fill, L::Fill, {{0, 0, 10, 50}, {14, 0, 30, 50}}},
        {A::Horizontal, D::FillEqually, L::Leading, {{0, 0, 48, 20}, {52, 0, 48, 40}}},
        {A::Horizontal, D::EqualSpacing, L::Trailing, {{0, 30, 10, 20}, {70, 10, 30, 40}}},
        {A::Vertical, D::Fill, L::Center, {{45, 0, 10, 20}, {35, 24, 30, 40}}},
        {A::Vertical, D::FillEqually, L::Fill, {{0, 0, 100, 23}, {0, 27, 100, 23}}},
    };
    for (const auto& c : cases) {
        StackView stack(Rect(0, 0, 100, 50), {box(10, 20), box(30, 40)});
        stack.setAxis(c.axis);
        stack.setDistribution(c.distribution);
        stack.setAlignment(c.alignment);
        stack.setSpacing(4);
        stack.layoutIfNeeded();
        EXPECT_EQ(frames(stack), c.want) << int(c.axis) << " " << int(c.distribution) << " " << int(c.alignment);
    }
    StackView stack(Rect(0, 0, 100, 50));
    auto a = box(10, 10), b = box(10, 10);
    stack.addArrangedSubview(a);
    stack.insertArrangedSubviewAtIndex(b, 0);
    EXPECT_EQ(stack.arrangedSubviews(), (std::vector<std::shared_ptr<View>>{b, a}));
    stack.removeArrangedSubview(*b);
    EXPECT_EQ(b->superview(), &stack);  // still a subview
    a->removeFromSuperview();
    EXPECT_TRUE(stack.arrangedSubviews().empty());
}

}  // namespace
}  // namespace rh::test

// The popover background: panel and arrow frames for each direction and offset, the arrow's
// triangle, and the background built and set by a real popover.
#include "widgets/RHPopoverBackgroundView.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class PopoverBackgroundTest : public test::TestHomeTest {};

TEST_F(PopoverBackgroundTest, PanelAndArrowFollowDirectionAndOffset) {
    struct Case {
        // A plain number rather than an enumerator, so that the last case can pass 16, which is
        // none of the four directions.
        uint32_t direction;
        double offset;
        Rect panel, arrow;
    };
    // The bounds are 300 by 200 and the arrow's base is 20. Pointing up, the arrow starts at 300 /
    // 2 - 10 = 140, and an offset of 30 moves it to 170. Pointing left it starts at 200 / 2 - 10 =
    // 90, and -30 moves it to 60. With direction 16 the panel fills the bounds and the arrow's
    // frame is empty.
    const Case cases[] = {
        {PopoverArrowUp, 0, Rect(0, 9, 300, 190), Rect(140, 0, 20, 10)},
        {PopoverArrowDown, 0, Rect(0, 0, 300, 189), Rect(140, 190, 20, 10)},
        {PopoverArrowLeft, 0, Rect(9, 0, 290, 200), Rect(0, 90, 10, 20)},
        {PopoverArrowRight, 0, Rect(0, 0, 289, 200), Rect(290, 90, 10, 20)},
        {PopoverArrowUp, 30, Rect(0, 9, 300, 190), Rect(170, 0, 20, 10)},
        {PopoverArrowLeft, -30, Rect(9, 0, 290, 200), Rect(0, 60, 10, 20)},
        {16, 0, Rect(0, 0, 300, 200), Rect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " offset " + std::to_string(c.offset));
        RHPopoverBackgroundView view(Rect(0, 0, 300, 200));
        view.setArrowDirection(c.direction);
        view.setArrowOffset(c.offset);
        // The frames are read after a layout pass, once both setters have run.
        view.layoutIfNeeded();
        EXPECT_EQ(view.backgroundView()->frame(), c.panel);
        EXPECT_EQ(view.arrowView()->frame(), c.arrow);
        // The direction reaches the arrow view unchanged, even the 16 that gives it no frame.
        EXPECT_EQ(view.arrowView()->arrowDirection(), c.direction);
    }
}

TEST_F(PopoverBackgroundTest, LooksAndClassValues) {
    RHPopoverBackgroundView view(Rect(0, 0, 300, 200));
    // Base and height are asked of the class, without an instance. They match the 20 by 10 arrow
    // frames above, which become 10 by 20 when the arrow points sideways.
    EXPECT_EQ(RHPopoverBackgroundView::arrowBase(), 20);
    EXPECT_EQ(RHPopoverBackgroundView::arrowHeight(), 10);
    EXPECT_EQ(view.contentViewInsets(), EdgeInsets{});
    EXPECT_FALSE(view.wantsDefaultContentAppearance());
    EXPECT_DOUBLE_EQ(view.alpha(), 0.8);
    EXPECT_EQ(view.backgroundView()->backgroundColor(), std::optional<Color>(Color::black()));
    EXPECT_EQ(view.backgroundView()->layer().cornerRadius(), 5);
    EXPECT_EQ(view.arrowView()->backgroundColor(), std::optional<Color>(Color::black()));
    ASSERT_EQ(view.subviews().size(), 2u);
    EXPECT_EQ(view.subviews()[0], view.backgroundView()) << "the panel first, the arrow over it";
}

TEST_F(PopoverBackgroundTest, TheTriangleMasksItsViewAndOtherDirectionsHideIt) {
    struct Case {
        uint32_t direction;
        std::vector<Point> corners;  // apex first
    };
    // Corners in a 20 by 10 view. Pointing up, the apex is the middle of the top edge, (10, 0),
    // and the base is the bottom edge; pointing left, the apex is (0, 5) and the base is the right
    // edge. The points are compared in sequence, so their order counts too.
    const Case cases[] = {
        {1, {{10, 0}, {0, 10}, {20, 10}}},
        {2, {{10, 10}, {0, 0}, {20, 0}}},
        {4, {{0, 5}, {20, 0}, {20, 10}}},
        {8, {{20, 5}, {0, 0}, {0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        RHPopoverTriangleView triangle(Rect(0, 0, 20, 10));
        triangle.setArrowDirection(c.direction);
        // Called directly, so the mask is built without waiting for a layout pass.
        triangle.layoutSubviews();
        auto mask = std::dynamic_pointer_cast<ShapeLayer>(triangle.layer().mask());
        // The cast gives null for a missing mask or another kind of layer, so this must hold
        // before the path is read.
        ASSERT_TRUE(mask);
        ASSERT_TRUE(mask->path);
        EXPECT_EQ(mask->path->points, c.corners);
        EXPECT_TRUE(triangle.layer().masksToBounds());
    }
    RHPopoverTriangleView none(Rect(0, 0, 20, 10));
    // 3 is the up and down bits together, which is no single direction to draw.
    none.setArrowDirection(3);
    none.layoutSubviews();
    auto mask = std::dynamic_pointer_cast<ShapeLayer>(none.layer().mask());
    ASSERT_TRUE(mask);
    EXPECT_FALSE(mask->path) << "a mask without a path shows nothing";
}

TEST_F(PopoverBackgroundTest, APopoverSetsItsBackgroundThroughTheSetters) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 568));
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    RunLoop::main().runUntilIdle();
    // The source runs from x 200 to 260, which gives the middle of 230 expected of the arrow
    // below.
    auto source = std::make_shared<View>(Rect(200, 100, 60, 44));
    root->view()->addSubview(source);
    auto content = std::make_shared<ViewController>();
    content->view()->setFrame(Rect(0, 0, 150, 100));
    auto popover = std::make_shared<PopoverController>(content, Size{150, 100});
    // The factory passes no frame, direction or offset; the values checked below come from
    // presenting the popover.
    popover->backgroundViewFactory = [] { return std::make_shared<RHPopoverBackgroundView>(); };
    popover->presentFromRect(source->bounds(), *source);
    auto background = std::dynamic_pointer_cast<RHPopoverBackgroundView>(popover->backgroundView());
    ASSERT_TRUE(background);
    background->layoutIfNeeded();
    EXPECT_EQ(background->arrowDirection(), PopoverArrowUp);
    EXPECT_EQ(background->arrowView()->arrowDirection(), PopoverArrowUp);
    // The arrow points at the source's middle (x 230 in the window).
    const Rect arrow = background->arrowView()->convertRectToView(background->arrowView()->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(arrow.midX(), 230);
    // A height of 10 also shows the arrow upright: one pointing sideways would be 20 high.
    EXPECT_EQ(arrow.height(), 10);
    popover->dismiss();
}

}  // namespace
}  // namespace rh

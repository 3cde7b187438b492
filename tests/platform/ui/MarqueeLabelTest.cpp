// The marquee label: still while the text fits or the type does not scroll, then running round at
// its rate after its delay on the main clock, and starting again with new text.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/MarqueeLabel.h"

namespace rh::test {
namespace {

class MarqueeLabelTest : public UIKitTest {
protected:
    void SetUp() override { TextMeasurer::shared().setFixedAdvanceForTesting(10.0); }
    void TearDown() override { TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt); }
};

TEST_F(MarqueeLabelTest, ScrollsContinuouslyOnlyWhenTheTextIsWiderThanTheLabel) {
    MarqueeLabel label(Rect(0, 0, 100, 20));
    label.setRate(100);
    label.setFadeLength(1);
    label.setAnimationDelay(0.5);
    label.setMarqueeType(MarqueeLabel::kTypeContinuous);
    label.setMarqueeText("short");  // 50 pt
    RunLoop::main().advance(2);
    EXPECT_FALSE(label.scrolls());
    EXPECT_EQ(label.scrollOffset(), 0);

    label.setMarqueeText("a rather long title");  // 190 pt: one lap is 190 + 1 + 20
    EXPECT_TRUE(label.scrolls());
    RunLoop::main().advance(0.4);
    EXPECT_EQ(label.scrollOffset(), 0);  // still within the delay
    RunLoop::main().advance(0.6);
    EXPECT_NEAR(label.scrollOffset(), 50, 1e-6);
    RunLoop::main().advance(2.0);
    EXPECT_NEAR(label.scrollOffset(), 250 - 211, 1e-6);  // round again

    label.setMarqueeType(MarqueeLabel::kTypeLeftRight);
    EXPECT_FALSE(label.scrolls());
    EXPECT_EQ(label.scrollOffset(), 0);
}

}  // namespace
}  // namespace rh::test

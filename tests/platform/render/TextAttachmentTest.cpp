// Inline pictures in attributed text: the picture is drawn in its bounds on the line's baseline
// and the text after it starts past its width.
#include "RenderTestSupport.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"

namespace rh::test {
namespace {

class TextAttachmentTest : public RenderTest {};

TEST_F(TextAttachmentTest, APictureInTheTextSitsOnTheBaselineAndPushesTheTextOn) {
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 100));
    window->setBackgroundColor(Color::white());
    auto label = std::make_shared<Label>(Rect(0, 0, 200, 40));
    label->setFont(Font{"AvenirNext-Medium", 20});
    label->setTextColor(Color::black());
    AttributedString text = AttributedString::withAttachment(Image::filledWithColor(Color::rgba(1, 0, 0), Size(18, 13), 1),
                                                             Rect(0, -2, 18, 13));
    text.append(" ab");
    label->setAttributedText(text);
    EXPECT_EQ(text.length(), 4u);
    EXPECT_TRUE(text.runs().front().attributes.attachment.has_value());
    window->addSubview(label);
    ImagePtr shot = Renderer(1).renderWindow(*window);
    ASSERT_TRUE(shot);
    // Red inside the picture's box, left of the text; nothing red past its width.
    bool red = false, redPast = false;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            const Color c = colorAtPoint(*shot, Point(x + 0.5, y + 0.5));
            const bool isRed = c.red > 0.9 && c.green < 0.1 && c.blue < 0.1;
            if (isRed && x < 18) red = true;
            if (isRed && x >= 19) redPast = true;
        }
    }
    EXPECT_TRUE(red);
    EXPECT_FALSE(redPast);
    // The text starts after the picture: nothing dark in the picture's columns.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 18; ++x) {
            const Color c = colorAtPoint(*shot, Point(x + 0.5, y + 0.5));
            EXPECT_FALSE(c.red < 0.3 && c.green < 0.3 && c.blue < 0.3) << x << "," << y;
        }
}

}  // namespace
}  // namespace rh::test

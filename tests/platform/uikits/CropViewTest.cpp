// The crop view's image against its box: at the least zoom, where one side of the image spans the
// box's exactly, the image still covers the box from its top left corner.
#include <gtest/gtest.h>

#include "platform/graphics/Image.h"
#include "platform/uikits/CropView.h"

namespace rh {
namespace {

TEST(CropViewTest, ImageCoversTheBoxAtTheLeastZoom) {
    struct Case {
        int width, height;  // the picture, in pixels
        Size ratio;         // the box's shape
        Rect frame;         // the view's
    };
    const Case cases[] = {
        // 300 * (box width / 300) comes out a hair short of the box's width.
        {300, 400, Size(1, 1), Rect(0, 0, 375, 667)},
        {400, 300, Size(4, 3), Rect(0, 0, 320, 480)},
        {640, 360, Size(9, 16), Rect(0, 0, 320, 568)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " box " << c.ratio.width << ":"
                                        << c.ratio.height << " in " << c.frame.width() << "x" << c.frame.height());
        CropView view(Image::fromBitmap(Bitmap(c.width, c.height)), c.frame);
        view.setAspectRatio(c.ratio, false);
        const Rect box = view.cropBoxFrame(), image = view.imageFrame();
        EXPECT_LE(image.x(), box.x());
        EXPECT_LE(image.y(), box.y());
        EXPECT_GE(image.maxX(), box.maxX() - 1e-9);
        EXPECT_GE(image.maxY(), box.maxY() - 1e-9);
    }
}

}  // namespace
}  // namespace rh

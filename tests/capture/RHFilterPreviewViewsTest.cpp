// The filter name page, the tuning panel and the picture view's crop and background rule.
#include "CaptureTestSupport.h"
#include "capture/RHFilterPreviewViews.h"
#include "platform/foundation/Application.h"
#include "platform/ui/Storyboard.h"
#include "widgets/AppLook.h"

namespace rh {
namespace {

// Keeps the calls of the form with a tag and drops those of the other form, so a count of one in
// the test means that exactly one tagged report arrived.
struct RecordingSliderDelegate : RHFilterControlViewDelegate {
    std::vector<std::pair<float, int>> calls;
    void sliderValueChanged(float) override {}
    void sliderValueChanged(float value, int tag) override { calls.emplace_back(value, tag); }
};

class FilterPreviewViewsTest : public test::CaptureWidgetTest {};

TEST_F(FilterPreviewViewsTest, ANameSetBeforeLoadingShowsOnceTheViewLoads) {
    auto page = std::dynamic_pointer_cast<RHFilterLayerViewController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), RHFilterLayerViewController::kSceneIdentifier));
    ASSERT_NE(page, nullptr);
    page->setFilterName("folk");
    // Setting the name must not load the view by itself. If it did, the next steps would no longer
    // test a name that waits for its label.
    EXPECT_FALSE(page->isViewLoaded());
    page->loadViewIfNeeded();
    EXPECT_EQ(page->filterNameLabel()->text(), "folk");
    page->setFilterName("rock");  // loaded: shown at once
    EXPECT_EQ(page->filterNameLabel()->text(), "rock");
}

TEST_F(FilterPreviewViewsTest, ATapOnTheBackgroundTogglesThePanelAndATapInsideDoesNot) {
    auto panel = RHFilterControlViewController::makeWithDefaultLayout();
    auto delegate = std::make_shared<RecordingSliderDelegate>();
    panel->setControlDelegate(delegate);
    show(panel);
    auto box = panel->controlView();
    ASSERT_NE(box, nullptr);
    // The point at y 100 lies above the panel's box, so the first tap hides the box and the same
    // tap again brings it back.
    ASSERT_TRUE(driver_.tapAt(Point{160, 100}).ok());
    EXPECT_TRUE(box->isHidden());
    ASSERT_TRUE(driver_.tapAt(Point{160, 100}).ok());
    EXPECT_FALSE(box->isHidden());
    ASSERT_TRUE(driver_.tapAt(Point{300, 560}).ok());  // inside the panel, away from the sliders
    EXPECT_FALSE(box->isHidden());

    auto slider = std::dynamic_pointer_cast<Slider>(box->viewWithTag(2));
    slider->setValue(0.25);
    // The change handler is called directly, since setting the value in code stands for no drag.
    // The value 0.25 is exact as a float, so the recorded pair can be compared for equality.
    panel->sliderChanged(*slider);
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0], (std::pair<float, int>{0.25f, 2}));
    EXPECT_EQ(panel->bottomSlider()->tag(), 0);
}

// The source height is the target height scaled by the width ratio: 960 * 720 / 640 = 1080, which
// leaves (1280 - 1080) / 2 = 100 rows to cut at the top. In the second case 400 * 100 / 200 = 200
// and (100 - 200) / 2 = -50.
TEST_F(FilterPreviewViewsTest, TheSourceKeepsTheWidthAndCutsTheHeightAroundTheCentre) {
    // 720 x 1280 into 320 x 480 pt at scale 2 (640 x 960 px).
    EXPECT_EQ(RHCoreImageView::sourceRectForPicture(Rect(0, 0, 720, 1280), Rect(0, 0, 640, 960)),
              Rect(0, 100, 720, 1080));
    // A wider target extends the source beyond the picture.
    EXPECT_EQ(RHCoreImageView::sourceRectForPicture(Rect(0, 0, 100, 100), Rect(0, 0, 200, 400)), Rect(0, -50, 100, 200));
}

TEST_F(FilterPreviewViewsTest, DrawingFillsTheBoundsAtTheScreenScaleAndNothingInTheBackground) {
    auto view = std::make_shared<RHCoreImageView>(Rect(0, 0, 320, 480));
    // A picture red in its middle 1080 rows, blue above and below.
    Bitmap pixels(720, 1280, Color::rgba(0, 0, 1));
    // Rows 100 to 1179 are exactly the 1080 rows that the crop keeps, so any blue near an edge of
    // the result means a wrong crop.
    for (int y = 100; y < 1180; ++y)
        for (int x = 0; x < 720; ++x) pixels.setPixel(x, y, PixelBGRA{0, 0, 255, 255});
    view->setCoreImage(FilterImage::withBitmap(pixels));
    // The picture reaches the layer in a later turn of the main loop, so the drawn image may be
    // read only after this wait.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return view->layer().contents() != nullptr; }));
    auto drawn = view->renderedImage();
    ASSERT_EQ(drawn->bitmap().width(), 640);
    ASSERT_EQ(drawn->bitmap().height(), 960);
    EXPECT_EQ(drawn->scale(), 2);
    EXPECT_GT(drawn->bitmap().colorAt(320, 2).red, 0.9);  // the blue bands are cut off
    EXPECT_GT(drawn->bitmap().colorAt(320, 957).red, 0.9);
    EXPECT_EQ(view->drawCount(), 1u);

    Application::shared().postDidEnterBackground();
    // The draw count must stay at 1 here: a draw asked for in the background is dropped, not put
    // off.
    view->drawInRect(Rect(0, 0, 640, 960));
    EXPECT_EQ(view->drawCount(), 1u);
    Application::shared().postWillEnterForeground();
    // The smaller size makes the new draw visible in the picture itself: its width turns from 640
    // to 64.
    view->drawInRect(Rect(0, 0, 64, 96));
    EXPECT_EQ(view->drawCount(), 2u);
    EXPECT_EQ(view->renderedImage()->bitmap().width(), 64);
}

}  // namespace
}  // namespace rh

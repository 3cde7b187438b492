// The capture screen over the synthetic camera, compared with its kept snapshot
// (tests/support/ScreenSnapshot.h compares; scripts/record-snapshots records).
#include "CaptureScreenFixture.h"
#include "support/LayoutCheck.h"
#include "support/TestHome.h"
#include "support/ScreenSnapshot.h"

namespace rh::capture_screen_test {
namespace {

TEST_F(RHCaptureViewControllerTest, CaptureScreenSnapshot) {
    open(klippetWithSong(3), Mode::Song);
    camera().stepFrames(3);
    settle();
    advance(1);
    settle();
    test::expectScreenSnapshot("tests/capture/snapshots/capture-screen.png");
}

// The screen on the phones a person holds: every shooting control drawn with its picture, none
// outside the window or over another.
class CaptureScreenLayoutTest : public RHCaptureViewControllerTest, public ::testing::WithParamInterface<Size> {};

TEST_P(CaptureScreenLayoutTest, EveryControlDrawsInsideTheWindowWithoutOverlapping) {
    const Size screen = GetParam();
    Device::setScreen(screen, 2);
    window_ = std::make_shared<Window>(Rect(Point{}, screen));
    driver_ = std::make_unique<UITestDriver>(window_.get());
    RHCaptureViewController& capture = open(klippetWithSong(3), Mode::Song);
    camera().stepFrames(3);
    settle();
    EXPECT_EQ(test::layoutProblems(*window_), std::vector<std::string>{});
    // Shown or not (the flash only on a camera with a torch), each has its picture.
    const std::pair<const char*, std::shared_ptr<Button>> buttons[] = {
        {"record", capture.recordButton()},           {"changeCamera", capture.changeCameraButton()},
        {"flash", capture.flashButton()},             {"clipMusic", capture.clipMusicButton()},
        {"timer", capture.timerButton()},             {"cancel", capture.cancelButton()},
        {"deleteLast", capture.deleteLastSegmentButton()}};
    for (const auto& [id, button] : buttons) {
        ASSERT_TRUE(button) << id;
        EXPECT_TRUE(button->currentImage()) << id;
    }
    // Held, the record button shows its other picture; the done button has its own.
    auto record = capture.recordButton();
    ASSERT_TRUE(record);
    const ImagePtr resting = record->currentImage();
    record->setHighlighted(true);
    EXPECT_TRUE(record->currentImage());
    EXPECT_NE(record->currentImage(), resting);
    record->setHighlighted(false);
    ASSERT_TRUE(capture.doneButton());
    EXPECT_TRUE(capture.doneButton()->currentImage());
}

INSTANTIATE_TEST_SUITE_P(PhoneWidths, CaptureScreenLayoutTest,
                         ::testing::Values(Size{320, 568}, Size{375, 667}, Size{414, 736}),
                         [](const ::testing::TestParamInfo<Size>& info) { return "w" + std::to_string(int(info.param.width)); });

}  // namespace
}  // namespace rh::capture_screen_test

// The capture screen over the synthetic camera, compared with its kept snapshot
// (tests/support/ScreenSnapshot.h compares; scripts/record-snapshots records).
#include <algorithm>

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

// What the layout check reports, each fault once, on a window of plain views.
TEST(LayoutCheckTest, FindsABlankButtonOverlappingControlsATextOutsideAndACutLabel) {
    test::TestHome home;
    Device::setScreen(Size{320, 480}, 2);
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    RunLoop::main().runUntilIdle();
    auto add = [&](std::shared_ptr<View> view, const char* id) {
        view->setAccessibilityIdentifier(id);
        root->view()->addSubview(view);
        return view;
    };
    auto blank = std::make_shared<Button>(Rect(10, 10, 40, 40));
    add(blank, "blank");
    auto left = std::make_shared<Button>(Rect(100, 100, 60, 40));
    left->setTitle("left", ControlStates::Normal);
    add(left, "left");
    auto right = std::make_shared<Button>(Rect(140, 110, 60, 40));
    right->setTitle("right", ControlStates::Normal);
    add(right, "right");
    auto outside = std::make_shared<Label>(Rect(300, 200, 60, 20));
    outside->setText("hi");
    add(outside, "outside");
    auto cut = std::make_shared<Label>(Rect(10, 300, 40, 20));
    cut->setText("a text far wider than forty points");
    add(cut, "cut");
    // Fine: a hidden blank button, a shrinking label, a button inside its own container.
    auto hidden = std::make_shared<Button>(Rect(10, 400, 40, 40));
    hidden->setHidden(true);
    add(hidden, "hidden");
    auto shrinking = std::make_shared<Label>(Rect(60, 300, 40, 20));
    shrinking->setText("a text far wider than forty points");
    shrinking->setAdjustsFontSizeToFitWidth(true);
    add(shrinking, "shrinking");
    const auto problems = test::layoutProblems(*window);
    const char* expected[] = {"blank: a button that draws nothing", "outside: outside the window",
                              "cut: its text needs", "left and right: touchable controls overlapping"};
    EXPECT_EQ(problems.size(), std::size(expected)) << ::testing::PrintToString(problems);
    for (const char* e : expected)
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [&](const std::string& p) { return p.find(e) != std::string::npos; }))
            << e << " in " << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace rh::capture_screen_test

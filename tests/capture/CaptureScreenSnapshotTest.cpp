// The capture screen over the synthetic camera, compared with its kept snapshot
// (tests/support/ScreenSnapshot.h compares; scripts/record-snapshots records).
#include "CaptureScreenFixture.h"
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

}  // namespace
}  // namespace rh::capture_screen_test

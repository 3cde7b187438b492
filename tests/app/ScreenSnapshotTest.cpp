// Whole-screen snapshots of real screens compared with the PNG files kept in tests/app/snapshots:
// the launch screen with the onboarding over it, the tab bar over its first screen, and an alert
// over it (tests/support/ScreenSnapshot.h compares; scripts/record-snapshots records).
#include <gtest/gtest.h>

#include "ShellScreensTestSupport.h"
#include "platform/ui/Dialogs.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

class ScreenSnapshotTest : public ShellScreensTest {};

TEST_F(ScreenSnapshotTest, LaunchOnboardingTabBarAndAlert) {
    launch();
    settle();
    expectScreenSnapshot("tests/app/snapshots/launch-onboarding.png");
    ASSERT_TRUE(loginScreen());
    loginScreen()->skip();
    ASSERT_TRUE(waitForTabBar());
    settle();
    expectScreenSnapshot("tests/app/snapshots/tab-bar-first-screen.png");
    auto alert = std::make_shared<AlertView>("Klippet saved", "It is in your camera roll now.");
    alert->addButton("OK");
    alert->show();
    settle();
    expectScreenSnapshot("tests/app/snapshots/alert-over-tab-bar.png");
    alert->dismissWithClickedButtonIndex(0, false);
    settle();
}

}  // namespace
}  // namespace rh::test

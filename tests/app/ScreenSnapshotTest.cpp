// Whole-screen snapshots of real screens on the virtual clock, compared with the PNG files kept in
// tests/app/snapshots: the onboarding's first page, the tab bar over its first screen, and an alert
// over it (tests/support/ScreenSnapshot.h compares; scripts/record-snapshots records). No network:
// what the screens show depends only on the clock the test moves.
#include <gtest/gtest.h>

#include "AppShellTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHTabBarViewController.h"
#include "shell/RHWizardViewController.h"
#include "widgets/SharedWidgets.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

class ScreenSnapshotTest : public TestHomeTest {
protected:
    void SetUp() override {
        resetServices();
        resetDelegateWorld();
        RHShellNeighbours::resetForTesting();
        RHShellNeighbours::setServerNotificationSetup([] { return Timer::scheduled(90, true, [](Timer&) {}); });
        SignInGate::setChecker([] { return false; });
        RHAnalyticsUtil::setUp();
        RHShellScreens::registerScenes();
        window_ = std::make_shared<Window>(Screen::mainBounds());
    }
    void TearDown() override {
        window_.reset();
        RunLoop::main().runUntilIdle();
        SignInGate::setChecker({});
        RHShellNeighbours::resetForTesting();
        resetDelegateWorld();
        resetServices();
    }
    std::shared_ptr<Window> window_;
};

TEST_F(ScreenSnapshotTest, OnboardingFirstPage) {
    auto wizard = std::dynamic_pointer_cast<RHWizardViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Login", "wizards"));
    ASSERT_TRUE(wizard);
    window_->setRootViewController(RHNavigationController::withRoot(wizard));
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);
    expectScreenSnapshot("tests/app/snapshots/onboarding-first-page.png");
}

TEST_F(ScreenSnapshotTest, TabBarOverItsFirstScreenThenAnAlert) {
    auto root = std::make_shared<ViewController>();
    window_->setRootViewController(root);
    window_->makeKeyAndVisible();
    RunLoop::main().runUntilIdle();
    auto tab = RHTabBarViewController::create();
    root->presentViewController(tab, false);
    RunLoop::main().advance(1);
    expectScreenSnapshot("tests/app/snapshots/tab-bar-first-screen.png");
    auto alert = std::make_shared<AlertView>("Klippet saved", "It is in your camera roll now.");
    alert->addButton("OK");
    alert->show();
    RunLoop::main().advance(1);
    expectScreenSnapshot("tests/app/snapshots/alert-over-tab-bar.png");
    alert->dismissWithClickedButtonIndex(0, false);
    RunLoop::main().runUntilIdle();
}

}  // namespace
}  // namespace rh::test

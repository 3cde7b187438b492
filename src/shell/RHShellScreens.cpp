/*
 * Registers the shell's storyboard factories and finds the live sign-in screen for a scripted
 * skip. The factories run later, when a scene is instantiated, so registering builds no screen.
 */
#include "shell/RHShellScreens.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScenes.h"
#include "shell/RHSplashTransitionViewController.h"
#include "shell/RHWizardViewController.h"
#include "widgets/UIHelpers.h"

namespace rh {

void RHShellScreens::registerScenes() {
    // The initial scene is set only together with this registration, so a repeated call leaves the
    // storyboard's start as it is.
    if (!Storyboard::hasScene(kMainStoryboard, kLaunchScreenScene)) {
        Storyboard::registerScene(kMainStoryboard, kLaunchScreenScene,
                                  [] { return std::make_shared<RHSplashTransitionViewController>(); });
        Storyboard::setInitialScene(kMainStoryboard, kLaunchScreenScene);
    }
    if (!Storyboard::hasScene(kLoginStoryboard, "wizards"))
        Storyboard::registerScene(kLoginStoryboard, "wizards", [] { return std::make_shared<RHWizardViewController>(); });
    RHShellNeighbours::registerPlaceholderScenes();
    RHUIUtils::setLaunchScreenTest([](const ViewController& controller) {
        return dynamic_cast<const RHSplashTransitionViewController*>(&controller) != nullptr;
    });
}

// Walks from the launch screen to the onboarding's top controller and on to its sign-in screen. A
// missing link, an invisible wizard or a screen of another type gives false, with nothing pressed.
bool RHShellScreens::pressSignInSkip() {
    auto splash = RHSplashTransitionViewController::currentInstance();
    if (!splash || !splash->loginVC()) return false;
    auto* wizard = dynamic_cast<RHWizardViewController*>(splash->loginVC()->topViewController());
    if (!wizard || !wizard->isVisible()) return false;
    auto* login = dynamic_cast<RHLoginScreen*>(wizard->loginVC().get());
    if (!login) return false;
    login->skipLogin();
    return true;
}

}  // namespace rh

// RHShellScreens: the storyboard scenes of the app shell (the launch screen as "Main"'s initial
// scene, the onboarding, the tab bar's slots) and the stand-ins of the neighbour screens that are
// not built yet, registered at start-up; and what a scripted headless run does on screen.
//
// Main thread.
#pragma once

namespace rh {

class RHShellScreens {
public:
    // Registers every scene (idempotent; a scene already registered by its real screen is kept).
    static void registerScenes();
    // Presses the sign-in screen's skip when it is on screen; answers whether it did.
    static bool pressSignInSkip();
};

}  // namespace rh

// AppShellWiring: what the process entry adds around the application delegate: the shell's scenes
// and the seams between the shell and the layers under it, and the main loop of a headless run
// (stop on request, the sign-in skip of a scripted run, exit when idle).
//
// Main thread.
#pragma once

#include <functional>

namespace rh {

struct AppShellOptions {
    bool skipSignIn = false;
    bool exitWhenIdle = false;
};

class AppShellWiring {
public:
    // Registers the storyboard scenes of the shell and the placeholders of the screens not built
    // yet, and installs the shell's seams. Idempotent.
    static void install();
    // Turns the main loop on the real clock until `stopRequested` answers YES or, with
    // exitWhenIdle, the loop has had nothing to run for kIdleSeconds (after the skip, when asked).
    // Answers the exit status.
    static int runMainLoop(const AppShellOptions& options, const std::function<bool()>& stopRequested);
    static constexpr double kIdleSeconds = 1.5;
};

}  // namespace rh

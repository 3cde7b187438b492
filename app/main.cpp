// The process entry: the launch steps, the application delegate's launch, then the main loop on
// the real clock: with a window (the default), or headless. It ends when the window closes, on
// SIGINT or SIGTERM (resign active, background, terminate; exit 0), or as a headless option says.
// `reelhop --help` lists the options (AppWindowMode.cpp); the headless ones:
//   --skip-sign-in    presses the sign-in screen's skip once the onboarding shows
//   --swipe-coach-mark
//                     swipes the feed's first-visit hint away once it shows
//   --exit-when-idle  ends the process (exit 0) once the main loop has had nothing to do for a
//                     moment after the launch (and the skip, when the onboarding shows)
//   --screenshot FILE writes a PNG of the screen once the launch has gone idle (as above), then
//                     ends the process (exit 0; 1 when it could not be written)
//   --screenshot-after SECONDS
//                     takes that screenshot so many seconds after the launch instead
//   --screenshot-when-playing
//                     ... and not before a klippet of the feed plays (at most 300 s)
//   --second-screenshot FILE
//                     a second PNG a second after the first, once the klippet shows another frame
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY) a windowed run says so and exits 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppShellWiring.h"
#include "AppWindowMode.h"
#include "platform/base/Log.h"
#include "platform/display/DisplayWindow.h"

namespace {
volatile std::sig_atomic_t reelhopStopSignal = 0;
extern "C" void reelhopOnStopSignal(int signal) { reelhopStopSignal = signal; }
}  // namespace

int main(int argc, char** argv) {
    using namespace rh;
    const AppCommandLine command = parseAppCommandLine(argc - 1, argv + 1);
    if (command.help) {
        std::fputs(appUsageText().c_str(), stdout);
        return 0;
    }
    for (const auto& e : command.errors) std::fprintf(stderr, "reelhop: %s\n", e.c_str());
    if (!command.errors.empty()) {
        std::fputs(appUsageText().c_str(), stderr);
        return 2;
    }
    if (!command.headless && !DisplayWindow::displayAvailable()) {
        std::fputs("reelhop: no display (DISPLAY and WAYLAND_DISPLAY are unset): run with --headless\n", stderr);
        return 2;
    }
    std::signal(SIGINT, reelhopOnStopSignal);
    std::signal(SIGTERM, reelhopOnStopSignal);
    launchAppProcess(command);

    const auto stopRequested = [] { return reelhopStopSignal != 0; };
    int status = 0;
    if (!command.headless) {
        status = runWithWindow(stopRequested, command.shell, command.windowScale);
    } else {
        status = AppShellWiring::runMainLoop(command.shell, stopRequested);
        if (reelhopStopSignal != 0) RH_LOG(Info) << "signal " << int(reelhopStopSignal) << ": terminating";
    }
    // The window's run ends the app itself when the window closes.
    endAppProcess(command.headless && reelhopStopSignal != 0);
    return status;
}

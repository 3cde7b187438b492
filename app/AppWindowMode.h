// The app program's own steps around the launch, for a person's run: the command line, the sample
// account's sign-in before the first screen, and the window with its sound. Linked only into the
// `reelhop` program (the window layer pulls in SDL2).
//
// Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "AppShellWiring.h"

namespace rh {

struct AppCommandLine {
    AppShellOptions shell;
    bool headless = false;      // --headless (implied by --exit-when-idle and --screenshot)
    bool window = false;        // --window: a window even with --screenshot (of what it shows)
    bool help = false;
    std::string configPath;     // --config FILE
    std::string device;         // --device WxH@S
    double windowScale = 0;     // --window-scale S (0: what fits the desktop)
    std::string signInEmail;    // --sign-in EMAIL (the password from REELHOP_SIGN_IN_PASSWORD)
    std::vector<std::string> errors;
};

// Parses argv (without the program name at 0). Unknown options and bad values land in `errors`.
AppCommandLine parseAppCommandLine(int argc, char** argv);
std::string appUsageText();

// Signs the account in through the older pipeline's sign-in before the first screen, unless a
// session is stored already; waits for the answer (at most `seconds`). False when it failed
// (logged; the app then shows the onboarding as for a signed-out user).
bool signInBeforeLaunch(const std::string& email, const std::string& password, double seconds = 30);

// The process's launch as the program makes it: the configuration file and device from the command
// line (read on first use, so set before anything starts), the main loop on the real clock, the
// launch steps, the sign-in of --sign-in, the shell's wiring and the application delegate's launch,
// ending active. Main thread, once per process.
void launchAppProcess(const AppCommandLine& command);
// The end of the process's run: with `terminate` (a run cut short by a signal) the delegate
// resigns active, enters the background and terminates first; then the network threads end while
// the main queue and the libraries are still whole (the cancelled tasks' answers run once more);
// last, every player item stops decoding: no decode thread runs once this returns.
void endAppProcess(bool terminate);

// The main loop with a window (and the sound card when there is one) until the window closes or
// `stopRequested`; then the ending path. With a screenshot path, what the window shows is written
// there `screenshotAfter` seconds (default 5) after the loop started (and, when asked, once a
// klippet plays; a second picture a second later), and the app ends. Answers the
// exit status: 2 when no window can be opened, 1 when the screenshot could not be written.
// The window opens at `windowScale` desktop pixels per point (0: what fits the desktop).
int runWithWindow(const std::function<bool()>& stopRequested, const AppShellOptions& options = {},
                  double windowScale = 0);

}  // namespace rh

// The process entry: the launch steps, the application delegate's launch with the window, then the
// main loop on the real clock until SIGINT or SIGTERM (resign active, background, terminate; exit
// 0). Options:
//   --skip-sign-in    presses the sign-in screen's skip once the onboarding shows
//   --exit-when-idle  ends the process (exit 0) once the main loop has had nothing to do for a
//                     moment after the launch (and the skip, when the onboarding shows)
//   --screenshot FILE writes a PNG of the screen once the launch has gone idle (as above), then
//                     ends the process (exit 0; 1 when it could not be written)
//   --screenshot-after SECONDS
//                     takes that screenshot so many seconds after the launch instead
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppStartup.h"
#include "AppShellWiring.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "shell/RHAppDelegate.h"

namespace {
volatile std::sig_atomic_t reelhopStopSignal = 0;
extern "C" void reelhopOnStopSignal(int signal) { reelhopStopSignal = signal; }
}  // namespace

int main(int argc, char** argv) {
    using namespace rh;
    AppShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--skip-sign-in") == 0)
            options.skipSignIn = true;
        else if (std::strcmp(argv[i], "--exit-when-idle") == 0)
            options.exitWhenIdle = true;
        else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            options.screenshotPath = argv[++i];
        else if (std::strcmp(argv[i], "--screenshot-after") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            if (end && *end == '\0' && seconds >= 0 && seconds < 86400) options.screenshotAfter = seconds;
            else RH_LOG(Warning) << "--screenshot-after wants seconds, not " << argv[i];
        }
        else
            RH_LOG(Warning) << "unknown option " << argv[i];
    }
    std::signal(SIGINT, reelhopOnStopSignal);
    std::signal(SIGTERM, reelhopOnStopSignal);

    RunLoop::resetMainForTesting(false);
    AppStartup::launch();
    AppShellWiring::install();
    auto delegate = RHAppDelegate::sharedInstance();
    delegate->didFinishLaunchingWithOptions({});
    Application::shared().postDidFinishLaunching();
    delegate->deliver(AppLifecycleEvent::DidBecomeActive);

    const int status = AppShellWiring::runMainLoop(options, [] { return reelhopStopSignal != 0; });
    if (reelhopStopSignal != 0) {
        RH_LOG(Info) << "signal " << int(reelhopStopSignal) << ": terminating";
        delegate->deliver(AppLifecycleEvent::WillResignActive);
        delegate->deliver(AppLifecycleEvent::DidEnterBackground);
        delegate->deliver(AppLifecycleEvent::WillTerminate);
        RunLoop::main().runUntil([] { return false; }, 0.2);
    }
    return status;
}

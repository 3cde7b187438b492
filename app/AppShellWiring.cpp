#include "AppShellWiring.h"

#include <chrono>
#include <thread>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "shell/RHShellScreens.h"

namespace rh {

void AppShellWiring::install() { RHShellScreens::registerScenes(); }

int AppShellWiring::runMainLoop(const AppShellOptions& options, const std::function<bool()>& stopRequested) {
    RunLoop& loop = RunLoop::main();
    bool skipped = !options.skipSignIn;
    auto quietSince = std::chrono::steady_clock::now();
    while (!stopRequested()) {
        const size_t ran = loop.runUntilIdle();
        if (!skipped && RHShellScreens::pressSignInSkip()) {
            RH_LOG(Info) << "sign-in skipped";
            skipped = true;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (ran > 0) quietSince = now;
        if (options.exitWhenIdle && skipped &&
            std::chrono::duration<double>(now - quietSince).count() >= kIdleSeconds) {
            RH_LOG(Info) << "idle: exiting";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace rh

// The process entry: runs the launch steps, turns the main loop through start-up and exits. The
// application delegate joins here once the app shell exists.
#include "AppStartup.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"

int main(int argc, char** argv) {
    using namespace rh;
    AppStartup::launch();
    RunLoop& loop = RunLoop::main();
    loop.post([&loop] {
        RH_LOG(Info) << "start-up finished";
        loop.stop();
    });
    loop.run();
    return 0;
}

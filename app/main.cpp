// The process entry: sets up the app home and its log, reads the configuration, runs the main loop
// through start-up and exits. The application delegate joins here once the app shell exists.
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"

int main(int argc, char** argv) {
    using namespace rh;
    if (auto s = AppFolders::startFileLogging(); !s.ok())
        RH_LOG(Warning) << "no log file: " << s.error().debugDescription();
    RH_LOG(Info) << "reelhop " << Bundle::main().version() << " (" << Bundle::main().build() << ") starting, home "
                 << AppFolders::home();

    auto& config = AppConfiguration::shared();
    RH_LOG(Info) << "service domain " << config.serviceDomain() << "; API " << config.apiBaseURL() << ", music "
                 << config.musicBaseURL() << ", ops " << config.opsBaseURL() << ", messaging "
                 << config.messagingBaseURL();

    RunLoop& loop = RunLoop::main();
    loop.post([&loop] {
        RH_LOG(Info) << "start-up finished";
        loop.stop();
    });
    loop.run();
    return 0;
}

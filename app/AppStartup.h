// AppStartup: the launch steps that every run of the app takes before its first screen, in order:
// the log file, the crash-report logger and the analytics facade, the entity stores and their
// mapping tables, the feature gates' first-launch setting, and the seams through which lower layers
// read the app-wide services (the media engine's remote settings, the stores' analytics). The
// application delegate adds its own steps after these once the app shell exists.
//
// Main thread. launch() may be called again after the shared instances were reset (tests do); each
// step is idempotent.
#pragma once

namespace rh {

class AppStartup {
public:
    static void launch();
    // Only the seams, without opening stores or starting kits (for tests of a single seam).
    static void installSeams();
};

}  // namespace rh

// AppStartup: the launch steps that every run of the app takes before its first screen, in order:
// the log file, the analytics facade then the crash-report logger, the app errors' texts (fixed in
// the language of the launch), the configuration check (the request signing key), the entity
// stores and their mapping tables, the feature gates' first-launch setting, and the media engine's
// access to the remote settings (the analytics facade's set-up installs the stores' analytics
// itself). The application delegate adds its own steps after these once the app shell exists.
//
// Main thread. launch() may be called again after the shared instances were reset (tests do); each
// step is idempotent.
#pragma once

namespace rh {

class AppStartup {
public:
    static void launch();
    // Only the media engine's remote-settings provider, without opening stores or starting kits.
    static void installSeams();
    // Reads the configuration that requests depend on and logs what is missing or malformed.
    static void checkConfiguration();
};

}  // namespace rh

// AppStartup: the launch steps that every run of the app takes before its first screen, in order:
// the stored in-app language choice (ManualSelectLanguage),
// the log file, the app errors' texts (fixed in the language of the launch), the configuration check
// (the request signing key), the feature gates' first-launch setting, the newer own-API
// client with its error handler and the remote settings' fetcher (RHConfig), and the seams (the media
// engine's and the linked accounts' access to the remote settings; the session's token for the
// request pipelines; the signed-in user for the stores and the services; the sign-in bridge into the
// newer data layer). The application delegate (RHAppDelegate) takes over from there: the disk
// check, the image caches, analytics and the loggers, the mapping tables; the launch screen opens
// the stores.
//
// Main thread. launch() may be called again after the shared instances were reset (tests do); each
// step is idempotent.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace rh {

class AppStartup {
public:
    static void launch();
    // The seams that carry services down (the media engine's remote-settings provider, the video-cache
    // trimmer of the background clean-up, the session's), without opening stores or starting kits.
    static void installSeams();
    // Reads the configuration that requests depend on and logs what is missing or malformed.
    static void checkConfiguration();
    // Signs in with an e-mail (or handle) and password through the older pipeline's sign-in request,
    // as the e-mail log-in screen does: the answer's user becomes the signed-in one, without the
    // sign-in notification (nothing is on screen yet). Turns the main loop until the answer comes, at
    // most `seconds`. The failure (the service's, or the wait running out), or nullopt.
    static std::optional<Error> signInByEmail(const std::string& email, const std::string& password,
                                              double seconds = 30);
};

}  // namespace rh

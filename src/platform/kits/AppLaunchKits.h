// AppLaunchKits: what the application delegate hands to the outside kits at launch and on incoming
// URLs, as recording stand-ins:
//   - HotPatchKit: the remote hot-patch kit, started first at launch (with its debug mode);
//   - FacebookAppKit: the Facebook kit's application hooks: profile refresh on access-token
//     changes, the launch hook, the URL hook and the activation event of its app events;
//   - SharingKitURLs: the sharing kit's handler of URLs coming back from outside networks.
//
// Each call is recorded in SocialKitCalls (kit "hotpatch", "facebook" or "sharing"). The URL hooks
// answer whether the kit took the URL: the Facebook kit takes URLs of its "fb" schemes, the
// sharing kit none unless a test sets its answer. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace rh {

class HotPatchKit {
public:
    static void startWithDebugMode(bool debug);
    static bool isStarted();
    static bool debugMode();
    static void resetForTesting();
};

class FacebookAppKit {
public:
    // Whether the kit refreshes its cached profile whenever the access token changes.
    static void enableUpdatesOnAccessTokenChange(bool enable);
    static bool updatesOnAccessTokenChange();
    static bool didFinishLaunching(const Value& launchOptions);
    static bool openURL(const std::string& url, const std::string& sourceApplication, const Value& annotation);
    static void activateApp();
    // nullopt: the kit's own answer (YES for its "fb" schemes).
    static void setOpenURLAnswerForTesting(std::optional<bool> answer);
    static void resetForTesting();
};

// The crash reporter's kit loader: starts the crash reporter together with other kits in one call
// (the names of the kits: "crashreporter", "twitter").
class KitLoader {
public:
    static void startWithKits(const std::vector<std::string>& kits);
    // The kits of the last start, in order.
    static std::vector<std::string> startedKits();
    static void resetForTesting();
};

class SharingKitURLs {
public:
    static bool handleOpenURL(const std::string& url, const std::string& sourceApplication, const Value& annotation);
    static void setAnswerForTesting(bool answer);
    static void resetForTesting();
};

}  // namespace rh

// InstalledApps: which other apps the device has, as the URL opener and the sharing kits ask it.
//
// An app is installed when its URL scheme ("instagram", "fb-messenger", "whatsapp") is listed: the
// test list when a test set one (setInstalledSchemesForTesting / setInstalled), else the setting
// "installedAppSchemes" of the app configuration (an array of scheme names). The kits name apps by
// their platform numbers (platformScheme) and the open-in menu by the document types an app takes
// (appsForUTI). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rh {

struct InstalledApp {
    std::string name;    // what the open-in menu shows ("WhatsApp")
    std::string scheme;  // "whatsapp"
};

class InstalledApps {
public:
    static std::vector<std::string> installedSchemes();
    static bool isSchemeInstalled(std::string_view scheme);
    // The scheme of a sharing-kit platform's own app (1 "sinaweibo", 6 and 24 "mqq", 10 "fb",
    // 11 "twitter", 15 "instagram", 22 and 23 "weixin", 42 "line", 43 "whatsapp"); nullopt for a
    // platform without an app of its own.
    static std::optional<std::string> platformScheme(int platform);
    static bool isPlatformInstalled(int platform);
    // The installed apps that open documents of the type ("net.whatsapp.video": WhatsApp,
    // "com.instagram.exclusivegram": Instagram).
    static std::vector<InstalledApp> appsForUTI(std::string_view uti);

    // Tests: a list that replaces the setting (nullopt: the setting again), or one scheme more or less.
    static void setInstalledSchemesForTesting(std::optional<std::vector<std::string>> schemes);
    static void setInstalled(std::string_view scheme, bool installed);
    static void resetForTesting();
};

}  // namespace rh

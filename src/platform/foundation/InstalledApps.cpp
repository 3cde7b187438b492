/*
 * Answers which other apps count as installed by looking up URL schemes in a list. The list is the
 * override held in the shared state when there is one, otherwise the "installedAppSchemes"
 * configuration value. Platform numbers and document types are first mapped to a scheme, then
 * checked against that same list, so one override changes every answer.
 */
#include "platform/foundation/InstalledApps.h"

#include <algorithm>
#include <mutex>

#include "platform/base/TestingResets.h"
#include "platform/foundation/AppConfiguration.h"

namespace rh {

namespace installed_apps_detail {
struct State {
    std::mutex mu;
    // nullopt means the configuration decides, while an empty vector is an override saying that no
    // app is installed.
    std::optional<std::vector<std::string>> schemes;
};
State& state() {
    static State s;
    return s;
}
struct TypeEntry {
    std::string_view uti, name, scheme;
};
constexpr TypeEntry kDocumentTypes[] = {
    {"net.whatsapp.video", "WhatsApp", "whatsapp"},
    {"com.instagram.exclusivegram", "Instagram", "instagram"},
};
}  // namespace installed_apps_detail

std::vector<std::string> InstalledApps::installedSchemes() {
    {
        auto& s = installed_apps_detail::state();
        std::lock_guard lock(s.mu);
        // Returns a copy made under the lock. The lock ends with this block, so the configuration
        // is read without holding it.
        if (s.schemes) return *s.schemes;
    }
    std::vector<std::string> out;
    Value list = AppConfiguration::shared().value("installedAppSchemes");
    // A value that is not an array gives an empty list, and entries that are not strings are
    // skipped.
    if (const auto* array = list.ifArray())
        for (const Value& v : *array)
            if (v.isString()) out.push_back(*v.ifString());
    return out;
}

bool InstalledApps::isSchemeInstalled(std::string_view scheme) {
    if (scheme.empty()) return false;
    auto schemes = installedSchemes();
    // The match is exact and case-sensitive: "FB" does not find "fb".
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

std::optional<std::string> InstalledApps::platformScheme(int platform) {
    switch (platform) {
        case 1: return "sinaweibo";
        case 6:
        // Several numbers can share one scheme, so 6 and 24 are always installed or missing
        // together.
        case 24: return "mqq";
        case 10: return "fb";
        case 11: return "twitter";
        case 15: return "instagram";
        case 22:
        case 23: return "weixin";
        case 42: return "line";
        case 43: return "whatsapp";
        default: return std::nullopt;
    }
}

bool InstalledApps::isPlatformInstalled(int platform) {
    auto scheme = platformScheme(platform);
    return scheme && isSchemeInstalled(*scheme);
}

std::vector<InstalledApp> InstalledApps::appsForUTI(std::string_view uti) {
    std::vector<InstalledApp> out;
    for (const auto& entry : installed_apps_detail::kDocumentTypes)
        if (entry.uti == uti && isSchemeInstalled(entry.scheme))
            out.push_back({std::string(entry.name), std::string(entry.scheme)});
    return out;
}

void InstalledApps::setInstalledSchemesForTesting(std::optional<std::vector<std::string>> schemes) {
    auto& s = installed_apps_detail::state();
    std::lock_guard lock(s.mu);
    s.schemes = std::move(schemes);
}

// Starts from the list in effect, so the first call turns the configured schemes into an override:
// with "fb" and "line" configured, removing "fb" stores just "line". Configuration changes then
// stay unseen until a reset.
void InstalledApps::setInstalled(std::string_view scheme, bool installed) {
    auto current = installedSchemes();
    // Erasing first keeps a scheme from being listed twice when it is installed again.
    std::erase(current, std::string(scheme));
    if (installed) current.emplace_back(scheme);
    setInstalledSchemesForTesting(std::move(current));
}

void InstalledApps::resetForTesting() { setInstalledSchemesForTesting(std::nullopt); }
RH_TESTING_RESET(Platform, [] { InstalledApps::resetForTesting(); });

}  // namespace rh

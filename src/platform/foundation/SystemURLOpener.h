// SystemURLOpener: the device's URL opener as the app shell installs it (Application::setUrlOpener).
// Web addresses (http, https) always open, in the browser; any other scheme opens when an installed
// app takes it (InstalledApps). Each URL that opens is appended as one line to "opened-urls.log" of
// the logs folder, where a person or a test sees what the app handed to other apps. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rh {

class SystemURLOpener {
public:
    static constexpr const char* kLogFileName = "opened-urls.log";

    static bool canOpenURL(std::string_view url);
    // Opens (logs) the URL when canOpenURL; false otherwise.
    static bool openURL(std::string_view url);
    // Installs both on Application::shared().
    static void install();

    // The lower-case scheme of a URL ("" when it has none).
    static std::string schemeOf(std::string_view url);
    // The lines of "opened-urls.log" of the current home, oldest first.
    static std::vector<std::string> openedURLs();
};

}  // namespace rh

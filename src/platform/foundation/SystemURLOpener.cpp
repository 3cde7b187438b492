/*
 * Decides by scheme whether a URL can be opened, and records the accepted ones in a log file.
 * install() routes the application's opener through these functions. One mutex covers appending
 * and reading, so within the process a reader does not meet a half-written line.
 */
#include "platform/foundation/SystemURLOpener.h"

#include <cctype>
#include <fstream>
#include <mutex>

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InstalledApps.h"

namespace rh {

namespace system_url_opener_detail {
std::mutex& fileMutex() {
    static std::mutex mu;
    return mu;
}
// Worked out on each call, so the log follows the logs folder when that changes.
std::string logPath() { return FileManager::joinPath(AppFolders::logsPath(), SystemURLOpener::kLogFileName); }
}  // namespace system_url_opener_detail

std::string SystemURLOpener::schemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(char(std::tolower(c)));
    }
    return scheme;
}

bool SystemURLOpener::canOpenURL(std::string_view url) {
    // A line break would forge a second line in the log and means nothing in a URL.
    if (url.find_first_of("\r\n") != std::string_view::npos) return false;
    const std::string scheme = schemeOf(url);
    if (scheme == "http" || scheme == "https") return true;
    return InstalledApps::isSchemeInstalled(scheme);
}

bool SystemURLOpener::openURL(std::string_view url) {
    if (!canOpenURL(url)) return false;
    std::lock_guard lock(system_url_opener_detail::fileMutex());
    std::ofstream out(system_url_opener_detail::logPath(), std::ios::app | std::ios::binary);
    out << url << '\n';
    return true;
}

void SystemURLOpener::install() {
    Application::shared().setUrlOpener([](const std::string& url) { return openURL(url); },
                                       [](const std::string& url) { return canOpenURL(url); });
}

// A log that does not exist yet gives an empty list, as the first read fails.
std::vector<std::string> SystemURLOpener::openedURLs() {
    std::lock_guard lock(system_url_opener_detail::fileMutex());
    std::vector<std::string> lines;
    std::ifstream in(system_url_opener_detail::logPath(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace rh

#include "store/MediaPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "common/CachePaths.h"
#include "common/CommonSeams.h"
#include "platform/base/Strings.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/FileManager.h"

namespace rh {

std::string MediaPaths::webBaseURL() {
    std::string url = AppConfiguration::shared().webBaseURL();
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool MediaPaths::isHttpURL(std::string_view value) {
    return startsWith(value, "http:") || startsWith(value, "https:");
}

std::optional<std::string> MediaPaths::fileInFolderOrURL(const std::optional<std::string>& stored,
                                                         const std::string& folder) {
    if (!stored || stored->empty()) return std::nullopt;
    if (isHttpURL(*stored)) return *stored;
    return fileInFolder(folder, relativePath(*stored));
}

std::optional<std::string> MediaPaths::fullURL(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return std::nullopt;
    if (isHttpURL(*stored)) return *stored;
    return CommonSeams::serverURL() + "/" + *stored;
}

std::optional<std::string> MediaPaths::fileName(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return std::nullopt;
    return relativePath(*stored);
}

bool MediaPaths::hasMediaExtension(std::string_view path) {
    static constexpr std::array<std::string_view, 16> kExtensions = {
        "mp4", "mov", "m4v", "3gp", "jpg", "jpeg", "png", "webp", "gif", "heic", "m4a", "aac", "mp3", "wav", "caf", "aiff"};
    const std::string extension = toLower(FileManager::pathExtension(path));
    for (auto e : kExtensions) {
        if (extension == e) return true;
    }
    return false;
}

bool MediaPaths::deleteMediaFile(const std::optional<std::string>& path) {
    if (!path || path->empty() || isHttpURL(*path) || !hasMediaExtension(*path)) return false;
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path->c_str()) == 0;
}

bool MediaPaths::deleteCachedFile(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path->c_str()) == 0;
}

}  // namespace rh

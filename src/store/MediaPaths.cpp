/*
 * Resolves stored media values to local paths or web addresses and deletes media files. Unset and
 * empty values give nullopt, and web addresses pass through the two resolving functions unchanged.
 * Both deletions end in one helper that checks the folder and the kind of file before it unlinks
 * anything, and they answer true only when a file was removed.
 */
#include "store/MediaPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "common/CachePaths.h"
#include "common/CommonSeams.h"
#include "platform/base/Strings.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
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
    // The value is reduced before it is joined, so folders named in it do not carry over into the
    // result.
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

namespace {

// The stores' database files and their journals, which share the private data folder with the
// klippets' files: no stored value may name one of them.
bool isStoreFile(std::string_view name) {
    // At most one journal ending is cut before the test: "main.sqlite-wal" becomes "main.sqlite"
    // and counts as a store file.
    for (std::string_view journal : {"-wal", "-shm", "-journal"}) {
        if (endsWith(name, journal)) {
            name.remove_suffix(journal.size());
            break;
        }
    }
    return endsWith(name, ".sqlite") || endsWith(name, ".kvs");
}

// Removes `path` when it is a regular file (not a link, not a folder) directly inside one of
// `folders`.
bool removeRegularFileIn(const std::optional<std::string>& path, std::initializer_list<std::string> folders) {
    if (!path || path->empty() || MediaPaths::isHttpURL(*path)) return false;
    const std::string folder = FileManager::deletingLastPathComponent(*path);
    // The parent folder must equal a listed folder exactly, so a file in a subfolder is refused.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) return false;
    struct stat st {};
    // lstat looks at the entry itself and does not follow a link, so a link fails the regular-file
    // test even when it points to a regular file.
    if (lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path->c_str()) == 0;
}

}  // namespace

bool MediaPaths::deleteMediaFile(const std::optional<std::string>& path) {
    // The name is checked before the folder, so a store file is refused wherever it lies. An unset
    // path goes on to the helper, which answers false.
    if (path && isStoreFile(FileManager::lastPathComponent(*path))) return false;
    return removeRegularFileIn(path, {AppFolders::privateDataPath(), AppFolders::cachePath()});
}

bool MediaPaths::deleteCachedFile(const std::optional<std::string>& path) {
    // Only the cache folder is accepted here; a path in the private data folder gives false.
    return removeRegularFileIn(path, {AppFolders::cachePath()});
}

}  // namespace rh

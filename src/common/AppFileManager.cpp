/*
 * Resolves the app's fixed paths and empties or measures folders. Cleaning has two stages:
 * collect() first lists the tree, then cleanDirectory deletes the files and after them the
 * folders, so no directory is changed by the cleaner while it is still reading it. Measuring is a
 * separate, shallow read that adds the image cache's size from CommonSeams.
 */
#include "common/AppFileManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/CommonSeams.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"

namespace rh {
namespace {

bool isHidden(const char* name) { return name[0] == '.'; }

// "[Error] <error> (<entry's URL>)"; the enumeration goes on.
void logEnumerationError(int err, const std::string& path) {
    RH_LOG(Error) << "[Error] " << std::strerror(err) << " (" << Url::fromFilePath(path).toString() << ")";
}

// Depth-first walk that never follows symbolic links and skips hidden entries (and so whatever is
// inside a hidden folder). Collects files and folders in enumeration order.
void collect(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        // A subfolder that cannot be opened was already listed by the calling level, so its
        // removal is still attempted.
        logEnumerationError(errno, folder);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        if (isHidden(entry->d_name)) continue;  // also "." and ".."
        std::string path = FileManager::joinPath(folder, entry->d_name);
        struct stat st {};
        // lstat describes a link itself, not its target. A link to a folder therefore fails
        // S_ISDIR below and is listed as a file, to be unlinked.
        if (lstat(path.c_str(), &st) != 0) {
            logEnumerationError(errno, path);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder is listed before its contents: for a/b the order is "a", then "a/b".
            folders.push_back(path);
            // The current directory stays open during the recursion, so a walk holds one open
            // handle per level of depth.
            collect(path, files, folders);
        } else {
            files.push_back(path);
        }
    }
    closedir(dir);
}

}  // namespace

std::string AppFileManager::privateDataPath() { return AppFolders::privateDataPath(); }
std::string AppFileManager::cachePath() { return AppFolders::cachePath(); }
std::string AppFileManager::temporaryPath() { return AppFolders::tempPath(); }

std::string AppFileManager::workplacePath() {
    std::string path = FileManager::joinPath(privateDataPath(), "workplace");
    // The outcome is not reported: the path is returned even when the folder could not be created.
    createDirectoryIfNeeded(path);
    return path;
}

void AppFileManager::cleanWorkspace() { cleanDirectory(workplacePath()); }

std::string AppFileManager::userdataFilePath() { return FileManager::joinPath(privateDataPath(), "userdata.dat"); }

void AppFileManager::removeUserdata() { (void)FileManager::removeItem(userdataFilePath()); }

std::string AppFileManager::advTemplatesPath() { return FileManager::joinPath(privateDataPath(), "adv_templates"); }

void AppFileManager::createDirectoryIfNeeded(const std::string& path) {
    if (path.empty() || FileManager::fileExists(path)) return;
    (void)FileManager::createDirectory(path);
}

void AppFileManager::cleanDirectory(const std::string& path) {
    if (path.empty()) return;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    collect(path, files, folders);
    // Results are ignored, so one file that cannot be deleted does not stop the rest.
    for (const auto& file : files) ::unlink(file.c_str());
    // Parents come first, so a later entry may already be gone with its parent; that failure is
    // dropped too.
    for (const auto& folder : folders) (void)FileManager::removeItem(folder);
}

void AppFileManager::cleanCache() { cleanDirectory(cachePath()); }

uint64_t AppFileManager::folderSize(const std::string& path) {
    uint64_t total = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (isHidden(entry->d_name)) continue;
            struct stat st {};
            std::string child = FileManager::joinPath(path, entry->d_name);
            // Links and subfolders fail S_ISREG. Files of 1000 and 500 bytes beside a subfolder
            // holding 9000 count 1500, and an image cache of 200 makes the result 1700.
            if (lstat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
        }
        closedir(dir);
    }
    return total + CommonSeams::imageCacheDiskSize();
}

uint64_t AppFileManager::cacheSizeBytes() { return folderSize(cachePath()); }

float AppFileManager::cacheSizeFloat() { return float(cacheSizeBytes()) * (1.0f / 1048576.0f); }

std::string AppFileManager::cacheSize() {
    char text[64];
    // Rounds to the nearest whole number: 39,000,000 bytes are 37.19 MiB and give "37 MB", while
    // 400,000 bytes give "0 MB".
    std::snprintf(text, sizeof text, "%.0f MB", double(cacheSizeFloat()));
    return text;
}

}  // namespace rh

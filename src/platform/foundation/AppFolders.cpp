#include "platform/foundation/AppFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"

namespace rh {
namespace {

std::mutex& homeMutex() {
    static std::mutex m;
    return m;
}
std::string& homeOverride() {
    static std::string s;
    return s;
}

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string userHome() {
    std::string h = envOrEmpty("HOME");
    if (!h.empty()) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string ensured(std::string path) {
    auto s = FileManager::createDirectory(path);
    if (!s.ok()) RH_LOG(Error) << "app folder unavailable: " << s.error().localizedDescription();
    return path;
}

}  // namespace

std::string AppFolders::home() {
    {
        std::lock_guard lock(homeMutex());
        if (!homeOverride().empty()) return homeOverride();
    }
    std::string h = envOrEmpty("REELHOP_HOME");
    if (!h.empty()) return h;
    std::string xdg = envOrEmpty("XDG_DATA_HOME");
    if (!xdg.empty()) return FileManager::joinPath(xdg, "reelhop");
    return FileManager::joinPath(userHome(), ".local/share/reelhop");
}

std::string AppFolders::privateDataPath() { return ensured(FileManager::joinPath(home(), "data")); }
std::string AppFolders::cachePath() { return ensured(FileManager::joinPath(home(), "cache")); }
std::string AppFolders::tempPath() { return ensured(FileManager::joinPath(home(), "tmp")); }
std::string AppFolders::logsPath() { return ensured(FileManager::joinPath(home(), "logs")); }
std::string AppFolders::documentsPath() { return ensured(FileManager::joinPath(home(), "documents")); }

namespace appfolders_space {

struct SpaceOverride {
    std::mutex mutex;
    std::optional<Result<uint64_t>> freeBytes;
    std::optional<Result<uint64_t>> totalBytes;
};

SpaceOverride& spaceOverride() {
    static SpaceOverride* o = new SpaceOverride;  // lives for the process
    return *o;
}

// statvfs of `path`: the bytes available to the app (free) or the file system's size (total).
Result<uint64_t> querySpace(const std::string& path, bool total) {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) {
        int err = errno;
        Value info = Value::dictionary();
        info.set(std::string(kLocalizedDescriptionKey), "cannot query free space of " + path + ": " + std::strerror(err));
        info.set("path", path);
        info.set("errno", int64_t(err));
        return Error(std::string(kFoundationErrorDomain), int64_t(FoundationErrorCode::IO), std::move(info));
    }
    return uint64_t(total ? st.f_blocks : st.f_bavail) * uint64_t(st.f_frsize);
}

}  // namespace appfolders_space

Result<uint64_t> AppFolders::freeSpace() {
    {
        auto& o = appfolders_space::spaceOverride();
        std::lock_guard lock(o.mutex);
        if (o.freeBytes) return *o.freeBytes;
    }
    return freeSpace(privateDataPath());
}

Result<uint64_t> AppFolders::freeSpace(const std::string& path) { return appfolders_space::querySpace(path, false); }

Result<uint64_t> AppFolders::totalSpace() {
    {
        auto& o = appfolders_space::spaceOverride();
        std::lock_guard lock(o.mutex);
        if (o.totalBytes) return *o.totalBytes;
    }
    return totalSpace(privateDataPath());
}

Result<uint64_t> AppFolders::totalSpace(const std::string& path) { return appfolders_space::querySpace(path, true); }

void AppFolders::setSpaceOverrideForTesting(std::optional<Result<uint64_t>> freeBytes,
                                            std::optional<Result<uint64_t>> totalBytes) {
    auto& o = appfolders_space::spaceOverride();
    std::lock_guard lock(o.mutex);
    o.freeBytes = std::move(freeBytes);
    o.totalBytes = std::move(totalBytes);
}

std::string AppFolders::logFilePath() { return FileManager::joinPath(logsPath(), "reelhop.log"); }

Status AppFolders::startFileLogging() {
    std::string path = logFilePath();
    if (!Log::setLogFile(path))
        return foundationError(FoundationErrorCode::IO, "cannot open log file " + path);
    return okStatus();
}

void AppFolders::setHomeForTesting(const std::string& path) {
    std::lock_guard lock(homeMutex());
    homeOverride() = path;
}

}  // namespace rh

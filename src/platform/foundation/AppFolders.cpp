/*
 * Derives the app's folders from one home and caches them, checks whether a path lies inside the
 * app's own files, and measures disk space. Every folder getter goes through folderPath(), whose
 * first call also creates folders, so asking for a path can touch the disk. The cached paths and
 * the test answers for disk space are separate process-wide states, each behind its own lock.
 */
#include "platform/foundation/AppFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"

namespace rh {
namespace {

// The folders, worked out once per process (setHomeForTesting works them out again).
struct FolderPaths {
    std::string home, data, cache, temp, logs, documents;
};

struct FolderState {
    std::mutex mu;
    std::string homeOverride;
    std::optional<FolderPaths> paths;
};

FolderState& folderState() {
    static FolderState s;
    return s;
}

// An unset variable and an empty one look the same to the callers, so both fall through to the
// next choice.
std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The password database is asked only when HOME gives nothing, and /tmp is the last resort, so the
// answer is never an empty path unless the database itself holds one.
std::string userHome() {
    std::string h = envOrEmpty("HOME");
    if (!h.empty()) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// REELHOP_HOME is used exactly as given, while the other choices get a suffix: with only
// XDG_DATA_HOME=/x set, the home is /x/reelhop.
std::string homeFromEnvironment() {
    std::string h = envOrEmpty("REELHOP_HOME");
    if (!h.empty()) return h;
    std::string xdg = envOrEmpty("XDG_DATA_HOME");
    if (!xdg.empty()) return FileManager::joinPath(xdg, "reelhop");
    return FileManager::joinPath(userHome(), ".local/share/reelhop");
}

// One folder path, working all of them out on the first call. The private data, cache, logs and
// documents folders are created then, when nothing exists there; the temporary folder never is
// (the process start provides it, as a phone's system does). Failures are logged after the lock is
// released: a log line reaches sinks that ask for the logs folder themselves.
std::string folderPath(std::string FolderPaths::*which) {
    auto& s = folderState();
    std::vector<std::string> failures;
    std::string answer;
    {
        std::lock_guard lock(s.mu);
        // Empty on the first call and after setHomeForTesting(). All the paths are filled in
        // together, so they always share one home.
        if (!s.paths) {
            FolderPaths p;
            p.home = s.homeOverride.empty() ? homeFromEnvironment() : s.homeOverride;
            p.data = FileManager::joinPath(p.home, "data");
            p.cache = FileManager::joinPath(p.home, "cache");
            p.temp = FileManager::joinPath(p.home, "tmp");
            p.logs = FileManager::joinPath(p.home, "logs");
            p.documents = FileManager::joinPath(p.home, "documents");
            // A folder that cannot be made does not stop the others, and its path is still cached
            // and answered. Creation is not tried again on later calls, since the paths are then
            // set.
            for (const std::string* folder : {&p.data, &p.cache, &p.logs, &p.documents}) {
                if (auto made = FileManager::createDirectory(*folder); !made.ok())
                    failures.push_back(made.error().localizedDescription());
            }
            s.paths = std::move(p);
        }
        // Copied while the lock is held, because setHomeForTesting() may discard the cached paths
        // at any moment after it.
        answer = (*s.paths).*which;
    }
    for (const auto& failure : failures) RH_LOG(Error) << "app folder unavailable: " << failure;
    return answer;
}

}  // namespace

std::string AppFolders::home() { return folderPath(&FolderPaths::home); }

std::optional<std::string> AppFolders::readableAppFile(const std::string& path) {
    std::error_code ec;
    // Resolving links and ".." before the comparison keeps a link inside the home from reaching a
    // file outside it. It fails for a path that does not exist, which gives nullopt.
    const auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, with the root resolved too, since the home may itself lie
    // behind a link. For the root /h, /h/data/a becomes "data/a" and passes, while /h2/a becomes
    // "../h2/a" and is refused, though a plain text prefix test would accept it.
    auto inside = [&resolved](const std::string& root) {
        std::error_code e;
        const auto base = std::filesystem::canonical(root, e);
        if (e || root.empty()) return false;
        const auto relative = resolved.lexically_relative(base);
        return !relative.empty() && *relative.begin() != "..";
    };
    // Answers the resolved path, so the caller opens what was checked and not the link it passed
    // in.
    if (inside(home()) || inside(Bundle::main().resourcePath())) return resolved.string();
    return std::nullopt;
}
std::string AppFolders::privateDataPath() { return folderPath(&FolderPaths::data); }
std::string AppFolders::cachePath() { return folderPath(&FolderPaths::cache); }
std::string AppFolders::tempPath() { return folderPath(&FolderPaths::temp); }
std::string AppFolders::logsPath() { return folderPath(&FolderPaths::logs); }
std::string AppFolders::documentsPath() { return folderPath(&FolderPaths::documents); }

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
        // Saved at once, because building the error below may change errno.
        int err = errno;
        Value info = Value::dictionary();
        info.set(std::string(kLocalizedDescriptionKey), "cannot query free space of " + path + ": " + std::strerror(err));
        info.set("path", path);
        info.set("errno", int64_t(err));
        return Error(std::string(kFoundationErrorDomain), int64_t(FoundationErrorCode::IO), std::move(info));
    }
    // Block counts are in units of f_frsize, not f_bsize. Both factors are widened first:
    // 2,000,000 blocks of 4096 bytes make 8,192,000,000, more than 32 bits hold.
    return uint64_t(total ? st.f_blocks : st.f_bavail) * uint64_t(st.f_frsize);
}

}  // namespace appfolders_space

// The override's lock ends with the inner block, before the folder lookup and the file system
// query, so neither runs under it.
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

// Each call replaces both answers, so leaving out the second argument also returns totalSpace() to
// the real query.
void AppFolders::setSpaceOverrideForTesting(std::optional<Result<uint64_t>> freeBytes,
                                            std::optional<Result<uint64_t>> totalBytes) {
    auto& o = appfolders_space::spaceOverride();
    std::lock_guard lock(o.mutex);
    o.freeBytes = std::move(freeBytes);
    o.totalBytes = std::move(totalBytes);
}

std::string AppFolders::logFilePath() { return FileManager::joinPath(logsPath(), "reelhop.log"); }

Status AppFolders::startFileLogging() {
    // Asking for the path first also attempts to create the logs folder, which has to exist before
    // the file can be opened in it.
    std::string path = logFilePath();
    if (!Log::setLogFile(path))
        return foundationError(FoundationErrorCode::IO, "cannot open log file " + path);
    return okStatus();
}

// Nothing is created or removed here. Paths handed out earlier are copies and keep naming the old
// home.
void AppFolders::setHomeForTesting(const std::string& path) {
    auto& s = folderState();
    std::lock_guard lock(s.mu);
    s.homeOverride = path;
    s.paths.reset();
}

}  // namespace rh

// AppFolders: where the app keeps its files.
//
// The home is $REELHOP_HOME, else $XDG_DATA_HOME/reelhop, else ~/.local/share/reelhop. Under it:
//   data/   the private data folder (stores, settings, keychain, archives, recordings)
//   cache/  the cache folder (downloads; the disk policy may empty it)
//   tmp/    the temporary folder
//   logs/   the log files, which no cache cleaning touches (the crash reporter reads them)
// The paths are worked out once per process, under a lock, on the first request, and answered as
// copies afterwards. The private data, cache, logs and documents folders are created then when
// nothing exists there; the temporary folder is never created here: the process start provides it
// (AppStartup), as a phone's system provides an app's temporary folder. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace rh {

class AppFolders {
public:
    static std::string home();
    // `path` resolved (links followed) when it names an existing file inside the app's home or the
    // main bundle's resources; nullopt for anything else. What a local picture's reader may open,
    // whoever named the path.
    static std::optional<std::string> readableAppFile(const std::string& path);
    static std::string privateDataPath();
    static std::string cachePath();
    static std::string tempPath();
    static std::string logsPath();
    // The user-visible documents folder (<home>/documents).
    static std::string documentsPath();

    // Bytes available to the app on the file system of the private data folder. A failed query is
    // an error; the callers decide what that means.
    static Result<uint64_t> freeSpace();
    static Result<uint64_t> freeSpace(const std::string& path);
    // Total bytes of the file system of the private data folder (or of `path`).
    static Result<uint64_t> totalSpace();
    static Result<uint64_t> totalSpace(const std::string& path);
    // Tests: answers that freeSpace() and totalSpace() give instead of asking the file system (an
    // error stands for a failed query); nullopt returns to the real query. The path forms always
    // ask the file system.
    static void setSpaceOverrideForTesting(std::optional<Result<uint64_t>> freeBytes,
                                           std::optional<Result<uint64_t>> totalBytes = std::nullopt);

    // <logs>/reelhop.log
    static std::string logFilePath();
    // Starts appending every log line to logFilePath() (Log::setLogFile).
    static Status startFileLogging();

    // Overrides the home for this process ("" returns to the environment's) and works the folders
    // out again on the next request. Tests only.
    static void setHomeForTesting(const std::string& path);
};

}  // namespace rh

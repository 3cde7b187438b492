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
#include <string>

#include "platform/base/Result.h"

namespace rh {

class AppFolders {
public:
    static std::string home();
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

    // <logs>/reelhop.log
    static std::string logFilePath();
    // Starts appending every log line to logFilePath() (Log::setLogFile).
    static Status startFileLogging();

    // Overrides the home for this process ("" returns to the environment's) and works the folders
    // out again on the next request. Tests only.
    static void setHomeForTesting(const std::string& path);
};

}  // namespace rh

// AppFileManager: the app's fixed files and folders and the clean-up and size operations on folders
// (the app's file-manager category).
//
//   private data folder / "workplace"     clip files of the recording under way
//   private data folder / "userdata.dat"  the archived session of the signed-in user
//   private data folder / "adv_templates" the unpacked feed-advert templates
//   cache folder                          downloaded media under their cache names (CachePaths.h)
//
// File-system failures are swallowed as the callers expect (a folder that cannot be created or an
// item that cannot be deleted stays as it is); enumeration errors are logged. Stateless; safe from
// any thread, synchronous on the calling thread. A folder cleaned while another thread writes into
// it loses whatever the enumeration saw.
#pragma once

#include <cstdint>
#include <string>

namespace rh {

class AppFileManager {
public:
    static std::string privateDataPath();
    static std::string cachePath();
    static std::string temporaryPath();

    // private data folder / "workplace", created on every call.
    static std::string workplacePath();
    // Empties the workplace folder.
    static void cleanWorkspace();
    static std::string userdataFilePath();
    // Deletes the archived session; a failure is ignored.
    static void removeUserdata();
    // private data folder / "adv_templates".
    static std::string advTemplatesPath();

    // Creates the folder and its parents when nothing exists at the path; errors ignored.
    static void createDirectoryIfNeeded(const std::string& path);
    // Deletes everything under the folder except hidden entries (names starting with ".") and what
    // is inside hidden folders; the folder itself stays. Symbolic links are removed, never followed.
    static void cleanDirectory(const std::string& path);
    static void cleanCache();

    // Bytes of the folder's direct, non-hidden regular files (sub-folders count 0), plus the image
    // cache's disk size, whatever folder is given.
    static uint64_t folderSize(const std::string& path);
    static uint64_t cacheSizeBytes();
    // cacheSizeBytes in MiB, single precision.
    static float cacheSizeFloat();
    // "%.0f MB" of cacheSizeFloat ("37 MB").
    static std::string cacheSize();
};

}  // namespace rh

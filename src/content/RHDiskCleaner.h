// RHDiskCleaner: the launch-time disk policy. The app shell asks, before it builds any screen,
// whether the caches must be emptied (little free space, or a cache grown too large) and whether
// the device has too little space for the app to run at all (then it shows "No Enough Space" and
// sets up nothing else).
//
// Free space is that of the file system holding the private data folder (AppFolders::freeSpace);
// a failed query reads as 0 free bytes, so both tests answer YES. A YES of either test is recorded
// in the crash reporter's usage-event log ("needStartUpClean", "needCloseAppClean").
//
// One shared instance; stateless; safe from any thread, synchronous on the calling thread.
#pragma once

#include <cstdint>

namespace rh {

class RHDiskCleaner {
public:
    static constexpr uint64_t kMinDiskSizeForClean = 471859200;  // 450 MiB
    static constexpr uint64_t kMinDiskSizeForApp = 419430400;    // 400 MiB
    static constexpr uint64_t kMaxCacheSize = 1572864000;        // 1500 MiB

    static RHDiskCleaner& sharedInstance();

    uint64_t minDiskSizeForClean() const { return kMinDiskSizeForClean; }
    uint64_t minDiskSizeForApp() const { return kMinDiskSizeForApp; }
    uint64_t maxCacheSize() const { return kMaxCacheSize; }

    // Free bytes (0 when the query fails); logs the total and free sizes in MiB.
    uint64_t freeDiskspace() const;
    // Free space below 450 MiB, or else a cache over 1500 MiB (measured only when space is enough).
    bool needStartUpClean() const;
    // Free space below 400 MiB.
    bool needCloseAppClean() const;
    // Empties the image caches (through CommonSeams) and then the cache folder.
    void clean() const;

private:
    RHDiskCleaner() = default;
};

}  // namespace rh

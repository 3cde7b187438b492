/*
 * Compares free space and cache size with fixed limits and empties the caches on request; each
 * check queries the file system afresh and nothing is remembered between calls.
 */
#include "content/RHDiskCleaner.h"

#include "common/AppFileManager.h"
#include "common/CommonSeams.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/kits/CrashReporter.h"

namespace rh {

RHDiskCleaner& RHDiskCleaner::sharedInstance() {
    static RHDiskCleaner* instance = new RHDiskCleaner;  // stateless; lives for the process
    return *instance;
}

uint64_t RHDiskCleaner::freeDiskspace() const {
    auto free = AppFolders::freeSpace();
    if (!free.ok()) {
        RH_LOG(Info) << "Error Obtaining System Memory Info: Domain = " << free.error().domain()
                     << ", Code = " << free.error().code();
        return 0;
    }
    auto total = AppFolders::totalSpace();
    // A failed total-size query only puts 0 in the log; the free figure is still returned.
    RH_LOG(Info) << "Memory Capacity of " << (total.ok() ? *total / 1024 / 1024 : 0) << " MiB with "
                 << (*free / 1024 / 1024) << " MiB Free memory available.";
    return *free;
}

bool RHDiskCleaner::needStartUpClean() const {
    // At 420 MiB free this answers true while needCloseAppClean answers false; exactly 450 MiB
    // free or exactly 1500 MiB of cache is no reason to clean.
    bool need = freeDiskspace() < kMinDiskSizeForClean || AppFileManager::cacheSizeBytes() > kMaxCacheSize;
    if (need) CrashReporter::shared().logCustomEvent("needStartUpClean");
    return need;
}

bool RHDiskCleaner::needCloseAppClean() const {
    bool need = freeDiskspace() < kMinDiskSizeForApp;
    if (need) CrashReporter::shared().logCustomEvent("needCloseAppClean");
    return need;
}

void RHDiskCleaner::clean() const {
    CommonSeams::clearImageCaches();
    AppFileManager::cleanCache();
}

}  // namespace rh

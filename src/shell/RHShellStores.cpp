/*
 * Runs the store-opening step at most once per process unless reset, guarded by a function-local
 * static flag that its three methods share.
 */
#include "shell/RHShellStores.h"

#include "api/RHUploadManager.h"
#include "content/RHKlippetReadHelper.h"
#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace shell_stores_detail {
bool& storesOpenedFlag() {
    static bool opened = false;
    return opened;
}
}  // namespace shell_stores_detail

bool RHShellStores::openOnce() {
    bool& opened = shell_stores_detail::storesOpenedFlag();
    if (opened) return false;
    // Set before the work starts, so a nested call during setUp returns false instead of running
    // the step again.
    opened = true;
    RHCoreDataManager::setUp();
    RHKlippetReadHelper::sendKlippetReadData();
    RHUploadManager::startQueueFlushing();
    RH_LOG(Info) << "launch step: stores opened";
    return true;
}

bool RHShellStores::opened() { return shell_stores_detail::storesOpenedFlag(); }

// Clears only the flag, so the next openOnce runs the whole step again.
void RHShellStores::resetForTesting() { shell_stores_detail::storesOpenedFlag() = false; }
RH_TESTING_RESET(Screens, [] { RHShellStores::resetForTesting(); });

}  // namespace rh

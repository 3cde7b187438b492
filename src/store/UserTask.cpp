/*
 * Tells whether a task is locked from the number of its rows in the remote context: none means
 * locked, one or more unlocked.
 */
#include "store/UserTask.h"

#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"

namespace rh {

bool UserTask::isUserTaskLocked(int32_t taskNumber) {
    FetchRequest request(kEntityName, Predicate::equal("taskID", taskNumber));
    auto count = AppContext::remoteContext()->countForFetchRequest(request);
    if (!count.ok()) {
        RH_LOG(Error) << "completed tasks: " << count.error().debugDescription();
        return true;
    }
    return *count == 0;
}

}  // namespace rh

/*
 * Forwards each task action to a request builder and sends it on the shared client, handing the
 * caller's blocks over unchanged.
 */
#include "api/UserTaskActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"

namespace rh {

void UserTaskActions::getUserTasksSuccess(RHRequest::SuccessBlock success, RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { getUserCompletedTasks(r); }, std::move(success),
                  std::move(failure));
}

void UserTaskActions::completeTask(int32_t taskId, RHRequest::SuccessBlock success, RHRequest::FailureBlock failure) {
    // Qualified with rh:: because the member of the same name hides the request builder.
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::completeTask(r, taskId); }, std::move(success),
                  std::move(failure));
}

}  // namespace rh

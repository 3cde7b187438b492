// UserTaskActions: the actions on a `UserTask` that send requests (the completed tasks of the
// signed-in user). Each sends one request on `RHClient::sharedClient()` (the reports on
// `socialClient`, the same client); blocks run on the main thread, at most once. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class UserTaskActions {
public:
    // The completed tasks, mapped into the server-data store (which unlocks them).
    static void getUserTasksSuccess(RHRequest::SuccessBlock success, RHRequest::FailureBlock failure);
    static void completeTask(int32_t taskId, RHRequest::SuccessBlock success, RHRequest::FailureBlock failure);
};

}  // namespace rh

// UserTask: a task the signed-in user has completed (server-data store); completing tasks unlocks
// options of the capture screen. Belongs to its context's thread.
#pragma once

#include "store/_UserTask.h"

namespace rh {

class UserTask : public _UserTask {
public:
    // True when the server-data store holds no completed-task row with this number (counted in the
    // calling thread's server-data context). A failed count answers true: the option stays locked.
    static bool isUserTaskLocked(int32_t taskNumber);
};

}  // namespace rh

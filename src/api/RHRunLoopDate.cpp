/*
 * Reads the main loop's clock; at virtual second 5 it gives 1700000005.
 */
#include "api/RHRunLoopDate.h"

#include "platform/dispatch/RunLoop.h"

namespace rh {

Date RHRunLoopDate::now() {
    RunLoop& loop = RunLoop::main();
    if (loop.isVirtual()) return Date::fromSeconds(kVirtualOrigin + loop.now());
    return Date::now();
}

}  // namespace rh

// RHRunLoopDate: "now" as a date, read from the main run loop's clock: the system date while the
// loop runs on the real clock; on a virtual clock (tests) a fixed origin, kVirtualOrigin, plus the
// virtual seconds, so that every date a timed rule stamps is known in advance.
// Any thread.
#pragma once

#include "platform/base/Date.h"

namespace rh {

struct RHRunLoopDate {
    static constexpr double kVirtualOrigin = 1700000000.0;  // 2023-11-14 22:13:20 UTC
    static Date now();
};

}  // namespace rh

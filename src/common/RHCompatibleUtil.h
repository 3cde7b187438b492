// RHCompatibleUtil: the system-version gate in front of duets and effects that need version 8.
// Safe from any thread (the alert goes through the alert sink).
#pragma once

namespace rh {

class RHCompatibleUtil {
public:
    // True when the system version, read as a decimal number, is 8 or more; otherwise shows the
    // "Not Compatible" alert and answers false.
    static bool CompatibleWithiOS7Check();
};

}  // namespace rh

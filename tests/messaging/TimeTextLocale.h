// The time texts' tests read dates as a person in the United States does, in UTC, on system 9.0.
#pragma once

#include <cstdlib>
#include <ctime>

#include "platform/foundation/Device.h"
#include "platform/foundation/LocalizedDateFormatter.h"

namespace rh::test {

inline void useUsEnglishInUtc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Device::setPreferredLanguages({"en-US"});
    Device::setRegionCode("US");
    Device::setSystemVersion("9.0");
    LocalizedDateFormatter::resetForTesting();
}

inline void resetTimeTextLocale() {
    Device::resetForTesting();
    LocalizedDateFormatter::resetForTesting();
}

}  // namespace rh::test

/*
 * Reads the steady clock as fractional seconds, unaffected by wall-clock changes.
 */
#include "platform/dispatch/Clock.h"

#include <chrono>

namespace rh {

double RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace rh

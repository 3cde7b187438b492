/*
 * Joins a timer's block to its proxy, whose false result means the target is gone.
 */
#include "common/RHWeakTimer.h"

namespace rh {

void RHWeakTimerTarget::timerDidFire(Timer& timer) {
    if (!call_(timer)) timer.invalidate();
}

Timer::Fire TimerWeakTarget::fireThrough(std::shared_ptr<RHWeakTimerTarget> proxy) {
    return [proxy = std::move(proxy)](Timer& timer) { proxy->timerDidFire(timer); };
}

}  // namespace rh

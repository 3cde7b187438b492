// Timers that hold their target weakly.
//
// A screen that owns a repeating timer must not be kept alive by it. The timer's block holds an
// RHWeakTimerTarget proxy, and the proxy holds the real target through a weak_ptr: on each firing,
// while the target lives, the proxy calls the selector on it with the timer; once the target is
// gone the proxy invalidates the timer instead, so it stops at its next firing without calling
// anything. The proxy lives as long as its timer. Invalidating the timer stops it as usual.
//
//     timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval(0.7, weak_from_this(),
//                                                              &Spinner::turn, true);
//
// The timers are dispatch's Timer: scheduled on the calling thread's run loop (the main loop when
// the thread has none), or on a given loop; in the default or the common modes.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/dispatch/RunLoop.h"

namespace rh {

class RHWeakTimerTarget {
public:
    template <class T>
    RHWeakTimerTarget(std::weak_ptr<T> target, std::function<void(T&, Timer&)> selector)
        : call_([target = std::move(target), selector = std::move(selector)](Timer& timer) {
              std::shared_ptr<T> strong = target.lock();
              if (!strong) return false;
              selector(*strong, timer);
              return true;
          }) {}

    // Calls the selector while the target lives; invalidates the timer once it is gone.
    void timerDidFire(Timer& timer);

private:
    std::function<bool(Timer&)> call_;
};

class TimerWeakTarget {
public:
    // Always true: the weak proxy is always used.
    static constexpr bool shouldUseWeakTarget() { return true; }

    template <class T>
    static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(
        double interval, std::weak_ptr<T> target, std::function<void(T&, Timer&)> selector,
        bool repeats, TimerModes modes = TimerModes::Default) {
        return Timer::scheduled(interval, repeats, fireThrough(makeProxy(std::move(target), std::move(selector))),
                                modes);
    }
    template <class T>
    static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(double interval, std::weak_ptr<T> target,
                                                                 void (T::*selector)(Timer&), bool repeats,
                                                                 TimerModes modes = TimerModes::Default) {
        return scheduledTimerWithTimeInterval<T>(interval, std::move(target), memberSelector(selector), repeats,
                                                 modes);
    }

    // The same timer on a given run loop (the caller's choice of loop instead of the current one).
    template <class T>
    static std::shared_ptr<Timer> scheduledTimerOnLoop(RunLoop& loop, double interval, std::weak_ptr<T> target,
                                                       std::function<void(T&, Timer&)> selector, bool repeats,
                                                       TimerModes modes = TimerModes::Default) {
        return Timer::scheduled(loop, interval, repeats,
                                fireThrough(makeProxy(std::move(target), std::move(selector))), modes);
    }
    template <class T>
    static std::shared_ptr<Timer> scheduledTimerOnLoop(RunLoop& loop, double interval, std::weak_ptr<T> target,
                                                       void (T::*selector)(Timer&), bool repeats,
                                                       TimerModes modes = TimerModes::Default) {
        return scheduledTimerOnLoop<T>(loop, interval, std::move(target), memberSelector(selector), repeats, modes);
    }

private:
    template <class T>
    static std::shared_ptr<RHWeakTimerTarget> makeProxy(std::weak_ptr<T> target,
                                                        std::function<void(T&, Timer&)> selector) {
        return std::make_shared<RHWeakTimerTarget>(std::move(target), std::move(selector));
    }
    template <class T>
    static std::function<void(T&, Timer&)> memberSelector(void (T::*selector)(Timer&)) {
        return [selector](T& target, Timer& timer) { (target.*selector)(timer); };
    }
    static Timer::Fire fireThrough(std::shared_ptr<RHWeakTimerTarget> proxy);
};

}  // namespace rh

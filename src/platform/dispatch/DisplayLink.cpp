/*
 * Calls back once per refresh using two timers in turn: a one-shot that waits for the next 1/60 s
 * boundary of the loop's clock, then a repeating one that keeps that phase. Pausing drops the
 * timer, and resuming starts again from the one-shot. The callback runs with the mutex released,
 * so it may pause or invalidate its own link.
 */
#include "platform/dispatch/DisplayLink.h"

#include <cmath>

namespace rh {

std::shared_ptr<DisplayLink> DisplayLink::make(Callback callback, RunLoop* loop) {
    // The shared_ptr must own the link before schedule() runs, since weak_from_this() would
    // otherwise be empty and the timers would do nothing.
    std::shared_ptr<DisplayLink> link(new DisplayLink());
    link->loop_ = loop ? loop : &RunLoop::main();
    link->callback_ = std::move(callback);
    link->schedule();
    return link;
}

DisplayLink::~DisplayLink() {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mu_);
        timer = std::move(timer_);
    }
    if (timer) timer->invalidate();
}

void DisplayLink::schedule() {
    // Refreshes fall on whole multiples of the refresh period of the loop's clock, like a screen's
    // vertical sync: links started at different moments refresh together.
    double period = 1.0 / kRefreshRate;
    double now = loop_->now();
    // Picks the boundary strictly ahead: at now = 0.5 the product is 30, so next is 31/60, about
    // 0.5167. The small addend stops a time that rounding left just under a boundary from choosing
    // that boundary again.
    double next = (std::floor(now * kRefreshRate + 1e-9) + 1.0) * period;
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    RunLoop* loop = loop_;
    auto first = Timer::scheduled(
        *loop, next - now, false,
        [weak, loop, period](Timer&) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mu_);
                if (!self->valid_ || self->paused_) return;
            }
            // From the first refresh on, one repeating timer keeps the phase.
            auto repeating = Timer::scheduled(
                *loop, period, true,
                [weak](Timer& t) {
                    auto link = weak.lock();
                    if (!link) {
                        t.invalidate();
                        return;
                    }
                    link->fired(link->loop_->now());
                },
                TimerModes::Common);
            {
                std::lock_guard lock(self->mu_);
                // A pause or invalidate may have come while the lock was free, and it could not
                // stop a timer that was not yet in timer_.
                if (!self->valid_ || self->paused_) {
                    repeating->invalidate();
                    return;
                }
                self->timer_ = repeating;
            }
            self->fired(loop->now());
        },
        TimerModes::Common);
    std::lock_guard lock(mu_);
    timer_ = first;
}

void DisplayLink::fired(double now) {
    Callback callback;
    {
        std::lock_guard lock(mu_);
        if (!valid_ || paused_) return;
        // Snaps a late firing to the nearest refresh: 0.518 s is 31.08 periods, so the timestamp
        // becomes 31/60.
        timestamp_ = std::round(now * kRefreshRate) / kRefreshRate;
        ++frames_;
        callback = callback_;
    }
    if (callback) callback(*this);
}

double DisplayLink::timestamp() const {
    std::lock_guard lock(mu_);
    return timestamp_;
}

bool DisplayLink::isPaused() const {
    std::lock_guard lock(mu_);
    return paused_;
}

void DisplayLink::setPaused(bool paused) {
    std::shared_ptr<Timer> old;
    {
        std::lock_guard lock(mu_);
        if (!valid_ || paused_ == paused) return;
        paused_ = paused;
        old = std::move(timer_);
    }
    if (old) old->invalidate();
    if (!paused) schedule();
}

void DisplayLink::invalidate() {
    std::shared_ptr<Timer> old;
    Callback callback;
    {
        std::lock_guard lock(mu_);
        valid_ = false;
        old = std::move(timer_);
        // Moved to a local so that its captures are destroyed after the lock is released.
        callback = std::move(callback_);
        callback_ = nullptr;
    }
    if (old) old->invalidate();
}

bool DisplayLink::isValid() const {
    std::lock_guard lock(mu_);
    return valid_;
}

uint64_t DisplayLink::frameCount() const {
    std::lock_guard lock(mu_);
    return frames_;
}

}  // namespace rh

// A brief wait on the CPU before a thread parks, for hand-offs whose answer usually comes within
// microseconds (a queue's next task, a transfer's start, a waiter's signal). A parked thread is
// woken by a system call and, on an idle core, comes back from a sleep state tens of microseconds
// later; a thread still looking sees the change at once, and its waker needs no system call.
#pragma once

#include <chrono>
#include <thread>

#include "platform/dispatch/GlobalQueue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace rh {

// How long a thread about to park keeps looking first.
inline constexpr std::chrono::microseconds kHandOffSpin{250};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// A process that may run on one core only does not spin: the thread it waits for cannot run while
// it looks.
inline bool spinningHelps() {
    static const bool helps = usableCoreCount() > 1;
    return helps;
}

// Looks at `ready` until it answers true (returns true) or `budget` has passed (false). Between
// looks it yields the core, so that on a busy machine the thread it waits for (often queued on
// this very core) runs instead of being kept out.
template <class Ready>
bool spinBriefly(Ready&& ready, std::chrono::microseconds budget = kHandOffSpin) {
    if (!spinningHelps() || budget.count() <= 0) return ready();
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::yield();
    }
}

// Spins before parking only while work keeps coming back quickly: a thread whose last idle spell
// outlasted the spin parks at once the next time (it would have burnt the budget for nothing), and
// spins again after a spell short enough for a spin to have caught. Owned by the one thread that
// waits. Where spinning cannot help (one core) it reads no clock either.
class IdleSpinner {
public:
    // Call when the thread runs out of work, before it parks; answers ready() at the end.
    template <class Ready>
    bool spin(Ready&& ready) {
        if (!spinningHelps()) return ready();
        idleSince_ = std::chrono::steady_clock::now();
        if (!quick_) return ready();
        return spinBriefly(ready);
    }
    // Call when work arrived (after spinning or parking).
    void resumed() {
        if (spinningHelps()) quick_ = std::chrono::steady_clock::now() - idleSince_ <= kHandOffSpin;
    }

private:
    std::chrono::steady_clock::time_point idleSince_{};
    bool quick_ = true;
};

}  // namespace rh

// RunLoop: a thread's loop of posted tasks, delayed tasks and timers, scheduled by a Clock.
//
// The main run loop owns the main thread: screens, list sources, API completions and download
// callbacks run there. Worker threads (WorkerThread) run loops of their own.
//
// Modes: a loop runs in Mode::Default, or Mode::Tracking while a scroll is being tracked. Timers
// scheduled for the default mode do not fire while tracking; those scheduled for the common modes
// fire in both. Posted tasks run in every mode.
//
// Tests: RunLoop::resetMainForTesting(true) makes the calling thread the main thread with a fresh
// loop over a virtual clock. advance(90.0) runs what falls due, in time order, without sleeping;
// runUntilIdle() runs everything ready now; runUntil(pred, timeout) keeps the loop turning until a
// predicate holds (for work that comes back from real threads), waiting in real time up to timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"

namespace rh {

enum class RunLoopMode { Default, Tracking };
enum class TimerModes { Default, Common };

class Timer;

class RunLoop : public Executor {
public:
    explicit RunLoop(std::shared_ptr<Clock> clock = std::make_shared<RealClock>());
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The main run loop (created on first use with the real clock, owned by the first thread that
    // runs it or by the thread that reset it for testing).
    static RunLoop& main();
    // The loop of the calling thread: the main loop on the main thread, a worker's loop on a
    // WorkerThread, nullptr elsewhere.
    static RunLoop* current();
    // Replaces the main loop with a fresh one owned by the calling thread. Pending work of the old
    // loop is dropped. For tests and for the app's start.
    static void resetMainForTesting(bool virtualClock);

    // Executor: always queued, safe from any thread. sync() from another thread blocks until the
    // loop has run the task (the loop's thread must be turning: see runUntil).
    void post(Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;
    // post(weak_ptr<T> target, fn(T&)): runs only while the target lives (see Executor).
    using Executor::post;

    // Runs the task once `seconds` have passed on this loop's clock (in every mode).
    void postAfter(double seconds, Task task);

    const Clock& clock() const;
    double now() const;
    bool isVirtual() const;

    RunLoopMode mode() const;
    void setMode(RunLoopMode mode);  // the UI layer switches to Tracking during a drag

    // Runs until stop(); returns when stopped. Blocks in real time between tasks. stop() is safe
    // from any thread; called while the loop is not running, it ends the next run() after its
    // first turn.
    void run();
    void stop();

    // Runs every task that is ready now (posted tasks and due timers), including tasks they post,
    // without moving a virtual clock. Returns the number of tasks and timer firings run.
    size_t runUntilIdle();
    // Virtual clock only: moves time forward by `seconds`, firing what falls due in time order
    // (each at its own time), then runs until idle.
    void advance(double seconds);
    // Turns the loop (running posted tasks, and due timers on a real clock) until pred() holds or
    // `timeoutSeconds` of real time passed. Returns pred()'s last answer.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds = 10.0);

private:
    friend class Timer;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// True on the main run loop's thread.
bool isMainThread();

// A timer on a run loop. The loop keeps a valid timer alive; the timer keeps its block (and so its
// target) until it is invalidated. A one-shot timer invalidates itself after firing. A repeating
// timer is rescheduled from its due time (not from when it fired); firings missed while it could
// not fire (a Default-mode timer during tracking) collapse into one. Safe from any thread; it fires
// on its loop's thread. Destroying a loop invalidates its timers.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Fire = std::function<void(Timer&)>;

    // Schedules on the current thread's loop (the main loop when the thread has none).
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Fire fire,
                                            TimerModes modes = TimerModes::Default);
    static std::shared_ptr<Timer> scheduled(RunLoop& loop, double interval, bool repeats, Fire fire,
                                            TimerModes modes = TimerModes::Default);
    ~Timer();

    void invalidate();       // releases the block at once (after the current firing, if inside it)
    bool isValid() const;
    void fire();             // fires now (a one-shot timer is then invalidated)
    double interval() const;
    double fireTime() const;  // on the loop's clock
    TimerModes modes() const;

private:
    Timer() = default;
    friend class RunLoop;
    friend struct RunLoop::Impl;
    // Set once at creation.
    std::weak_ptr<RunLoop::Impl> loop_;
    double interval_ = 0;
    bool repeats_ = false;
    TimerModes modes_ = TimerModes::Default;
    // Guarded by mu_.
    mutable std::mutex mu_;
    double fireTime_ = 0;
    uint64_t seq_ = 0;  // with fireTime_, the timer's key in its loop's schedule
    bool valid_ = false;
    Fire fire_;
};

}  // namespace rh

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

#include <functional>
#include <memory>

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

    // Runs the task once `seconds` have passed on this loop's clock (in every mode).
    void postAfter(double seconds, Task task);

    // Work for a target that may be destroyed first: the task runs only while the target lives.
    template <class T>
    void post(std::weak_ptr<T> target, UniqueFunction<void(T&)> task) {
        post([target = std::move(target), task = std::move(task)]() mutable {
            if (auto t = target.lock()) task(*t);
        });
    }

    const Clock& clock() const;
    double now() const;
    bool isVirtual() const;

    RunLoopMode mode() const;
    void setMode(RunLoopMode mode);  // the UI layer switches to Tracking during a drag

    // Runs until stop(); returns when stopped. Blocks in real time between tasks.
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
    std::unique_ptr<Impl> impl_;
};

// True on the main run loop's thread.
bool isMainThread();

// A timer on a run loop. The loop keeps a valid timer alive; the timer keeps its block (and so its
// target) until it is invalidated. A one-shot timer invalidates itself after firing.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Fire = std::function<void(Timer&)>;

    // Schedules on the current thread's loop (the main loop when the thread has none).
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Fire fire,
                                            TimerModes modes = TimerModes::Default);
    static std::shared_ptr<Timer> scheduled(RunLoop& loop, double interval, bool repeats, Fire fire,
                                            TimerModes modes = TimerModes::Default);
    ~Timer();

    void invalidate();       // from the loop's thread; releases the block at once
    bool isValid() const;
    void fire();             // fires now (a one-shot timer is then invalidated)
    double interval() const;
    double fireTime() const;  // on the loop's clock
    TimerModes modes() const;

private:
    Timer() = default;
    friend class RunLoop;
    RunLoop* loop_ = nullptr;
    double interval_ = 0;
    double fireTime_ = 0;
    bool repeats_ = false;
    bool valid_ = false;
    TimerModes modes_ = TimerModes::Default;
    Fire fire_;
    uint64_t seq_ = 0;
};

}  // namespace rh

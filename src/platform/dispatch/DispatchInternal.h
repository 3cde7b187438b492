// Internal to the dispatch layer (not for use outside src/platform/dispatch).
//
// SyncWait: the blocking half of Executor::sync(). The task is wrapped so
// that the waiter wakes when the wrapper is destroyed, whether it ran or was dropped (a loop
// destroyed or retired with the task still queued), so a sync() never waits forever for a task
// that will not run.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/Executor.h"

namespace rh {
class RunLoop;
}

namespace rh::detail {

// The loop that RunLoop::current() answers on this thread (set by WorkerThread for its thread).
void setThreadLoop(RunLoop* loop);

class SyncWait {
public:
    SyncWait() : state_(std::make_shared<State>()) {}

    // The task to post: runs `task`, then signals (or only signals when dropped unrun).
    Task wrap(Task task) {
        return Task([task = std::move(task), signal = Signal(state_)]() mutable {
            task();
            task = nullptr;  // what the task holds is released before the waiter wakes
        });
    }

    void wait() {
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return state_->done; });
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    // Signals when destroyed; a moved-from Signal stays silent.
    class Signal {
    public:
        explicit Signal(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Signal(Signal&& other) noexcept : state_(std::move(other.state_)) {}
        Signal& operator=(Signal&&) = delete;
        ~Signal() {
            if (!state_) return;
            std::lock_guard lock(state_->mu);
            state_->done = true;
            state_->cv.notify_all();
        }

    private:
        std::shared_ptr<State> state_;
    };
    std::shared_ptr<State> state_;
};

// Posts the task to the executor and blocks until it ran or was dropped.
inline void postAndWait(Executor& executor, Task task) {
    SyncWait wait;
    executor.post(wait.wrap(std::move(task)));
    wait.wait();
}

}  // namespace rh::detail

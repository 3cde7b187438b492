// Internal to the dispatch layer (not for use outside src/platform/dispatch).
//
// SyncWait: the blocking half of Executor::sync(). The task is wrapped so
// that the waiter wakes when the wrapper is destroyed, whether it ran or was dropped (a loop
// destroyed or retired with the task still queued), so a sync() never waits forever for a task
// that will not run.
#pragma once

#include <condition_variable>
#include <cstddef>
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

// A queue keeps its slots up to this many tasks between bursts (64 bytes a slot).
inline constexpr size_t kKeptTaskSlots = 16384;

// A first-in first-out queue of tasks in one ring of slots that grows by doubling and is reused:
// once it has grown to a burst's size, queueing and taking tasks allocates nothing (a deque takes
// and frees a block every few tasks).
class TaskRing {
public:
    TaskRing() = default;
    TaskRing(const TaskRing&) = delete;
    TaskRing& operator=(const TaskRing&) = delete;

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    void push_back(Task&& task) {
        if (size_ == capacity_) grow();
        slots_[(head_ + size_) & (capacity_ - 1)] = std::move(task);
        ++size_;
    }
    // The oldest task, taken out of the ring (not empty).
    Task take_front() {
        Task task = std::move(slots_[head_]);
        head_ = (head_ + 1) & (capacity_ - 1);
        --size_;
        return task;
    }
    // Destroys every queued task, oldest first; the slots stay for reuse.
    void clear() {
        while (size_ > 0) take_front();
        head_ = 0;
    }
    void swap(TaskRing& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
    }
    // Frees the slots of an empty ring that grew past `keep` (a burst's memory is not held for
    // good).
    void trimIfEmpty(size_t keep) {
        if (size_ == 0 && capacity_ > keep) {
            slots_.reset();
            capacity_ = 0;
            head_ = 0;
        }
    }

private:
    void grow() {
        const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        auto slots = std::make_unique<Task[]>(capacity);
        for (size_t i = 0; i < size_; ++i) slots[i] = std::move(slots_[(head_ + i) & (capacity_ - 1)]);
        slots_ = std::move(slots);
        capacity_ = capacity;
        head_ = 0;
    }

    std::unique_ptr<Task[]> slots_;
    size_t capacity_ = 0;  // zero or a power of two
    size_t head_ = 0;
    size_t size_ = 0;
};

// Posts the task to the executor and blocks until it ran or was dropped.
inline void postAndWait(Executor& executor, Task task) {
    SyncWait wait;
    executor.post(wait.wrap(std::move(task)));
    wait.wait();
}

}  // namespace rh::detail

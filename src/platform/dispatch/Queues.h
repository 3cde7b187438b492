// Serial queues, operation queues, worker threads, groups and semaphores. Every class here is safe
// to use from any thread. (Once-guards: SharedInstance.h, or function-local statics and
// std::call_once.)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"

namespace rh {

// A named queue that runs its tasks one at a time, in posting order, on a thread of its own
// (started lazily, stopped when the queue is destroyed after its pending tasks ran).
class SerialQueue final : public Executor {
public:
    // Where sync() runs its task. OnQueueThread: always on the queue's thread (the caller waits).
    // OnCallerWhenIdle: when nothing is queued or running, on the calling thread while the queue
    // holds back every other task (isCurrent() answers true there, as on the queue's thread); this
    // saves two thread switches per call. For queues whose tasks do not depend on the thread they
    // run on (no thread-locals, no thread-affine handles), only their serial order.
    enum class SyncMode { OnQueueThread, OnCallerWhenIdle };
    explicit SerialQueue(std::string name, SyncMode mode = SyncMode::OnQueueThread);
    ~SerialQueue() override;
    void post(Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;
    using Executor::post;  // post(weak_ptr<T>, fn(T&))
    const std::string& name() const;

    // Lending the queue's thread to work that waits there for something else (a transfer it
    // drives) while the queue has nothing else to run. postIfIdle posts `task` only when nothing is
    // queued or running (true); otherwise it leaves `task` to the caller (false). A task that is
    // running and returns within `finishing` (the caller looks meanwhile, yielding the core) counts
    // as idle: often it is the one whose end let the caller go on. From a task
    // running on the queue's own thread, watchPosts answers false when other tasks of the queue
    // wait already; otherwise, until unwatchPosts, the first task posted from another thread (or
    // the queue's destruction) calls wake(arg) once, under the queue's lock: wake must neither
    // block nor lock, only tell the lending task to return.
    bool postIfIdle(Task& task, std::chrono::microseconds finishing = std::chrono::microseconds(0));
    bool watchPosts(void (*wake)(void*), void* arg);
    void unwatchPosts();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A thread running a RunLoop of its own (the download manager runs each download on one).
// RunLoop::current() on that thread answers loop(). The destructor stops the loop and joins the
// thread; work still queued then is dropped. Destroyed from its own thread, it lets the thread end
// on its own instead of joining.
class WorkerThread final : public Executor {
public:
    explicit WorkerThread(std::string name, std::shared_ptr<Clock> clock = std::make_shared<RealClock>());
    ~WorkerThread() override;  // stops the loop and joins
    void post(Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;
    using Executor::post;  // post(weak_ptr<T>, fn(T&))
    RunLoop& loop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One unit of work for an OperationQueue. Subclass and override main(), or use BlockOperation.
// Dependencies must finish (or be cancelled) before the operation starts. A cancelled operation
// that has not started finishes without running main() (at once, even while its dependencies
// are pending). An operation that answers isAsynchronous() true keeps executing (and keeps its
// queue slot) after main() returns, until it calls finish() from any thread.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation();
    void addDependency(std::shared_ptr<Operation> op);
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const;
    bool isFinished() const;
    // Called once after the operation finished, on the thread that finished it.
    void setCompletion(std::function<void()> fn);
    // Blocks until finished and its completion (if any) has returned.
    void waitUntilFinished();

protected:
    virtual void main() = 0;
    virtual bool isAsynchronous() const { return false; }
    // Asynchronous operations: marks the operation finished (later calls do nothing).
    void finish();
    // Called by cancel() on the cancelling thread, once, so that running work can stop early.
    virtual void cancelRequested() {}

private:
    friend class OperationQueue;
    friend struct OperationRunner;
    struct State;
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<State> state_;
};

class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    static std::shared_ptr<BlockOperation> make(std::function<void()> block) {
        return std::make_shared<BlockOperation>(std::move(block));
    }

protected:
    void main() override { block_(); }

private:
    std::function<void()> block_;
};

// Runs operations on its own threads, at most maxConcurrent at once (1 = serial), each once its
// dependencies are done, in the order they became ready.
// Operations added twice, or to two queues, are programming errors (std::logic_error).
class OperationQueue final {
public:
    // "The system decides": as many at once as are ready, up to 64 threads.
    static constexpr int kDefaultMaxConcurrent = -1;

    explicit OperationQueue(std::string name, int maxConcurrent = 1);
    ~OperationQueue();  // cancels what has not started, waits for what runs
    void addOperation(std::shared_ptr<Operation> op);
    void addOperation(std::function<void()> block);
    void setMaxConcurrent(int n);  // n <= 0: kDefaultMaxConcurrent
    int maxConcurrent() const;
    size_t operationCount() const;  // not yet finished
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();  // never from one of its own operations
    const std::string& name() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class Semaphore {
public:
    // Counting from `initial` (below 0 counts as 0).
    explicit Semaphore(int initial = 0);
    void signal();
    void wait();
    // false when the time-out (real seconds) passed first.
    bool waitFor(double seconds);

private:
    // One word: the count in its low half (the futex word waiters sleep on), the parked waiters in
    // its high half. A signal touches the semaphore with one atomic add and then only names its
    // address to the kernel, so a waiter may return and destroy the semaphore at once.
    std::atomic<uint64_t> word_;
};

// Tracks a set of pending pieces of work: enter() before, leave() after each; notify() posts a task
// to an executor once the count reaches zero (at once if it is zero now). The executor must outlive
// the notification. More leave() than enter() calls is a programming error (std::logic_error).
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void notify(Executor& executor, Task task);
    void wait();
    bool waitFor(double seconds);  // false when the time-out (real seconds) passed first

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A lifetime token for objects not owned by shared_ptr: tasks wrapped with it run only while the
// owner lives. Destroy (or reset) the guard first in the owner's destructor, on the owner's thread.
class LifetimeGuard {
public:
    LifetimeGuard() : alive_(std::make_shared<std::atomic<bool>>(true)) {}
    ~LifetimeGuard() { reset(); }
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;
    void reset() { alive_->store(false); }
    std::weak_ptr<std::atomic<bool>> token() const { return alive_; }
    // Wraps a task so that it does nothing once the guard is gone.
    Task wrap(Task task) const {
        return [token = token(), task = std::move(task)]() mutable {
            auto alive = token.lock();
            if (alive && alive->load()) task();
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace rh

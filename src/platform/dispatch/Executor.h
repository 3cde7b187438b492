// Executor: anything that runs posted tasks later (the main queue, a serial queue, the global queue,
// a worker thread's run loop). post() always queues and never runs the task inline.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/base/UniqueFunction.h"

namespace rh {

using Task = UniqueFunction<void()>;

class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(Task task) = 0;
    // Runs the task later and blocks the caller until it has run. Called from the executor's own
    // thread it runs the task inline (there is nothing to wait for).
    virtual void sync(Task task) = 0;
    // True on a thread that this executor's tasks run on.
    virtual bool isCurrent() const = 0;

    // Work for a target that may be destroyed first: the task runs only if the target still lives
    // when its turn comes (it is dropped otherwise, never run against freed memory).
    template <class T>
    void post(std::weak_ptr<T> target, std::type_identity_t<UniqueFunction<void(T&)>> task) {
        post(Task([target = std::move(target), task = std::move(task)]() mutable {
            if (auto t = target.lock()) task(*t);
        }));
    }
    template <class T>
    void post(const std::shared_ptr<T>& target, std::type_identity_t<UniqueFunction<void(T&)>> task) {
        post(std::weak_ptr<T>(target), std::move(task));
    }
};

// The main queue: tasks run on the main run loop's thread (RunLoop::main()).
Executor& mainQueue();
// The process-wide concurrent queue (a pool of hardware-concurrency threads, default priority).
Executor& globalQueue();

}  // namespace rh

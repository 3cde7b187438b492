// Executor: anything that runs posted tasks later (the main queue, a serial queue, the global queue,
// a worker thread's run loop). post() always queues and never runs the task inline.
#pragma once

#include <memory>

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
};

// The main queue: tasks run on the main run loop's thread (RunLoop::main()).
Executor& mainQueue();
// The process-wide concurrent queue (a pool of hardware-concurrency threads, default priority).
Executor& globalQueue();

}  // namespace rh

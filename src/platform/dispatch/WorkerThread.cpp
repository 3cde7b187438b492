#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/ThreadName.h"

namespace rh {

struct WorkerThread::Impl {
    // Shared with the thread, so that a worker destroyed from its own thread can finish alone.
    struct Shared {
        std::shared_ptr<RunLoop> loop;
        std::atomic<bool> quit{false};
    };
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

WorkerThread::WorkerThread(std::string name, std::shared_ptr<Clock> clock) : impl_(std::make_unique<Impl>()) {
    auto shared = std::make_shared<Impl::Shared>();
    shared->loop = std::make_shared<RunLoop>(std::move(clock));
    impl_->shared = shared;
    std::promise<void> ready;
    auto started = ready.get_future();
    impl_->thread = std::thread([shared, name = std::move(name), ready = std::move(ready)]() mutable {
        detail::nameThisThread(name);
        shared->loop->runUntilIdle();  // claims the loop for this thread (nothing is queued yet)
        detail::setThreadLoop(shared->loop.get());
        ready.set_value();
        while (!shared->quit.load()) shared->loop->run();  // a stray stop() does not end the thread
        detail::setThreadLoop(nullptr);
    });
    started.wait();  // the loop is owned by its thread before anyone can post or ask isCurrent()
}

WorkerThread::~WorkerThread() {
    impl_->shared->quit = true;
    impl_->shared->loop->stop();
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

void WorkerThread::post(Task task) {
    impl_->shared->loop->post(std::move(task));
}

void WorkerThread::sync(Task task) {
    impl_->shared->loop->sync(std::move(task));
}

bool WorkerThread::isCurrent() const {
    return impl_->shared->loop->isCurrent();
}

RunLoop& WorkerThread::loop() {
    return *impl_->shared->loop;
}

}  // namespace rh

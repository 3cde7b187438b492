#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/SpinWait.h"
#include "platform/dispatch/ThreadName.h"

namespace rh {

// Shared with the queue's thread, which keeps it alive until it has drained the queue.
struct SerialQueue::Impl {
    std::string name;
    std::mutex mu;
    std::condition_variable cv;
    detail::TaskRing tasks;
    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    // The thread running a sync() task in its own place (SyncMode::OnCallerWhenIdle), if any.
    std::atomic<std::thread::id> inlineThreadId{};
    SyncMode mode = SyncMode::OnQueueThread;
    bool started = false;
    bool stopping = false;
    bool running = false;  // a task is running, on the queue's thread or on a sync() caller's
    bool waiting = false;  // the queue's thread waits on cv: a post must wake it, no other does
    // Set (under mu) when a task is queued or the queue stops; read without the lock by the queue's
    // thread while it spins before it parks.
    std::atomic<bool> workArrived{false};

    // Takes every task queued when it looks, in one go under the lock, and runs them in order
    // without taking the lock again; tasks posted meanwhile wait for the next look (and wake
    // nobody: the thread is not waiting).
    static void work(const std::shared_ptr<Impl>& self) {
        self->threadId = std::this_thread::get_id();
        detail::nameThisThread(self->name);
        detail::TaskRing batch;
        IdleSpinner spinner;
        std::unique_lock lock(self->mu);
        const auto ready = [&] { return !self->running && (!self->tasks.empty() || self->stopping); };
        for (;;) {
            if (!ready()) {
                // The next task often follows within microseconds (an answer to the last one):
                // look for it briefly before parking, so that its poster need not wake this thread.
                self->workArrived = false;
                lock.unlock();
                spinner.spin([&] { return self->workArrived.load(std::memory_order_acquire); });
                lock.lock();
                // A post wakes a waiting thread once and clears `waiting`: it is set again before
                // every wait, so that the next post wakes it again.
                while (!ready()) {
                    self->waiting = true;
                    self->cv.wait(lock);
                }
                self->waiting = false;
                spinner.resumed();
            }
            if (self->tasks.empty()) return;  // stopping, and every pending task ran
            batch.swap(self->tasks);
            self->running = true;
            lock.unlock();
            while (!batch.empty()) {
                Task task = batch.take_front();
                task();
            }
            batch.trimIfEmpty(detail::kKeptTaskSlots);
            lock.lock();
            self->running = false;
        }
    }

    // Runs `task` on the calling thread when the queue is idle; false when it is not.
    bool runInlineIfIdle(Task& task) {
        {
            std::lock_guard lock(mu);
            if (running || stopping || !tasks.empty()) return false;
            running = true;
            inlineThreadId = std::this_thread::get_id();
        }
        struct Release {
            Impl& impl;
            ~Release() {
                std::lock_guard lock(impl.mu);
                impl.inlineThreadId = std::thread::id();
                impl.running = false;
                // Tasks posted meanwhile waited for this one.
                if (!impl.tasks.empty() || impl.stopping) impl.cv.notify_all();
            }
        } release{*this};
        task();
        return true;
    }
};

SerialQueue::SerialQueue(std::string name, SyncMode mode) : impl_(std::make_shared<Impl>()) {
    impl_->name = std::move(name);
    impl_->mode = mode;
}

SerialQueue::~SerialQueue() {
    std::thread thread;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
        impl_->workArrived = true;
        impl_->cv.notify_all();
        thread = std::move(impl_->thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // destroyed by one of its own tasks: the thread ends after the queue drains
    } else {
        thread.join();
    }
}

void SerialQueue::post(Task task) {
    std::shared_ptr<Impl> wake;
    {
        std::lock_guard lock(impl_->mu);
        impl_->tasks.push_back(std::move(task));
        impl_->workArrived.store(true, std::memory_order_release);
        if (!impl_->started) {
            impl_->started = true;
            impl_->thread = std::thread([self = impl_] { Impl::work(self); });
        }
        // A thread that is running tasks finds this one when it looks again; only a waiting one is
        // woken, once the lock is released (woken under it, it would block on the lock at once).
        // A task running in a sync() caller's place wakes the thread when it ends. The task may run
        // and its queue be destroyed before the wake: the wake holds the shared state itself.
        if (impl_->waiting && !impl_->running) {
            impl_->waiting = false;  // the tasks posted before it runs wake nobody again
            wake = impl_;
        }
    }
    if (wake) wake->cv.notify_one();
}

void SerialQueue::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    if (impl_->mode == SyncMode::OnCallerWhenIdle && impl_->runInlineIfIdle(task)) return;
    detail::postAndWait(*this, std::move(task));
}

bool SerialQueue::isCurrent() const {
    const auto me = std::this_thread::get_id();
    return impl_->threadId.load() == me || impl_->inlineThreadId.load() == me;
}

const std::string& SerialQueue::name() const {
    return impl_->name;
}

}  // namespace rh

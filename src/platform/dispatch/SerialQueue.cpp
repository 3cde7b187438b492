#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/SpinWait.h"
#include "platform/dispatch/ThreadName.h"

namespace rh {

// Shared with the queue's thread, which keeps it alive until it has drained the queue.
struct SerialQueue::Impl : std::enable_shared_from_this<SerialQueue::Impl> {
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
    // The batch the queue's thread is running (queue's thread only).
    detail::TaskRing* batch = nullptr;
    // Set by a task that lends the thread (watchPosts): called by the next post from another thread.
    void (*onPost)(void*) = nullptr;
    void* onPostArg = nullptr;

    // Under mu: tells a lending task, once, that the thread is wanted back.
    void callOnPostLocked() {
        if (!onPost) return;
        auto wake = std::exchange(onPost, nullptr);
        wake(onPostArg);
    }

    // Takes every task queued when it looks, in one go under the lock, and runs them in order
    // without taking the lock again; tasks posted meanwhile wait for the next look (and wake
    // nobody: the thread is not waiting).
    static void work(const std::shared_ptr<Impl>& self) {
        self->threadId = std::this_thread::get_id();
        detail::nameThisThread(self->name);
        detail::TaskRing batch;
        self->batch = &batch;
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

    // Under mu: queues `task`, starting the thread on the first one. Answers the state to wake the
    // thread through once the lock is released (when it waits for work), else null.
    std::shared_ptr<Impl> queueLocked(Task&& task) {
        tasks.push_back(std::move(task));
        workArrived.store(true, std::memory_order_release);
        if (!started) {
            started = true;
            thread = std::thread([self = shared_from_this()] { work(self); });
        }
        // A lending task gives the thread back for a task posted from elsewhere (its own posts
        // run once it returns).
        if (onPost && threadId.load(std::memory_order_relaxed) != std::this_thread::get_id()) callOnPostLocked();
        // A thread that is running tasks finds this one when it looks again; only a waiting one is
        // woken, once the lock is released (woken under it, it would block on the lock at once).
        // A task running in a sync() caller's place wakes the thread when it ends. The task may run
        // and its queue be destroyed before the wake: the wake holds the shared state itself.
        if (waiting && !running) {
            waiting = false;  // the tasks posted before it runs wake nobody again
            return shared_from_this();
        }
        return nullptr;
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
        impl_->callOnPostLocked();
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
        wake = impl_->queueLocked(std::move(task));
    }
    if (wake) wake->cv.notify_one();
}

bool SerialQueue::postIfIdle(Task& task, std::chrono::microseconds finishing) {
    if (isCurrent()) return false;  // the running task is the caller's own
    std::chrono::steady_clock::time_point until{};  // read once a task is found running
    std::shared_ptr<Impl> wake;
    for (int look = 0;; ++look) {
        {
            std::lock_guard lock(impl_->mu);
            if (impl_->stopping || !impl_->tasks.empty()) return false;
            if (!impl_->running) {
                wake = impl_->queueLocked(std::move(task));
                break;
            }
        }
        // A task runs: often the one whose end let the caller go on (an answer that woke it), and
        // about to return. On one core, yielding lets it.
        if (look == 0) {
            until = std::chrono::steady_clock::now() + finishing;
        } else if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        static const bool oneCore = usableCoreCount() == 1;
        if (oneCore || look % 16 == 15) {
            std::this_thread::yield();
        } else {
            cpuRelax();
        }
    }
    if (wake) wake->cv.notify_one();
    return true;
}

bool SerialQueue::watchPosts(void (*wake)(void*), void* arg) {
    std::lock_guard lock(impl_->mu);
    if (impl_->threadId.load() != std::this_thread::get_id()) return false;
    if (impl_->stopping || !impl_->tasks.empty() || !impl_->batch->empty()) return false;
    impl_->onPost = wake;
    impl_->onPostArg = arg;
    return true;
}

void SerialQueue::unwatchPosts() {
    std::lock_guard lock(impl_->mu);
    impl_->onPost = nullptr;
    impl_->onPostArg = nullptr;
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

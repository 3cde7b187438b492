#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/ThreadName.h"

namespace rh {

// Shared with the queue's thread, which keeps it alive until it has drained the queue.
struct SerialQueue::Impl {
    std::string name;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    bool started = false;
    bool stopping = false;

    static void work(const std::shared_ptr<Impl>& self) {
        self->threadId = std::this_thread::get_id();
        detail::nameThisThread(self->name);
        std::unique_lock lock(self->mu);
        for (;;) {
            self->cv.wait(lock, [&] { return !self->tasks.empty() || self->stopping; });
            if (self->tasks.empty()) return;  // stopping, and every pending task ran
            Task task = std::move(self->tasks.front());
            self->tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string name) : impl_(std::make_shared<Impl>()) {
    impl_->name = std::move(name);
}

SerialQueue::~SerialQueue() {
    std::thread thread;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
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
    std::lock_guard lock(impl_->mu);
    impl_->tasks.push_back(std::move(task));
    if (!impl_->started) {
        impl_->started = true;
        impl_->thread = std::thread([self = impl_] { Impl::work(self); });
    }
    impl_->cv.notify_one();
}

void SerialQueue::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    detail::postAndWait(*this, std::move(task));
}

bool SerialQueue::isCurrent() const {
    return impl_->threadId.load() == std::this_thread::get_id();
}

const std::string& SerialQueue::name() const {
    return impl_->name;
}

}  // namespace rh

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/dispatch/Queues.h"

namespace rh {

namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

Semaphore::Semaphore(int initial) : count_(initial) {}

void Semaphore::signal() {
    std::lock_guard lock(mu_);
    ++count_;
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitFor(double seconds) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, toDuration(seconds), [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

struct DispatchGroup::Impl {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    std::vector<std::pair<Executor*, Task>> notifications;
};

DispatchGroup::DispatchGroup() : impl_(std::make_shared<Impl>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(impl_->mu);
    ++impl_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<Executor*, Task>> due;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->count == 0) throw std::logic_error("DispatchGroup::leave() without enter()");
        if (--impl_->count > 0) return;
        due.swap(impl_->notifications);
        impl_->cv.notify_all();
    }
    for (auto& [executor, task] : due) executor->post(std::move(task));
}

void DispatchGroup::notify(Executor& executor, Task task) {
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->count > 0) {
            impl_->notifications.emplace_back(&executor, std::move(task));
            return;
        }
    }
    executor.post(std::move(task));
}

void DispatchGroup::wait() {
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait(lock, [&] { return impl_->count == 0; });
}

bool DispatchGroup::waitFor(double seconds) {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, toDuration(seconds), [&] { return impl_->count == 0; });
}

}  // namespace rh

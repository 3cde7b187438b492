#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/dispatch/SpinWait.h"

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
    if (parked_ > 0) cv_.notify_one();
}

void Semaphore::wait() {
    // A signal often comes within microseconds (an answer from another thread): look for it
    // briefly before parking.
    if (count_.load(std::memory_order_acquire) <= 0) spinBriefly([&] { return count_.load(std::memory_order_acquire) > 0; });
    std::unique_lock lock(mu_);
    ++parked_;
    cv_.wait(lock, [&] { return count_ > 0; });
    --parked_;
    --count_;
}

bool Semaphore::waitFor(double seconds) {
    std::unique_lock lock(mu_);
    ++parked_;
    const bool signalled = cv_.wait_for(lock, toDuration(seconds), [&] { return count_ > 0; });
    --parked_;
    if (!signalled) return false;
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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/dispatch/Futex.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/SpinWait.h"

namespace rh {

namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

namespace {

constexpr uint64_t kOneWaiter = uint64_t(1) << 32;

uint32_t countOf(uint64_t word) {
    return uint32_t(word);
}

}  // namespace

Semaphore::Semaphore(int initial) : word_(uint64_t(uint32_t(std::max(0, initial)))) {}

void Semaphore::signal() {
    // The add is the last touch of the semaphore: once it is made, a waiter may take the count,
    // return and destroy the semaphore; the wake only names the address.
    const uint64_t before = word_.fetch_add(1, std::memory_order_acq_rel);
    if (before >= kOneWaiter) detail::futexWake(detail::lowHalf(word_), 1);
}

namespace {

// Takes one from the count when it is above zero.
bool tryTake(std::atomic<uint64_t>& word) {
    uint64_t v = word.load(std::memory_order_acquire);
    while (countOf(v) > 0) {
        if (word.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
    return false;
}

}  // namespace

void Semaphore::wait() {
    // A signal often comes within microseconds (an answer from another thread): look for it
    // briefly before parking.
    if (tryTake(word_)) return;
    spinBriefly([&] { return countOf(word_.load(std::memory_order_acquire)) > 0; });
    while (!tryTake(word_)) {
        // Counted among the waiters before sleeping: a signal after this add wakes one, and one
        // before it leaves a count the sleep sees at once.
        word_.fetch_add(kOneWaiter, std::memory_order_acq_rel);
        detail::futexWait(detail::lowHalf(word_), 0);
        word_.fetch_sub(kOneWaiter, std::memory_order_acq_rel);
    }
}

bool Semaphore::waitFor(double seconds) {
    if (tryTake(word_)) return true;
    const auto deadline = std::chrono::steady_clock::now() + toDuration(seconds);
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return tryTake(word_);
        const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
        word_.fetch_add(kOneWaiter, std::memory_order_acq_rel);
        detail::futexWait(detail::lowHalf(word_), 0, &timeout);
        word_.fetch_sub(kOneWaiter, std::memory_order_acq_rel);
        if (tryTake(word_)) return true;
    }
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

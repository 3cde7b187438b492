// The process-wide concurrent queue: a fixed pool of one thread per core the process may run on
// (at least two), started on first use and never stopped (tasks may be posted while the process
// exits).
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/ThreadName.h"

namespace rh {

namespace {

thread_local bool tlsOnGlobalQueue = false;

}  // namespace

// A process pinned to two cores (taskset, a container's CPU set) gets the pool a two-core machine
// gets, not one thread per core of the host.
unsigned usableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::thread::hardware_concurrency();
}

namespace {

class GlobalQueue final : public Executor {
public:
    void post(Task task) override {
        std::lock_guard lock(mu_);
        if (!started_) start();
        tasks_.push_back(std::move(task));
        if (idle_ > 0) cv_.notify_one();
    }
    void sync(Task task) override {
        if (isCurrent()) {
            task();
            return;
        }
        detail::postAndWait(*this, std::move(task));
    }
    bool isCurrent() const override { return tlsOnGlobalQueue; }

private:
    void start() {
        started_ = true;
        const unsigned n = globalQueueThreadCount();
        for (unsigned i = 0; i < n; ++i) std::thread([this] { work(); }).detach();
    }

    void work() {
        tlsOnGlobalQueue = true;
        detail::nameThisThread("rh.global");
        std::unique_lock lock(mu_);
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                cv_.wait(lock, [&] { return !tasks_.empty(); });
                --idle_;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    int idle_ = 0;
    bool started_ = false;
};

}  // namespace

unsigned globalQueueThreadCount() {
    static const unsigned n = std::max(2u, usableCoreCount());
    return n;
}

Executor& globalQueue() {
    static auto* queue = new GlobalQueue;  // never destroyed: its threads outlive static destructors
    return *queue;
}

}  // namespace rh

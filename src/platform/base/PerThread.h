// PerThread<T>: one value per thread, kept in a process-wide table instead of the thread's own
// storage. A thread that lives as long as the process (a global-queue worker, the network thread)
// then keeps nothing on the heap through it; the value of a thread is dropped when that thread
// ends, and clear() drops every thread's value at once (a store replaced: no thread keeps what it
// made for the old one).
//
//   static auto* contexts = new PerThread<std::shared_ptr<Context>>;  // never destroyed
//   if (auto mine = contexts->get()) use(*mine); else contexts->set(make());
//
// A table is never destroyed: threads may end after static destructors have run. Values are
// copied out (keep them cheap to copy: a shared pointer and a stamp) and dropped outside the
// table's lock, so a value's destructor may use the table.
#pragma once

#include <pthread.h>

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace rh {

template <class T>
class PerThread {
public:
    PerThread() { pthread_key_create(&threadEnd_, &PerThread::threadEnded); }
    ~PerThread() = delete;
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // The calling thread's value, if it has one.
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        auto it = values_.find(std::this_thread::get_id());
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

    // Sets the calling thread's value (the one it replaces is dropped after the lock).
    void set(T value) {
        std::optional<T> replaced;
        bool first = false;
        {
            std::lock_guard lock(mu_);
            auto [it, inserted] = values_.try_emplace(std::this_thread::get_id(), std::move(value));
            if (!inserted) {
                replaced.emplace(std::move(it->second));
                it->second = std::move(value);
            }
            first = inserted;
        }
        // The thread's end drops its value: the key's slot holds only this table's address, in
        // the thread's own descriptor.
        if (first) pthread_setspecific(threadEnd_, this);
    }

    // Drops the calling thread's value.
    void reset() { dropValueOf(std::this_thread::get_id()); }

    // Drops every thread's value.
    void clear() {
        std::unordered_map<std::thread::id, T> dropped;
        std::lock_guard lock(mu_);
        dropped.swap(values_);
        // `dropped` ends after the lock is given back (declared first, destroyed last).
    }

private:
    static void threadEnded(void* table) {
        static_cast<PerThread*>(table)->dropValueOf(std::this_thread::get_id());
    }

    void dropValueOf(std::thread::id thread) {
        std::optional<T> dropped;
        std::lock_guard lock(mu_);
        auto it = values_.find(thread);
        if (it == values_.end()) return;
        dropped.emplace(std::move(it->second));
        values_.erase(it);
    }

    mutable std::mutex mu_;
    std::unordered_map<std::thread::id, T> values_;
    pthread_key_t threadEnd_{};
};

}  // namespace rh

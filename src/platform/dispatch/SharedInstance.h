// SharedInstance<T>: the once-guard behind a class's sharedInstance(). The instance is made on first
// use, exactly once even when threads race for it, and can be replaced or dropped by tests
// (resetForTesting). Safe from any thread; the instance itself says which thread owns it.
//
//   RHRouter& RHRouter::sharedInstance() { return instance().get(); }
//   void RHRouter::resetForTesting() { instance().reset(); }
//   static SharedInstance<RHRouter>& instance() { static SharedInstance<RHRouter> s; return s; }
//
// A constructor that asks for its own shared instance deadlocks (a programming error, as with any
// once-guard). reset() destroys the old instance: nothing may still be using it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace rh {

template <class T>
class SharedInstance {
public:
    using Factory = std::function<std::unique_ptr<T>()>;

    SharedInstance() : make_([] { return std::make_unique<T>(); }) {}
    explicit SharedInstance(Factory make) : make_(std::move(make)) {}
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    T& get() {
        if (T* p = ptr_.load(std::memory_order_acquire)) return *p;
        std::lock_guard lock(mu_);
        if (!instance_) {
            instance_ = make_();
            ptr_.store(instance_.get(), std::memory_order_release);
        }
        return *instance_;
    }

    bool exists() const { return ptr_.load(std::memory_order_acquire) != nullptr; }

    // Replaces the instance (a configured one, a fake); nullptr drops it so the next get() makes one.
    void set(std::unique_ptr<T> instance) {
        std::unique_ptr<T> old;  // destroyed after the lock is let go
        std::lock_guard lock(mu_);
        old = std::move(instance_);
        instance_ = std::move(instance);
        ptr_.store(instance_.get(), std::memory_order_release);
    }

    void reset() { set(nullptr); }

private:
    Factory make_;
    std::mutex mu_;
    std::unique_ptr<T> instance_;
    std::atomic<T*> ptr_{nullptr};
};

}  // namespace rh

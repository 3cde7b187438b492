// Observable<T>: a value that announces its changes. value() emits the current value at once and
// then each change; changes() emits only changes. Subscribing returns an RAII Subscription: the
// observer is called only while the subscription lives. Delivery happens on the thread that calls
// set() (owners set on the main thread). An observer may drop any subscription during delivery.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rh {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::move(o.cancel_);
            o.cancel_ = nullptr;
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) {
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }
    explicit operator bool() const { return bool(cancel_); }

private:
    std::function<void()> cancel_;
};

template <class T>
class Observable {
    struct Observer {
        std::function<void(const T&)> fn;
        bool alive = true;
    };
    struct State {
        std::mutex mu;
        std::vector<std::shared_ptr<Observer>> observers;
    };

public:
    class Stream {
    public:
        [[nodiscard]] Subscription subscribe(std::function<void(const T&)> fn) const {
            if (emitCurrent_) fn(owner_->get());
            return owner_->add(std::move(fn));
        }

    private:
        friend class Observable;
        Stream(const Observable* owner, bool emitCurrent) : owner_(owner), emitCurrent_(emitCurrent) {}
        const Observable* owner_;
        bool emitCurrent_;
    };

    Observable() : state_(std::make_shared<State>()) {}
    explicit Observable(T initial) : state_(std::make_shared<State>()), value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    Stream value() const { return Stream(this, true); }
    Stream changes() const { return Stream(this, false); }

    // Stores the value and tells every observer, even when it equals the old one.
    void set(T v) {
        value_ = std::move(v);
        std::vector<std::shared_ptr<Observer>> snapshot;
        {
            std::lock_guard lock(state_->mu);
            snapshot = state_->observers;
        }
        for (auto& o : snapshot)
            if (o->alive) o->fn(value_);
    }
    // Stores and tells only when the value differs.
    void setIfChanged(T v) {
        if (!(v == value_)) set(std::move(v));
    }

private:
    Subscription add(std::function<void(const T&)> fn) const {
        auto o = std::make_shared<Observer>();
        o->fn = std::move(fn);
        {
            std::lock_guard lock(state_->mu);
            state_->observers.push_back(o);
        }
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, o] {
            o->alive = false;
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mu);
                std::erase(s->observers, o);
            }
        });
    }

    std::shared_ptr<State> state_;
    T value_{};
};

}  // namespace rh

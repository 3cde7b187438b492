// Completion<T>: the one-shot, move-only callback of every asynchronous call. It is called at most
// once; if it is destroyed without having been called, it reports Error::cancelled() so that a
// caller waiting for an answer always gets one. Not thread-safe: one owner at a time.
#pragma once

#include <utility>

#include "platform/base/Result.h"
#include "platform/base/UniqueFunction.h"

namespace rh {

template <class T = void>
class Completion {
public:
    using Callback = UniqueFunction<void(Result<T>)>;

    Completion() = default;
    template <class F>
        requires std::is_invocable_v<F&, Result<T>>
    Completion(F&& f) : fn_(std::forward<F>(f)) {}
    Completion(Completion&& o) noexcept : fn_(std::move(o.fn_)) { o.fn_ = nullptr; }
    Completion& operator=(Completion&& o) noexcept {
        if (this != &o) {
            cancel();
            fn_ = std::move(o.fn_);
            o.fn_ = nullptr;
        }
        return *this;
    }
    ~Completion() { cancel(); }

    explicit operator bool() const { return bool(fn_); }

    void operator()(Result<T> r) {
        if (!fn_) return;
        Callback f = std::move(fn_);
        fn_ = nullptr;
        f(std::move(r));
    }
    // Void helpers: completion() for success.
    void operator()()
        requires std::is_void_v<T>
    {
        (*this)(Result<void>());
    }
    void cancel() {
        if (fn_) (*this)(Error::cancelled());
    }
    // Drops the callback without calling it (for callers that chose to stay silent).
    void release() { fn_ = nullptr; }

private:
    Callback fn_;
};

}  // namespace rh

// UniqueFunction<R(Args...)>: a move-only callable wrapper (std::function needs copyable targets,
// and blocks that own a Completion or a buffer are move-only). Callables up to kInlineSize bytes
// that move without throwing are stored inline, so posting a small task allocates nothing.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace rh {

template <class Sig>
class UniqueFunction;

// table_ alone tells whether there is a target: while it is null, storage_ holds no live object.
// Otherwise storage_ holds the target itself or a pointer to it, and the table's three functions
// know which.
template <class R, class... Args>
class UniqueFunction<R(Args...)> {
    static constexpr size_t kInlineSize = 48;

    struct VTable {
        R (*call)(void* self, Args&&... args);
        void (*moveTo)(void* from, void* to) noexcept;  // move-constructs into `to`, destroys `from`
        void (*destroy)(void* self) noexcept;
    };

    // Moves run inside noexcept functions, so a target whose move may throw goes to the heap,
    // where moving it only copies a pointer. A 56-byte closure goes there too.
    template <class F>
    static constexpr bool kFitsInline = sizeof(F) <= kInlineSize && alignof(F) <= alignof(std::max_align_t) &&
                                        std::is_nothrow_move_constructible_v<F>;

    template <class F>
    static const VTable* inlineTable() {
        static const VTable table{
            [](void* self, Args&&... args) -> R { return (*static_cast<F*>(self))(std::forward<Args>(args)...); },
            [](void* from, void* to) noexcept {
                ::new (to) F(std::move(*static_cast<F*>(from)));
                static_cast<F*>(from)->~F();
            },
            [](void* self) noexcept { static_cast<F*>(self)->~F(); }};
        return &table;
    }

    // For a heap target storage_ holds just an F*. A move hands that pointer over, so the target
    // keeps its address, which an inline target does not.
    template <class F>
    static const VTable* heapTable() {
        static const VTable table{
            [](void* self, Args&&... args) -> R { return (**static_cast<F**>(self))(std::forward<Args>(args)...); },
            [](void* from, void* to) noexcept {
                *static_cast<F**>(to) = *static_cast<F**>(from);
                *static_cast<F**>(from) = nullptr;
            },
            [](void* self) noexcept { delete *static_cast<F**>(self); }};
        return &table;
    }

public:
    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) {}
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    UniqueFunction(F&& f) {
        using D = std::decay_t<F>;
        if constexpr (kFitsInline<D>) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
            table_ = inlineTable<D>();
        } else {
            *reinterpret_cast<D**>(storage_) = new D(std::forward<F>(f));
            table_ = heapTable<D>();
        }
    }

    UniqueFunction(UniqueFunction&& o) noexcept { takeFrom(o); }
    UniqueFunction& operator=(UniqueFunction&& o) noexcept {
        // Without this check a self-move would destroy the target in reset() and then find nothing
        // to take.
        if (this != &o) {
            reset();
            takeFrom(o);
        }
        return *this;
    }
    UniqueFunction& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() { reset(); }

    explicit operator bool() const { return table_ != nullptr; }
    // Needs a target: table_ is read without a check, so test with operator bool where the wrapper
    // may be empty.
    R operator()(Args... args) { return table_->call(storage_, std::forward<Args>(args)...); }

private:
    void reset() noexcept {
        if (table_) {
            table_->destroy(storage_);
            table_ = nullptr;
        }
    }
    // Expects this wrapper to be empty, since moveTo constructs over storage_ without destroying
    // what is there. The source's table_ is cleared because its target is already destroyed or
    // handed over, and a second destroy must not run.
    void takeFrom(UniqueFunction& o) noexcept {
        if (o.table_) {
            o.table_->moveTo(o.storage_, storage_);
            table_ = o.table_;
            o.table_ = nullptr;
        }
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const VTable* table_ = nullptr;
};

}  // namespace rh

// Result<T>: a value or an Error. Result<void> carries only success or an Error.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/Error.h"

namespace rh {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(v_); }
    Error&& takeError() { assert(!ok()); return std::get<1>(std::move(v_)); }
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(error_); return *error_; }
    Error&& takeError() { assert(error_); return std::move(*error_); }
    void value() const { assert(ok()); }

private:
    // Empty on success, so that a success (the common case, returned by every setter and every
    // step of a statement) builds and destroys no error.
    std::optional<Error> error_;
};

using Status = Result<void>;
inline Status okStatus() { return {}; }

}  // namespace rh

// Early return of a failed Result from a function that itself returns a Result (or Status).
#define RH_TRY(expr)                                                   \
    do {                                                               \
        auto&& rh_try_result_ = (expr);                                \
        if (!rh_try_result_.ok()) return rh_try_result_.takeError();   \
    } while (0)

// RH_ASSIGN_OR_RETURN(auto x, makeX()): binds the value or returns the error.
#define RH_CONCAT_INNER_(a, b) a##b
#define RH_CONCAT_(a, b) RH_CONCAT_INNER_(a, b)
#define RH_ASSIGN_OR_RETURN(decl, expr) \
    RH_ASSIGN_OR_RETURN_IMPL_(RH_CONCAT_(rh_result_, __LINE__), decl, expr)
#define RH_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
    auto tmp = (expr);                             \
    if (!tmp.ok()) return tmp.takeError();         \
    decl = std::move(tmp).value()

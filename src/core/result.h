#pragma once
// Result<T>: a value or an AppError. Every fallible operation returns one.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_error.h"

namespace velta {

struct Unit {};

template <class T = Unit>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit on purpose
    Result(AppError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
    template <class U,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                       !std::is_same_v<std::decay_t<U>, T> &&
                                       !std::is_same_v<std::decay_t<U>, AppError> &&
                                       !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const AppError& error() const& { assert(!ok()); return std::get<1>(v_); }
    AppError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback));
    }

private:
    std::variant<T, AppError> v_;
};

// Result<> with no value: `return ok();` for success.
inline Result<Unit> ok() { return Result<Unit>(Unit{}); }

}  // namespace velta

// Propagates the error of a Result expression; evaluates to nothing.
#define VELTA_TRY(expr)                                          \
    do {                                                         \
        auto velta_try_r_ = (expr);                              \
        if (!velta_try_r_.ok()) return std::move(velta_try_r_).error(); \
    } while (0)

#define VELTA_CONCAT_INNER(a, b) a##b
#define VELTA_CONCAT(a, b) VELTA_CONCAT_INNER(a, b)
// Declares `lhs` from the value of a Result expression, or propagates its error.
#define VELTA_ASSIGN_OR_RETURN(lhs, expr) \
    VELTA_ASSIGN_OR_RETURN_IMPL(VELTA_CONCAT(velta_r_, __LINE__), lhs, expr)
#define VELTA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                              \
    if (!tmp.ok()) return std::move(tmp).error();   \
    lhs = std::move(tmp).value()

#pragma once
// Every race of the program: the first of two or three tasks to end (the
// others cancelled and awaited), a step against a signal or a limit, two
// tasks side by side, and the general parallel group. A race runs its sides on the caller's executor, which must
// be a strand: on the bare multi-threaded pool the winner's end cancels the
// loser from one thread while the loser tears down its cancellation state on
// another. The debug build stops at a race off a strand.

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>  // the conditions too: wait_for_one, wait_for_all
#include <boost/asio/this_coro.hpp>

#include "core/async.h"

namespace velta {

namespace detail {
// Stops the program (debug build) when `ex` is not a strand.
void require_strand(const Executor& ex, const char* what);

// The winner is resumed inside the completion of the race's group: a race
// started right there could be handed a cancellation slot whose signal the
// old group is about to free. Resumes the caller from its executor instead.
Task<void> leave_the_race();

template <class A>
struct task_value;
template <class T>
struct task_value<Task<T>> {
    using type = T;
};
namespace ops = asio::experimental::awaitable_operators;
template <class A, class B>
using either_t = typename task_value<decltype(ops::operator||(std::declval<Task<A>>(), std::declval<Task<B>>()))>::type;
template <class A, class B, class C>
using either3_t = typename task_value<decltype(ops::operator||(
    ops::operator||(std::declval<Task<A>>(), std::declval<Task<B>>()), std::declval<Task<C>>()))>::type;
template <class A, class B>
using both_t = typename task_value<decltype(ops::operator&&(std::declval<Task<A>>(), std::declval<Task<B>>()))>::type;

// What a group of these sides gives: the order they ended in, then per side
// its exception and (unless void) its value.
template <class T>
struct side_result {
    using type = std::tuple<std::exception_ptr, T>;
};
template <>
struct side_result<void> {
    using type = std::tuple<std::exception_ptr>;
};
template <class... T>
using group_t = decltype(std::tuple_cat(std::declval<std::tuple<std::array<std::size_t, sizeof...(T)>>>(),
                                        std::declval<typename side_result<T>::type>()...));
}  // namespace detail

// The first of `a` and `b` to end, as a variant indexed by side (void sides
// give std::monostate); the other is cancelled and awaited.
template <class A, class B>
Task<detail::either_t<A, B>> race(Task<A> a, Task<B> b) {
    using namespace asio::experimental::awaitable_operators;
    detail::require_strand(co_await asio::this_coro::executor, "race");
    auto ended = co_await (std::move(a) || std::move(b));
    co_await detail::leave_the_race();
    co_return ended;
}

template <class A, class B, class C>
Task<detail::either3_t<A, B, C>> race(Task<A> a, Task<B> b, Task<C> c) {
    using namespace asio::experimental::awaitable_operators;
    detail::require_strand(co_await asio::this_coro::executor, "race");
    auto ended = co_await (std::move(a) || std::move(b) || std::move(c));
    co_await detail::leave_the_race();
    co_return ended;
}

// Both tasks side by side; the first failure cancels the other.
template <class A, class B>
Task<detail::both_t<A, B>> both(Task<A> a, Task<B> b) {
    using namespace asio::experimental::awaitable_operators;
    detail::require_strand(co_await asio::this_coro::executor, "both");
    co_return co_await (std::move(a) && std::move(b));
}

// Asio's parallel group of `sides` ended by `condition` (wait_for_one,
// wait_for_all, ...): the order the sides ended in, then each side's
// exception and value.
template <class Condition, class... T>
Task<detail::group_t<T...>> parallel_group(Condition condition, Task<T>... sides) {
    auto ex = co_await asio::this_coro::executor;
    detail::require_strand(ex, "parallel_group");
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(sides), asio::deferred)...);
    auto waiting = group.async_wait(condition, asio::deferred);
    co_return co_await std::move(waiting);
}

// `step` against `other`, the first to end winning and the loser cancelled
// and awaited: the step's value, or none when `other` ended first. A step
// that throws first rethrows in the caller at once, where asio's `||` would
// wait on for `other` and drop the exception.
namespace detail {
template <class T>
Task<std::optional<T>> boxed(Task<T> step) {
    co_return std::optional<T>(co_await std::move(step));
}
inline Task<bool> boxed(Task<void> step) {
    co_await std::move(step);
    co_return true;
}
template <class Boxed>
Task<Boxed> boxed_first(Task<Boxed> step, Task<void> other) {
    auto racing = parallel_group(asio::experimental::wait_for_one(), std::move(step), std::move(other));
    auto [order, step_error, value, other_error] = co_await std::move(racing);
    co_await leave_the_race();
    if (order[0] != 0) co_return Boxed{};
    if (step_error) std::rethrow_exception(step_error);
    co_return std::move(value);
}
}  // namespace detail

// The step's value, or none when `other` ended first.
template <class T>
Task<std::optional<T>> first_or_none(Task<T> step, Task<void> other) {
    return detail::boxed_first(detail::boxed(std::move(step)), std::move(other));
}

// True when the step ended first.
inline Task<bool> first_or_none(Task<void> step, Task<void> other) {
    return detail::boxed_first(detail::boxed(std::move(step)), std::move(other));
}

}  // namespace velta

#pragma once
// Races a task against a duration on an injectable clock. Whichever ends
// first wins and the other is cancelled and awaited, so nothing of the loser
// runs on afterwards. Every network step of the mail clients goes through it.
//
// A task that ends with an exception before the limit rethrows it in the
// caller (unlike asio's `||`, which would wait on for the timer).

#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "core/async.h"
#include "core/clock.h"
#include "core/race.h"
#include "core/task_strand.h"

namespace velta {

namespace detail {
inline Task<void> timeout_wait(Timer& timer, SteadyTime deadline) {
    co_await timer.wait_until(deadline);
}
template <class Boxed>
Task<Boxed> timeout_race(Clock& clock, Duration limit, Task<Boxed> boxed) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = clock.make_timer(ex);
    auto wait = timeout_wait(*timer, clock.steady_now() + limit);
    auto racing = parallel_group(asio::experimental::wait_for_one(), std::move(boxed), std::move(wait));
    auto [order, task_error, value, timer_error] = co_await std::move(racing);
    if (order[0] == 0) {
        if (task_error) std::rethrow_exception(task_error);
        co_return std::move(value);
    }
    // The timer ended first: either the limit, or the caller's own
    // cancellation reaching the timer; both give no value.
    co_return Boxed{};
}
}  // namespace detail

// The task's value, or none when `limit` ran out first. The race, and the
// task with it, runs on a strand of its own.
template <class T>
Task<std::optional<T>> with_timeout(Clock& clock, Duration limit, Task<T> task) {
    co_return co_await on_own_strand(detail::timeout_race(clock, limit, detail::boxed(std::move(task))));
}

// True when the task ended within `limit`.
inline Task<bool> with_timeout(Clock& clock, Duration limit, Task<void> task) {
    co_return co_await on_own_strand(detail::timeout_race(clock, limit, detail::boxed(std::move(task))));
}

}  // namespace velta

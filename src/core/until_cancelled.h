#pragma once
// A step raced against its task's cancellation signal: the first to end
// wins, and a step that loses is cancelled and awaited, so nothing of it
// runs on after the signal. A stop thereby ends the step its task is in (a
// connection's wait included) instead of waiting for its end.
//
// A step that throws before the signal rethrows in the caller at once (as
// with_timeout does): asio's `||` would wait on for the signal and drop it.
//
//   auto connecting = until_cancelled(token, imap_connect(...));
//   auto connected = co_await std::move(connecting);  // none: stopped first

#include <exception>
#include <optional>
#include <utility>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/race.h"

namespace velta {

namespace detail {
template <class T>
Task<std::optional<T>> cancel_boxed(Task<T> step) {
    co_return std::optional<T>(co_await std::move(step));
}
inline Task<bool> cancel_void(Task<void> step) {
    co_await std::move(step);
    co_return true;
}
template <class Boxed>
Task<Boxed> cancel_race(const CancelToken& token, Task<Boxed> boxed) {
    auto racing = parallel_group(asio::experimental::wait_for_one(), std::move(boxed), token.cancelled());
    auto [order, step_error, value, signal_error] = co_await std::move(racing);
    co_await leave_the_race();
    if (order[0] == 0) {
        if (step_error) std::rethrow_exception(step_error);
        co_return std::move(value);
    }
    co_return Boxed{};
}
}  // namespace detail

// The step's value, or none when the signal came first (or was already raised).
template <class T>
Task<std::optional<T>> until_cancelled(const CancelToken& token, Task<T> step) {
    if (token.is_cancelled()) co_return std::nullopt;
    auto raced = detail::cancel_race(token, detail::cancel_boxed(std::move(step)));
    co_return co_await std::move(raced);
}

// True when the step ended first.
inline Task<bool> until_cancelled(const CancelToken& token, Task<void> step) {
    if (token.is_cancelled()) co_return false;
    auto raced = detail::cancel_race(token, detail::cancel_void(std::move(step)));
    co_return co_await std::move(raced);
}

}  // namespace velta

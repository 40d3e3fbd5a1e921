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

#include <optional>
#include <utility>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/race.h"

namespace velta {

// The step's value, or none when the signal came first (or was already raised).
template <class T>
Task<std::optional<T>> until_cancelled(const CancelToken& token, Task<T> step) {
    if (token.is_cancelled()) co_return std::nullopt;
    co_return co_await first_or_none(std::move(step), token.cancelled());
}

// True when the step ended first.
inline Task<bool> until_cancelled(const CancelToken& token, Task<void> step) {
    if (token.is_cancelled()) co_return false;
    co_return co_await first_or_none(std::move(step), token.cancelled());
}

}  // namespace velta

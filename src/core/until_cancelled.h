#pragma once
// A step raced against its task's cancellation signal: the first to end
// wins, and a step that loses is cancelled and awaited (core/race.h), so
// nothing of it runs on after the signal. A stop thereby ends the step its
// task is in (a connection's wait included) instead of waiting for its end.
//
//   auto connecting = until_cancelled(token, imap_connect(...));
//   auto connected = co_await std::move(connecting);  // none: stopped first

#include <optional>
#include <utility>
#include <variant>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/race.h"

namespace velta {

// The step's value, or none when the signal came first (or was already raised).
template <class T>
Task<std::optional<T>> until_cancelled(const CancelToken& token, Task<T> step) {
    if (token.is_cancelled()) co_return std::nullopt;
    auto raced = race(token.cancelled(), std::move(step));
    auto ended = co_await std::move(raced);
    if (ended.index() == 0) co_return std::nullopt;
    co_return std::optional<T>(std::move(std::get<1>(ended)));
}

// True when the step ended first.
inline Task<bool> until_cancelled(const CancelToken& token, Task<void> step) {
    if (token.is_cancelled()) co_return false;
    auto raced = race(token.cancelled(), std::move(step));
    auto ended = co_await std::move(raced);
    co_return ended.index() == 1;
}

}  // namespace velta

#pragma once
// The executor a long-lived task or a command runs on: its own strand of the
// runtime's pool. The pool has several threads, and a `||` race runs both of
// its sides on the caller's executor; on the bare pool the winner's completion
// cancels the loser from one thread while the loser tears down its own
// cancellation slot on another, a use-after-free inside Asio. On a strand the
// two happen in turn.

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async.h"

namespace velta {

inline Executor task_strand(Executor ex) { return asio::make_strand(std::move(ex)); }

// Runs `task` on a strand of its own, made from the caller's executor: the
// home of a race (with_timeout, a read raced against its stops) whose caller
// may be on the bare pool. The race is started from the strand, so each side
// begins at once and none is cancelled before it began (co_spawn then throws
// out of its own last step, which ends the program).
template <class T>
Task<T> on_own_strand(Task<T> task) {
    auto strand = task_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

}  // namespace velta

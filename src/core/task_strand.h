#pragma once
// The executor a long-lived task or a command runs on: its own strand of the
// runtime's pool. The pool has several threads, and a `||` race runs both of
// its sides on the caller's executor; on the bare pool the winner's completion
// cancels the loser from one thread while the loser tears down its own
// cancellation slot on another, a use-after-free inside Asio. On a strand the
// two happen in turn.

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async.h"

namespace velta {

using Strand = asio::strand<Executor>;

// A fresh strand of the pool under `ex` (a strand given is unwrapped first,
// so a task started from a strand does not queue behind it).
Strand task_strand(Executor ex);

// The strand `ex` is, for a task that must share its caller's (a socket's
// watchdog, workers of one batch). Every task runs on a strand; an executor
// that is none is a fault, which the debug build stops at.
Strand strand_of(const Executor& ex);

namespace detail {
// Awaits `task` on `strand`. The caller's cancellation reaches the task
// through a signal both sides own, emitted on the task's strand only while
// the task runs: Asio's own link posts a raw pointer to a signal that is
// freed when the task ends, so a cancellation arriving as the task ends
// used freed memory.
Task<void> await_on_strand(Strand strand, Task<void> task);

template <class T>
Task<void> fill_box(Task<T> task, std::shared_ptr<std::optional<T>> box) {
    box->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs `task` on `strand` and resumes the caller on its own executor with
// the task's value or exception.
template <class T>
Task<T> on_strand(Strand strand, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await detail::await_on_strand(std::move(strand), std::move(task));
    } else {
        // Boxed so that the strand hop is one function, not one per type.
        auto box = std::make_shared<std::optional<T>>();
        co_await detail::await_on_strand(std::move(strand), detail::fill_box(std::move(task), box));
        co_return std::move(**box);
    }
}

// Runs `task` on a strand of its own, made from the caller's executor: the
// home of a race (with_timeout, a read raced against its stops) whose caller
// may be on the bare pool. The race is started from the strand, so each side
// begins at once and none is cancelled before it began (co_spawn then throws
// out of its own last step, which ends the program).
template <class T>
Task<T> on_own_strand(Task<T> task) {
    auto strand = task_strand(co_await asio::this_coro::executor);
    co_return co_await on_strand(std::move(strand), std::move(task));
}

}  // namespace velta

#pragma once
// The executor a long-lived task or a command runs on: its own strand of the
// runtime's pool. The pool has several threads, and a `||` race runs both of
// its sides on the caller's executor; on the bare pool the winner's completion
// cancels the loser from one thread while the loser tears down its own
// cancellation slot on another, a use-after-free inside Asio. On a strand the
// two happen in turn.

#include <boost/asio/strand.hpp>

#include "core/async.h"

namespace velta {

inline Executor task_strand(Executor ex) { return asio::make_strand(std::move(ex)); }

}  // namespace velta

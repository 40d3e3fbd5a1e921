/*
 * Hands each notification either to one queued waiter or to the `pending` flag. `notify`,
 * `take_pending` and `wait` decide under the same mutex, so a notification cannot slip between a
 * waiter's check of the flag and its joining the queue.
 */
#include "core/permit_signal.h"

#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>

#include "core/wait_queue.h"

namespace velta {

struct PermitSignal::State : detail::WaitQueue {
    bool pending = false;
};

PermitSignal::PermitSignal() : state_(std::make_shared<State>()) {}

void PermitSignal::notify() {
    std::optional<detail::WaitQueue::Waiter> waiter;
    {
        std::lock_guard lock(state_->mu);
        waiter = state_->pop_locked();
        // Sets a flag, not a count: three calls with nobody waiting leave one permit.
        if (!waiter) state_->pending = true;
    }
    // Completed after the lock is released, so the waiter's continuation never runs under the
    // mutex.
    if (waiter) std::move(*waiter).complete({});
}

bool PermitSignal::take_pending() {
    std::lock_guard lock(state_->mu);
    return std::exchange(state_->pending, false);
}

Task<void> PermitSignal::wait() {
    // Not a coroutine: temporaries inside a co_await expression are fragile
    // with this compiler, so the awaitable is made here and returned.
    return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [state = state_](auto handler) {
            // Runs when the returned awaitable is awaited, not when `wait` is called; the captured
            // `state` keeps the queue alive even if the signal object is gone.
            std::unique_lock lock(state->mu);
            if (state->pending) {
                state->pending = false;
                lock.unlock();
                detail::WaitQueue::complete(std::move(handler), {});
                return;
            }
            state->push_locked(std::move(handler));
        },
        asio::use_awaitable);
}

}  // namespace velta

#include "core/async_mutex.h"

#include <condition_variable>

#include <boost/asio/async_result.hpp>
#include <boost/system/system_error.hpp>

namespace velta {

namespace {
// Not a coroutine: temporaries inside a co_await expression are fragile with
// this compiler, so the awaitable is made here. Completes with the lock
// already handed over (see unlock).
template <class State>
Task<void> wait_for_lock(std::shared_ptr<State> state_) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [state = state_](auto handler) {
            std::unique_lock lock(state->mu);
            if (!state->locked) {
                state->locked = true;
                lock.unlock();
                detail::WaitQueue::complete(std::move(handler), {});
                return;
            }
            state->push_locked(std::move(handler));
        },
        asio::use_awaitable);
}
}  // namespace

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    // Taken before the first suspension: the wait needs nothing of `this`.
    std::shared_ptr<State> state = state_;
    co_await wait_for_lock(state);
    co_return Guard(std::move(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(state_->mu);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
    struct Wait {
        std::mutex mu;
        std::condition_variable cv;
        bool got = false;
    };
    auto wait = std::make_shared<Wait>();
    {
        std::unique_lock lock(state_->mu);
        if (!state_->locked) {
            state_->locked = true;
            return Guard(state_);
        }
        // Queued like any other waiter, so arrival order holds.
        state_->push_locked([wait](boost::system::error_code) {
            std::lock_guard l(wait->mu);
            wait->got = true;
            wait->cv.notify_all();
        });
    }
    std::unique_lock l(wait->mu);
    wait->cv.wait(l, [&] { return wait->got; });
    return Guard(state_);
}

void AsyncMutex::unlock(std::shared_ptr<State> state) {
    std::optional<detail::WaitQueue::Waiter> next;
    {
        std::lock_guard lock(state->mu);
        next = state->pop_locked();
        // With a waiter the lock passes to it and stays taken.
        if (!next) state->locked = false;
    }
    if (next) std::move(*next).complete({});
}

}  // namespace velta

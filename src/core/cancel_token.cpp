#include "core/cancel_token.h"

#include <boost/asio/async_result.hpp>

namespace velta {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    std::vector<detail::WaitQueue::Waiter> woken;
    {
        std::lock_guard lock(state_->mu);
        if (state_->raised.exchange(true, std::memory_order_acq_rel)) return;
        woken = state_->take_all_locked();
    }
    for (auto& w : woken) std::move(w).complete({});
}

Task<void> CancelToken::cancelled() const {
    // Not a coroutine: temporaries inside a co_await expression are fragile
    // with this compiler, so the awaitable is made here and returned.
    return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [state = state_](auto handler) {
            std::unique_lock lock(state->mu);
            if (state->raised.load(std::memory_order_acquire)) {
                lock.unlock();
                detail::WaitQueue::complete(std::move(handler), {});
                return;
            }
            state->push_locked(std::move(handler));
        },
        asio::use_awaitable);
}

}  // namespace velta

/*
 * Implements waiting for a task's end and the ways of ending it. Coroutines wait in the shared
 * state's queue and threads on its condition variable; mark_finished wakes both. A TaskHandle
 * gives up its parts on the first stop or discard, so later calls do nothing.
 */
#include "core/task_handle.h"

#include <boost/asio/async_result.hpp>

#include "core/log.h"

namespace velta {

JoinHandle::JoinHandle() : state_(std::make_shared<State>()) {}

bool JoinHandle::finished() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
}

void JoinHandle::mark_finished() const {
    std::vector<detail::WaitQueue::Waiter> woken;
    {
        std::lock_guard lock(state_->mu);
        if (state_->done) return;
        state_->done = true;
        // Taken under the lock that sets the flag: a joiner either is in this list or sees the
        // task done, so none is missed. They are completed after unlocking, as a resumed handler
        // may use this handle again.
        woken = state_->take_all_locked();
    }
    state_->cv.notify_all();
    for (auto& w : woken) std::move(w).complete({});
}

Task<void> JoinHandle::join() const {
    // Not a coroutine: temporaries inside a co_await expression are fragile
    // with this compiler, so the awaitable is made here and returned.
    return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [state = state_](auto handler) {
            std::unique_lock lock(state->mu);
            if (state->done) {
                // Unlocked first, so that the handler never completes under the mutex.
                lock.unlock();
                detail::WaitQueue::complete(std::move(handler), {});
                return;
            }
            state->push_locked(std::move(handler));
        },
        asio::use_awaitable);
}

void JoinHandle::join_blocking() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->done; });
}

Task<void> TaskHandle::stop() {
    // Moved into the coroutine's frame, so the join state lives through the wait even if the
    // handle goes meanwhile.
    auto parts = std::move(parts_);
    if (parts) {
        parts->token.cancel();
        co_await parts->join.join();
    }
}

void TaskHandle::stop_blocking() {
    auto parts = std::move(parts_);
    if (!parts) return;
    parts->token.cancel();
    parts->join.join_blocking();
}

void TaskHandle::discard() {
    auto parts = std::move(parts_);
    if (parts) parts->token.cancel();
}

namespace detail {

// Rethrows to recover the exception's type; the pointer must not be null.
void log_task_failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        log::warn("velta_mails_lib::core::task", "tâche terminée sur une erreur : {}", ex.what());
    } catch (...) {
        log::warn("velta_mails_lib::core::task", "tâche terminée sur une erreur inconnue");
    }
}
}  // namespace detail

}  // namespace velta

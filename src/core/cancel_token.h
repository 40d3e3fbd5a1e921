#pragma once
// A cancellation signal shared between a task and whoever may stop it.
// Raising it is cooperative: the task sees it through is_cancelled() or by
// awaiting cancelled(), typically raced against its own wait:
//
//   auto waiting = race(token.cancelled(), clock.sleep_for(30s));  // core/race.h
//   co_await std::move(waiting);
//
// Copies share one signal. Thread-safe.

#include <atomic>
#include <memory>

#include "core/async.h"
#include "core/wait_queue.h"

namespace velta {

class CancelToken {
public:
    CancelToken();

    void cancel() const;
    bool is_cancelled() const { return state_->raised.load(std::memory_order_acquire); }
    // Completes once the signal is raised (at once if it already is). When
    // the wait itself is cancelled it ends with operation_aborted.
    Task<void> cancelled() const;

private:
    struct State : detail::WaitQueue {
        std::atomic<bool> raised{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace velta

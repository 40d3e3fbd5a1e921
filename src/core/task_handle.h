#pragma once
// Background tasks with a cancellation signal and a way to wait for their end.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/task_strand.h"
#include "core/wait_queue.h"

namespace velta {

// Completes when its task has ended (normally, on an exception, or because
// the runtime stopped). Copies share one state. Thread-safe.
class JoinHandle {
public:
    JoinHandle();

    bool finished() const;
    Task<void> join() const;
    // For threads outside the runtime; never call it from a runtime worker
    // that the task may need.
    void join_blocking() const;

    void mark_finished() const;

private:
    struct State : detail::WaitQueue {
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

// A task's cancellation signal and its join handle. Ending a task:
//   stop()    raise the signal, then wait until the task has ended;
//   discard() raise the signal and let go without waiting.
// Dropping a handle discards it, so a lost handle never leaves its task
// running unasked. Tasks should have ended before their runtime is
// destroyed: a task still waiting on a signal, a join or an AsyncMutex then
// is not reclaimed (at process end this does not matter).
class TaskHandle {
public:
    TaskHandle(CancelToken token, JoinHandle join)
        : parts_(std::make_unique<Parts>(Parts{std::move(token), std::move(join)})) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            discard();
            parts_ = std::move(other.parts_);
        }
        return *this;
    }
    ~TaskHandle() { discard(); }

    // False once stopped, discarded or moved from.
    bool valid() const { return parts_ != nullptr; }
    bool finished() const { return !parts_ || parts_->join.finished(); }
    const CancelToken& token() const { return parts_->token; }

    Task<void> stop();
    void stop_blocking();
    void discard();

private:
    struct Parts {
        CancelToken token;
        JoinHandle join;
    };
    std::unique_ptr<Parts> parts_;
};

namespace detail {
void log_task_failure(std::exception_ptr e);
struct MarkFinished {
    JoinHandle join;
    ~MarkFinished() { join.mark_finished(); }
};
// Runs `body(token)` and marks `join` finished however it ends (its frame
// destroyed by a stopped runtime included). `body` lives in this frame, so a
// lambda's captures outlast the task.
template <class Body>
Task<void> run_joined(Body body, CancelToken token, JoinHandle join) {
    MarkFinished finish{std::move(join)};
    co_await body(std::move(token));
}
}  // namespace detail

// Every task starts here, each on a strand of its own made from `pool`: a
// race inside a task needs one, and a task on the bare pool would run its
// steps on several threads at once.

// Starts `body(token)` with a fresh signal; `body` returns Task<void>.
// An exception that ends the task is logged, not propagated.
template <class Body>
TaskHandle spawn_task(Executor pool, Body body) {
    CancelToken token;
    JoinHandle join;
    asio::co_spawn(task_strand(std::move(pool)), detail::run_joined(std::move(body), token, join),
                   [](std::exception_ptr e) {
                       if (e) detail::log_task_failure(e);
                   });
    return TaskHandle(std::move(token), std::move(join));
}

// Starts a task that nobody stops or waits for; failures are logged.
inline void spawn_detached(Executor pool, Task<void> task) {
    asio::co_spawn(task_strand(std::move(pool)), std::move(task), [](std::exception_ptr e) {
        if (e) detail::log_task_failure(e);
    });
}

// The same on a strand the task shares with its starter (a socket's
// watchdog, the workers of one batch), whose state is the strand's.
inline void spawn_detached_on(const Strand& strand, Task<void> task) {
    asio::co_spawn(strand, std::move(task), [](std::exception_ptr e) {
        if (e) detail::log_task_failure(e);
    });
}

// The same, calling `ended()` once the task has ended, however it ended.
template <class Ended>
void spawn_detached_on(const Strand& strand, Task<void> task, Ended ended) {
    asio::co_spawn(strand, std::move(task), [ended = std::move(ended)](std::exception_ptr e) mutable {
        if (e) detail::log_task_failure(e);
        ended();
    });
}

}  // namespace velta

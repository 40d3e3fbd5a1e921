#pragma once
// Tasks that must run one after another, in the order they were handed in,
// although they are handed in from anywhere and return at once: the first
// push starts a runner, later pushes queue behind it, and the runner ends
// when the queue is empty.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/async.h"
#include "core/task_handle.h"

namespace velta {

class SerialTasks {
public:
    using Job = std::function<Task<void>()>;

    void push(Executor ex, Job job) {
        {
            std::lock_guard lock(state_->mu);
            state_->queue.push_back(std::move(job));
            if (state_->running) return;
            state_->running = true;
        }
        spawn_detached(std::move(ex), run(state_));
    }

private:
    struct State {
        std::mutex mu;
        std::deque<Job> queue;
        bool running = false;
    };

    static Task<void> run(std::shared_ptr<State> state) {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(state->mu);
                if (state->queue.empty()) {
                    state->running = false;
                    co_return;
                }
                job = std::move(state->queue.front());
                state->queue.pop_front();
            }
            // A failed job is logged and the queue goes on: a stuck runner would stop every later one.
            try {
                auto running = job();
                co_await std::move(running);
            } catch (...) {
                detail::log_task_failure(std::current_exception());
            }
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velta

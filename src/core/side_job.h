#pragma once
// A job handed to another thread (the blocking pool) to run beside the
// caller's own work, joined when the caller needs its result. A job that no
// thread has taken by then is run by the caller itself: the caller may hold
// one of the pool's threads, and waiting for a job queued behind it, or
// behind other such callers, could wait forever.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velta {

// Runs a job on another thread soon (a pool's post). It may also run it
// late or never: the job then does nothing or is run by its joiner.
using RunBeside = std::function<void(std::function<void()>)>;

template <class T>
class SideJob {
public:
    // Hands `job` to `runner`; with no runner (or one that throws) the job
    // runs in join().
    SideJob(const RunBeside& runner, std::function<T()> job) : state_(std::make_shared<State>()) {
        state_->job = std::move(job);
        if (!runner) return;
        try {
            runner([state = state_] {
                if (state->claim()) state->run();
            });
        } catch (...) {
            // Nothing started: join runs it.
        }
    }
    SideJob(const SideJob&) = delete;
    SideJob& operator=(const SideJob&) = delete;
    // The job may reach into the caller's frame: never leave it running.
    ~SideJob() {
        if (!joined_ && !state_->claim()) state_->wait();
    }

    // The job's result, or its exception; once.
    T join() {
        joined_ = true;
        if (state_->claim()) state_->run();
        else state_->wait();
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool claimed = false, done = false;
        std::function<T()> job;
        std::optional<T> value;
        std::exception_ptr error;

        bool claim() {
            std::lock_guard lock(mu);
            if (claimed) return false;
            claimed = true;
            return true;
        }
        void run() {
            try {
                value.emplace(job());
            } catch (...) {
                error = std::current_exception();
            }
            job = nullptr;
            std::lock_guard lock(mu);
            done = true;
            cv.notify_all();
        }
        void wait() {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return done; });
        }
    };
    std::shared_ptr<State> state_;
    bool joined_ = false;
};

}  // namespace velta

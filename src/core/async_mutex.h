#pragma once
// A mutex for coroutines: waiting for it suspends the task, not the thread.
// Waiters get it in arrival order. Threads outside the runtime may take it
// with lock_blocking(). The guard unlocks when it goes out of scope, and it
// shares the lock's state: a guard that outlives its mutex still unlocks
// safely (a command's frame ending after its owner let the mutex go).

#include <memory>
#include <optional>
#include <utility>

#include "core/async.h"
#include "core/wait_queue.h"

namespace velta {

class AsyncMutex {
    struct State;

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& o) noexcept : state_(std::move(o.state_)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        bool owns_lock() const { return state_ != nullptr; }
        void unlock() {
            if (state_) AsyncMutex::unlock(std::move(state_));
        }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex() : state_(std::make_shared<State>()) {}

    Task<Guard> lock();
    std::optional<Guard> try_lock();
    Guard lock_blocking();

private:
    static void unlock(std::shared_ptr<State> state);
    struct State : detail::WaitQueue {
        bool locked = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace velta

#pragma once
// A mutex for coroutines: waiting for it suspends the task, not the thread.
// Waiters get it in arrival order. Threads outside the runtime may take it
// with lock_blocking(). The guard unlocks when it goes out of scope.

#include <memory>
#include <optional>
#include <utility>

#include "core/async.h"
#include "core/wait_queue.h"

namespace velta {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        bool owns_lock() const { return m_ != nullptr; }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() : state_(std::make_shared<State>()) {}

    Task<Guard> lock();
    std::optional<Guard> try_lock();
    Guard lock_blocking();

private:
    void unlock();
    struct State : detail::WaitQueue {
        bool locked = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace velta

/*
 * Runs the I/O context on a set of worker threads beside a separate blocking pool. The work guard
 * keeps the workers inside their run while there is nothing to do; resetting it lets them leave
 * once the work is done, and stopping the context makes them leave at once. Each worker counts
 * itself out on exit, and wait_until_idle watches that count.
 */
#include "core/runtime.h"

#include <functional>
#include <stdexcept>

#include "core/thread_marks.h"

namespace velta {

namespace {
thread_local Runtime* t_current = nullptr;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(workers ? workers : std::max(1u, std::thread::hardware_concurrency()))),
      guard_(io_.get_executor()),
      blocking_(blocking_threads ? blocking_threads : 1) {
    std::size_t n = workers ? workers : std::max(1u, std::thread::hardware_concurrency());
    threads_.reserve(n);
    // Set before the first thread starts: a worker that left early would otherwise decrement a
    // count still at zero.
    running_workers_ = n;
    for (std::size_t i = 0; i < n; ++i) {
        threads_.emplace_back([this] {
            t_current = this;
            mark_this_thread(ThreadMark::runtime_worker);
            io_.run();
            mark_this_thread(ThreadMark::none);
            t_current = nullptr;
            std::lock_guard lock(idle_mu_);
            --running_workers_;
            idle_cv_.notify_all();
        });
    }
}

Runtime::~Runtime() { stop(); }

// Must not run on a worker, since a thread cannot join itself. A second call, such as the
// destructor's, finds no threads left to join.
void Runtime::stop() {
    guard_.reset();
    io_.stop();
    blocking_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    blocking_.join();
}

bool Runtime::wait_until_idle(std::chrono::milliseconds bound, const std::function<void()>& meanwhile) {
    // Every spawned task holds work on the context until it ends, so the
    // workers leave their run once the last one has.
    guard_.reset();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(idle_mu_);
    while (running_workers_ > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (meanwhile) {
            // Released so that a worker can count itself out while the callback runs.
            lock.unlock();
            meanwhile();
            lock.lock();
        }
        // The wait is cut into 10 ms slices so that the callback and the deadline get their turn:
        // with a bound of 25 ms, false comes at about 30 ms.
        idle_cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return running_workers_ == 0; });
    }
    return true;
}

Runtime* Runtime::current() { return t_current; }

}  // namespace velta

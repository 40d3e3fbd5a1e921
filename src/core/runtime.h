#pragma once
// The asynchronous runtime: one pool of worker threads running coroutines,
// and a second pool for blocking work (database operations, the credential
// store, file and process work) so that workers never block.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async.h"

namespace velta {

using BlockingExecutor = asio::thread_pool::executor_type;

class Runtime {
public:
    // 0 workers: one per core.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 16);
    ~Runtime();  // stops both pools and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() { return io_.get_executor(); }
    BlockingExecutor blocking_executor() { return blocking_.get_executor(); }

    // Stops both pools: suspended tasks are destroyed, pending work dropped.
    void stop();
    // Lets the tasks end by themselves before a stop: waits up to `bound`
    // until no task is left (a task parked on a signal at the stop would
    // never be reclaimed), calling `meanwhile` between looks (a test moves its
    // clock there). True when none is left; the runtime then takes no new work.
    bool wait_until_idle(std::chrono::milliseconds bound, const std::function<void()>& meanwhile = {});

    // The runtime whose worker runs the calling thread, or nullptr.
    static Runtime* current();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
    std::mutex idle_mu_;
    std::condition_variable idle_cv_;
    std::size_t running_workers_ = 0;  // workers still inside their run
};

namespace detail {
template <class F, class R = std::invoke_result_t<F>>
Task<std::optional<R>> call_boxed(F f) {
    co_return std::optional<R>(f());
}
template <class F>
Task<void> call_void(F f) {
    f();
    co_return;
}
// Resumes the awaiting coroutine without tying its cancellation to the call.
inline auto unlinked_awaitable() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable); }
}  // namespace detail

// Runs `f` on the blocking pool and resumes the calling coroutine on its own
// executor with the result; an exception from `f` is rethrown in the caller.
// A blocking call cannot be interrupted, so the caller's cancellation is not
// handed on: this Asio forwards it to the pool as a post that may run after
// the finished call's cancellation state is gone. The caller still sees its
// own cancellation at its next wait.
template <class F, class R = std::invoke_result_t<F>>
Task<R> run_blocking(BlockingExecutor pool, F f) {
    if constexpr (std::is_void_v<R>) {
        auto running = asio::co_spawn(pool, detail::call_void(std::move(f)), detail::unlinked_awaitable());
        co_await std::move(running);
    } else {
        // Boxed: the result type need not be default-constructible (Result<T>).
        auto running = asio::co_spawn(pool, detail::call_boxed<F, R>(std::move(f)), detail::unlinked_awaitable());
        auto boxed = co_await std::move(running);
        co_return std::move(*boxed);
    }
}

// The same on `pool`, or when none on the blocking pool of the runtime
// running the caller. Outside a runtime, none is a set-up fault: the work
// never runs on the caller's thread instead.
template <class F, class R = std::invoke_result_t<F>>
Task<R> run_blocking(const std::optional<BlockingExecutor>& pool, F f) {
    if (pool) co_return co_await run_blocking(*pool, std::move(f));
    Runtime* rt = Runtime::current();
    if (!rt) throw std::logic_error("run_blocking outside the runtime: give the blocking pool");
    co_return co_await run_blocking(rt->blocking_executor(), std::move(f));
}

// The same on the blocking pool of the runtime running the caller.
template <class F, class R = std::invoke_result_t<F>>
Task<R> run_blocking(F f) {
    co_return co_await run_blocking(std::optional<BlockingExecutor>(), std::move(f));
}

}  // namespace velta

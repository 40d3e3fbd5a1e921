#pragma once
// One operation run on the runtime's blocking pool and awaited from the
// asynchronous side. The job owns its inputs (moved into the callable, a
// shared Db handle for database work) and runs exactly once on a pool
// thread. A job that throws comes back as an error of the bare-message kind
// carrying the failure's description; background tasks may simply drop it.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "core/runtime.h"

namespace velta::storage {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// `F` returns a Result<T>; the awaiting side gets it unchanged, or the
// failure. Callers inside a coroutine name the callable before awaiting:
// g++ 12 corrupts a closure temporary with owned captures that is created
// inside a co_await expression.
template <class F, class R = std::invoke_result_t<F>>
    requires is_result<R>::value
Task<R> run_blocking_job(BlockingExecutor pool, F job) {
    try {
        auto task = run_blocking(std::move(pool), std::move(job));
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        co_return R(AppError::message(std::string("la tâche a échoué : ") + e.what()));
    } catch (...) {
        co_return R(AppError::message("la tâche a échoué"));
    }
}

}  // namespace velta::storage

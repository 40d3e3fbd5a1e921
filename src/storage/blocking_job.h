#pragma once
// One operation run on the blocking pool and awaited from the asynchronous
// side. The job owns its inputs (moved into the callable, a shared Db handle
// for database work) and runs exactly once on a pool thread. A job that
// throws comes back as an error of the bare-message kind carrying the
// failure's description; background tasks may simply drop it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace velta::storage {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// `F` returns a Result<T>; the awaiting side gets it unchanged, or the join failure.
template <class F>
    requires is_result<std::invoke_result_t<F>>::value
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking_job(boost::asio::any_io_executor pool, F job) {
    using R = std::invoke_result_t<F>;
    try {
        // co_spawn hands back a default-constructible value; a Result is not one.
        std::optional<R> out = co_await boost::asio::co_spawn(
            pool, [job = std::move(job)]() mutable -> boost::asio::awaitable<std::optional<R>> { co_return job(); },
            boost::asio::use_awaitable);
        co_return std::move(*out);
    } catch (const std::exception& e) {
        co_return R(AppError::message(std::string("la tâche a échoué : ") + e.what()));
    } catch (...) {
        co_return R(AppError::message("la tâche a échoué"));
    }
}

}  // namespace velta::storage

#pragma once
// A coroutine that wins a `||` race is resumed inside the completion of the
// race's group; starting the next race right there, before any suspension,
// can hand the new group a cancellation slot whose signal the old group is
// about to free. One trip through the executor after each race avoids it.

#include <boost/asio/post.hpp>

#include "core/async.h"

namespace velta::mail {

inline Task<void> settle_after_race() {
    auto ex = co_await asio::this_coro::executor;
    auto posted = asio::post(ex, asio::use_awaitable);
    co_await std::move(posted);
}

}  // namespace velta::mail

#pragma once
// Side jobs (core/side_job.h) on the runtime's blocking pool.

#include <functional>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/runtime.h"
#include "core/side_job.h"

namespace velta {

// Hands side jobs to `pool`; a pool that stopped drops them, and their
// joiners run them.
inline RunBeside run_beside_on(BlockingExecutor pool) {
    return [pool](std::function<void()> job) { asio::post(pool, std::move(job)); };
}

}  // namespace velta

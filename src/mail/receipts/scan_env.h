#pragma once
// What an INBOX scan needs beside its session: the store, reached only on
// the blocking pool so that no runtime thread waits on the database, and the
// clock of the time limit of each server step.

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/runtime.h"
#include "storage/blocking_job.h"
#include "storage/db.h"

namespace velta::mail {

// The longest a scan waits for the server to take a command or to send the
// next part of its answer. A long answer that keeps coming is never cut; a
// step that is cut leaves the session unusable.
inline constexpr std::chrono::seconds kScanStepLimit{20};

struct InboxScanEnv {
    std::shared_ptr<storage::Db> db;
    BlockingExecutor blocking;
    Clock* clock = nullptr;
    // A watcher's scan: once it is stopped (its account deleted or moved),
    // no store step runs, also one already queued on the pool.
    std::optional<CancelToken> stop;
};

inline AppError scan_stopped() { return AppError::message("watcher stopped"); }

// One store step on the blocking pool: `work(Db&)` answers a Result<T>.
template <class F>
auto on_scan_store(const InboxScanEnv& env, F work) -> Task<std::invoke_result_t<F&, storage::Db&>> {
    using R = std::invoke_result_t<F&, storage::Db&>;
    auto job = [db = env.db, stop = env.stop, work = std::move(work)]() mutable -> R {
        if (stop && stop->is_cancelled()) return R(scan_stopped());
        return work(*db);
    };
    auto task = storage::run_blocking_job(env.blocking, std::move(job));
    co_return co_await std::move(task);
}

}  // namespace velta::mail

/*
 * Runs the cache commands against the database, off the calling coroutine, and answers with what
 * comes back. Each command picks one of two templates: answer_short wraps a function over Db in a
 * blocking job, and answer_job starts a ready-made job with the pool and the database handle. Both
 * first check the application state, then wait in gate until start-up has released the database.
 */
#include "commands/cache_commands.h"

#include <memory>

#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "records/remote_images.h"
#include "storage/blocking_job.h"
#include "storage/db/cache_stats.h"
#include "storage/db/image_cache.h"
#include "storage/db/jobs.h"

namespace velta::commands {

namespace {

using DbHandle = std::shared_ptr<storage::Db>;

// None means that the call has already been answered with the start-up error, so callers must
// return without answering again.
Task<std::optional<DbHandle>> gate(app::AppState& state, platform::Invocation& call) {
    auto wait = state.startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return std::nullopt;
    }
    co_return std::move(db).value();
}

// Short statements: one pool visit, answered as they come back.
template <class F>
Task<void> answer_short(app::AppHandle& app, platform::Invocation& call, F work) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = gate(*state, call);
    std::optional<DbHandle> db = co_await std::move(opening);
    if (!db) co_return;
    // The job holds its own shared_ptr, which keeps the Db alive for as long as the work runs on
    // the pool. work is moved in for the same reason: it must not refer to this frame.
    auto job = [handle = *db, work = std::move(work)]() { return work(*handle); };
    auto running = storage::run_blocking_job(app.blocking(), std::move(job));
    auto outcome = co_await std::move(running);
    answer(call.resolver, outcome);
}

// One long job of storage/db/jobs on the blocking pool.
template <class Job>
Task<void> answer_job(app::AppHandle& app, platform::Invocation& call, Job job) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = gate(*state, call);
    std::optional<DbHandle> db = co_await std::move(opening);
    if (!db) co_return;
    // job is called right here and hands back something to await; running on the pool is its own
    // business. A function passed to this template must therefore accept the pool and a DbHandle,
    // not a Db reference.
    auto running = job(app.blocking(), std::move(*db));
    auto outcome = co_await std::move(running);
    answer(call.resolver, outcome);
}

}  // namespace

// A missing or unreadable "maxMb" is answered before the database is waited for.
Task<void> evict_image_cache(app::AppHandle& app, platform::Invocation& call) {
    auto max_mb = read_arg_or_answer<std::int64_t>(call, "maxMb");
    if (!max_mb) co_return;
    // Converted up front, so the lambda captures one plain number by value and can run later on
    // another thread.
    const std::int64_t budget = storage::image_budget_bytes(*max_mb);
    auto body = answer_short(app, call, [budget](storage::Db& db) { return storage::db_trim_image_cache(db, budget); });
    co_await std::move(body);
}

Task<void> clear_image_cache(app::AppHandle& app, platform::Invocation& call) {
    auto body = answer_short(app, call, [](storage::Db& db) { return storage::db_clear_image_caches(db); });
    co_await std::move(body);
}

Task<void> image_cache_stats(app::AppHandle& app, platform::Invocation& call) {
    // The return type is spelled out because the macro's early return yields an error and the last
    // line a stats value; both have to convert to the same Result.
    auto body = answer_short(app, call, [](storage::Db& db) -> Result<ImageCacheStats> {
        VELTA_ASSIGN_OR_RETURN(auto totals, storage::db_image_cache_totals(db));
        // The pair goes into ImageCacheStats by position, so the order of the totals and that of
        // the struct's fields must stay in step.
        return ImageCacheStats{totals.first, totals.second};
    });
    co_await std::move(body);
}

Task<void> image_cache_size(app::AppHandle& app, platform::Invocation& call) {
    auto body = answer_short(app, call, [](storage::Db& db) { return storage::db_image_cache_size(db); });
    co_await std::move(body);
}

Task<void> cache_stats(app::AppHandle& app, platform::Invocation& call) {
    auto body = answer_short(app, call, [](storage::Db& db) { return storage::db_cache_stats(db); });
    co_await std::move(body);
}

// Passes the job function itself, as do the two commands below; answer_job calls it once the
// database is open.
Task<void> clear_email_cache(app::AppHandle& app, platform::Invocation& call) {
    auto body = answer_job(app, call, &storage::clear_cache_job);
    co_await std::move(body);
}

Task<void> clear_all_caches(app::AppHandle& app, platform::Invocation& call) {
    auto body = answer_job(app, call, &storage::clear_all_caches_job);
    co_await std::move(body);
}

// Whatever the check returns, a result or an error, is the answer to the call.
Task<void> cache_integrity(app::AppHandle& app, platform::Invocation& call) {
    auto body = answer_job(app, call, &storage::integrity_job);
    co_await std::move(body);
}

}  // namespace velta::commands

/*
 * Wraps blocking store operations as tasks for the runtime's pool. The database jobs hand a lambda
 * to run_blocking_job, and its shared handle keeps the Db alive until the job is done, even if the
 * caller lets go of its own. The SVG job uses no database and goes through the render gate
 * instead.
 */
#include "storage/db/jobs.h"

#include <utility>

#include "core/blocking_side_jobs.h"
#include "message/svg_raster.h"
#include "storage/blocking_job.h"
#include "storage/db/contacts_rebuild.h"
#include "storage/db/image_cache.h"
#include "storage/db/model_examples.h"
#include "storage/db/thread_audit.h"
#include "storage/db/threads.h"
#include "storage/journal.h"

namespace velta::storage {

// Each job captures its owned inputs by value; they are released with the
// callable when the job ends.

Task<Result<std::uint64_t>> threading_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db) {
    // Built before the next statement moves the pool away. The copy captured by the lambda is
    // passed on to the threading pass.
    auto beside = run_beside_on(pool);
    return run_blocking_job(std::move(pool), [account_id = std::move(account_id), db = std::move(db), beside] {
        return db_assign_threads_incremental(*db, account_id, beside);
    });
}

Task<Result<ConversationAudit>> thread_audit_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [account_id = std::move(account_id), db = std::move(db)] {
        return db_thread_audit(*db, account_id);
    });
}

Task<Result<std::int64_t>> contacts_rebuild_job(BlockingExecutor pool, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [db = std::move(db)] { return db_rebuild_contacts(*db); });
}

Task<Result<std::vector<std::string>>> integrity_job(BlockingExecutor pool, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [db = std::move(db)] { return db_integrity_check(*db); });
}

Task<Result<CacheStats>> clear_cache_job(BlockingExecutor pool, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [db = std::move(db)]() -> Result<CacheStats> {
        // A failure here returns at once, so neither the compaction nor the figures are attempted.
        VELTA_TRY(db_clear_mail_cache(*db));
        // The cache is already gone; a file that stays large is no reason to fail.
        (void)db_vacuum(*db);
        return db_cache_stats(*db);
    });
}

Task<Result<CacheStats>> clear_all_caches_job(BlockingExecutor pool, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [db = std::move(db)]() -> Result<CacheStats> {
        // Of the three cleaning steps only this one can fail the job. The results of the next two
        // are discarded, so the figures are still read after them.
        VELTA_TRY(db_clear_mail_cache(*db));
        (void)db_clear_image_caches(*db);
        (void)db_vacuum(*db);
        return db_cache_stats(*db);
    });
}

Task<Result<std::uint64_t>> model_examples_sync_job(BlockingExecutor pool, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [db = std::move(db)]() -> Result<std::uint64_t> {
        // Goes first so that examples it adds are there for the second step, which alone supplies
        // the number answered.
        VELTA_TRY(db_backfill_model_examples(*db));
        return db_apply_model_examples(*db);
    });
}

// The gate is held by reference across the suspension, so it must outlive the task; mime and bytes
// are owned by the coroutine.
Task<RenderedImage> svg_raster_job(BlockingExecutor pool, SvgRenderGate& gate, std::string mime,
                                   std::vector<std::uint8_t> bytes) {
    // An image that is not SVG comes back with its own type and bytes without touching the pool or
    // the gate.
    if (!mail::sniff_svg(mime, bytes)) co_return std::pair{std::move(mime), std::move(bytes)};
    // Covers both starting the render and awaiting it, so an exception from either becomes an
    // empty result and does not reach the awaiting side.
    try {
        auto render = gate.render(std::move(pool), std::move(mime), std::move(bytes));
        co_return co_await std::move(render);
    } catch (...) {
        // Treated like a renderer failure: the image is not shown.
        co_return RenderedImage{};
    }
}

}  // namespace velta::storage

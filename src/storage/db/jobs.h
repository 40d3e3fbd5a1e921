#pragma once
// The database jobs of the feature tables and the commands around them, each
// run once on the runtime's blocking pool with owned inputs and a shared
// handle to the store. The awaiting side gets the operation's result
// unchanged; a job that failed outright arrives as a bare-message error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "records/audit.h"
#include "storage/db.h"
#include "storage/db/cache_stats.h"
#include "storage/svg_render_gate.h"

namespace velta::storage {

// The incremental threading pass of an account, after a fetched page is stored.
Task<Result<std::uint64_t>> threading_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db);
// conversation_audit.
Task<Result<ConversationAudit>> thread_audit_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db);
// The address-book rebuild from the mail history; answers the contacts count.
Task<Result<std::int64_t>> contacts_rebuild_job(BlockingExecutor pool, std::shared_ptr<Db> db);
// cache_integrity: the problems found, empty when the store passes.
Task<Result<std::vector<std::string>>> integrity_job(BlockingExecutor pool, std::shared_ptr<Db> db);
// clear_email_cache: clears the cache, compacts the file (a failed compaction
// is dropped) and answers the figures after the clearing.
Task<Result<CacheStats>> clear_cache_job(BlockingExecutor pool, std::shared_ptr<Db> db);
// clear_all_caches: the mail cache, then the image and avatar caches and the
// compaction (failures of these two dropped), and the figures after them.
Task<Result<CacheStats>> clear_all_caches_job(BlockingExecutor pool, std::shared_ptr<Db> db);
// The category-model synchronisation: the backfill, then, only when it
// succeeded, the application of the stored examples.
Task<Result<std::uint64_t>> model_examples_sync_job(BlockingExecutor pool, std::shared_ptr<Db> db);
// An image of the image commands: handed back at once unless its SVG test
// recognises it, else rendered off the runtime through the gate; a renderer
// that fails, a render past the gate's limit or a job that fails outright
// all give nothing.
Task<RenderedImage> svg_raster_job(BlockingExecutor pool, SvgRenderGate& gate, std::string mime,
                                   std::vector<std::uint8_t> bytes);

}  // namespace velta::storage

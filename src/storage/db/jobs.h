#pragma once
// The database jobs of the feature tables and the commands around them, each
// run once on the runtime's blocking pool with owned inputs and a shared
// handle to the store. The awaiting side gets the operation's result
// unchanged; a job that failed outright arrives as a bare-message error.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "records/audit.h"
#include "storage/db.h"

namespace velta::storage {

// The incremental threading pass of an account, after a fetched page is stored.
Task<Result<std::uint64_t>> threading_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db);
// conversation_audit.
Task<Result<ConversationAudit>> thread_audit_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db);
// The address-book rebuild from the mail history; answers the contacts count.
Task<Result<std::int64_t>> contacts_rebuild_job(BlockingExecutor pool, std::shared_ptr<Db> db);
// cache_integrity: the problems found, empty when the store passes.
Task<Result<std::vector<std::string>>> integrity_job(BlockingExecutor pool, std::shared_ptr<Db> db);

}  // namespace velta::storage

#include "storage/db/jobs.h"

#include <utility>

#include "storage/blocking_job.h"
#include "storage/db/contacts_rebuild.h"
#include "storage/db/thread_audit.h"
#include "storage/db/threads.h"
#include "storage/journal.h"

namespace velta::storage {

// Each job captures its owned inputs by value; they are released with the
// callable when the job ends.

Task<Result<std::uint64_t>> threading_job(BlockingExecutor pool, std::string account_id, std::shared_ptr<Db> db) {
    return run_blocking_job(std::move(pool), [account_id = std::move(account_id), db = std::move(db)] {
        return db_assign_threads_incremental(*db, account_id);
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

}  // namespace velta::storage

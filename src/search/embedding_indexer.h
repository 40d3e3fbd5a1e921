#pragma once
// The embedding indexer: the long-running task that gives every mail
// queued for the search index its embedding, and its work on the queue (the
// text a mail is embedded from, one mail, one pull).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/task_handle.h"
#include "storage/db.h"
#include "storage/db/search_index.h"
#include "storage/index_wakeup.h"

namespace velta::search {

inline constexpr std::int64_t kIndexerBatch = 16;
// After a pull that failed.
inline constexpr std::chrono::seconds kIndexerRetryPause{10};
// With an empty queue and no wake-up, the queue is looked at again after this.
inline constexpr std::chrono::seconds kIndexerIdleRecheck{60};

// Subject twice (it weighs more), the sender, then the body; one per line.
std::string queued_mail_text(const storage::SearchQueueItem& item);

// Embeds and stores one mail; false when its text changed meanwhile (it
// stays queued and is embedded again from the newer text).
Result<bool> index_queued_mail(storage::Db& db, const storage::SearchQueueItem& item);

// Writes that failed this many times leave the mail out of later pulls, so
// that one mail the store keeps refusing cannot keep the indexer spinning.
// After each idle wait one mail left out is tried again; once it is written
// the store writes again (a disk no longer full) and all are taken up.
inline constexpr int kIndexerMaxFailures = 3;

// The mails whose embedding write failed, for the life of one indexer.
class IndexerFailures {
public:
    // Counts one failure; true when the mail has just been left out (a mail
    // on trial goes back out without being told again).
    bool record(const std::string& cache_id);
    // A mail written; when it was the one on trial, every mail left out is
    // taken up again with its full count of tries. Answers how many were.
    std::size_t written(const std::string& cache_id);
    // Puts the mail left out longest on trial: it is pulled once more.
    void try_one_again();
    const std::vector<std::string>& left_out() const { return left_out_; }

private:
    std::map<std::string, int> counts_;
    std::vector<std::string> left_out_;
    std::optional<std::string> on_trial_;
};

// One pull of up to `limit` queued mails, embedded in order; answers how
// many were pulled (0: the queue is empty). A failed write is logged and the
// next mail follows; with `failures`, failed mails are counted and the ones
// left out are not pulled.
Result<std::size_t> index_queue_once(storage::Db& db, std::int64_t limit = kIndexerBatch,
                                     IndexerFailures* failures = nullptr);

// The task body: drains the queue pull after pull (the database work and
// the embedding on `pool`), then sleeps until `wakeup` is notified or the
// idle re-check is due; ends when `token` is raised, leaving unpulled mails
// queued. No error ends it.
Task<void> run_embedding_indexer(BlockingExecutor pool, std::shared_ptr<storage::Db> db,
                                 std::shared_ptr<storage::IndexWakeup> wakeup, CancelToken token, Clock& clock);

// Starts the task on `ex` with a signal of its own and answers its handle.
TaskHandle spawn_embedding_indexer(Executor ex, BlockingExecutor pool, std::shared_ptr<storage::Db> db,
                                   std::shared_ptr<storage::IndexWakeup> wakeup, Clock& clock = system_clock());

}  // namespace velta::search

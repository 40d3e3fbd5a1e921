/*
 * Keeps the stored embeddings in step with the queue: run_embedding_indexer calls index_queue_once
 * on the blocking pool, which reads a batch, embeds each text and writes the vectors together with
 * the queued_at read beside them. One IndexerFailures object lives across the pulls of a run; it
 * supplies the ids to skip and is told how each write ended. The loop pauses after a failed pull,
 * idles after an empty one and otherwise pulls again.
 */
#include "search/embedding_indexer.h"

#include "core/log.h"
#include "core/race.h"
#include "text/text_embedder.h"

namespace velta::search {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::search::indexer";
}

std::string queued_mail_text(const storage::SearchQueueItem& item) {
    std::string text;
    if (item.subject) {
        // The 3 is for the three newlines: a subject of 3 bytes, a sender of 5 and a body of 10
        // reserve 6 + 5 + 10 + 3 = 24, exactly the final length.
        text.reserve(2 * item.subject->size() + item.sender_text.size() + (item.body ? item.body->size() : 0) + 3);
        text += *item.subject;
        text += '\n';
        text += *item.subject;
        text += '\n';
    }
    text += item.sender_text;
    text += '\n';
    if (item.body) text += *item.body;
    return text;
}

Result<bool> index_queued_mail(storage::Db& db, const storage::SearchQueueItem& item) {
    const auto bytes = embedding_to_bytes(embed_text(queued_mail_text(item)));
    return storage::db_put_email_embedding(db, item.cache_id, item.queued_at, bytes);
}

bool IndexerFailures::record(const std::string& cache_id) {
    // A failed trial ends here. The count is already at the limit, so the mail joins the back of
    // left_out_ and the next trial goes to another one if there is any.
    if (on_trial_ == cache_id) on_trial_.reset();
    const int failed = ++counts_[cache_id];
    // Failures 1 and 2 leave the mail in the pulls, 3 takes it out and answers true, and 4, after
    // a failed trial, takes it out again but answers false.
    if (failed < kIndexerMaxFailures) return false;
    left_out_.push_back(cache_id);
    return failed == kIndexerMaxFailures;
}

std::size_t IndexerFailures::written(const std::string& cache_id) {
    if (on_trial_ != cache_id) return 0;
    on_trial_.reset();
    counts_.erase(cache_id);
    for (const auto& id : left_out_) counts_.erase(id);
    const std::size_t taken_up = left_out_.size();
    left_out_.clear();
    return taken_up;
}

void IndexerFailures::try_one_again() {
    if (left_out_.empty()) return;
    // A trial never pulled (the mail left the queue meanwhile) is simply replaced.
    on_trial_ = left_out_.front();
    // The id has to leave left_out_, because that list is what the next pull skips. It was copied
    // into on_trial_ first, as erasing ends the reference from front().
    left_out_.erase(left_out_.begin());
}

Result<std::size_t> index_queue_once(storage::Db& db, std::int64_t limit, IndexerFailures* failures) {
    static const std::vector<std::string> none;
    // A reference to the live list, used by the query before any write below can change it. The
    // static empty vector gives it something lasting to refer to when there are no failures to
    // track.
    const std::vector<std::string>& skip = failures ? failures->left_out() : none;
    VELTA_ASSIGN_OR_RETURN(auto items, storage::db_search_queue_batch(db, limit, skip));
    std::vector<storage::EmbeddingWrite> writes;
    writes.reserve(items.size());
    for (const auto& item : items)
        writes.push_back({item.cache_id, item.queued_at, embedding_to_bytes(embed_text(queued_mail_text(item)))});
    std::size_t taken_up = 0;
    auto written = [&](const std::string& cache_id) {
        if (failures) taken_up += failures->written(cache_id);
    };
    // One transaction for the pull; when it fails, each mail on its own so
    // that one bad write does not hold back the others.
    if (storage::db_put_email_embeddings(db, writes).ok()) {
        for (const auto& w : writes) written(w.cache_id);
    } else {
        for (const auto& w : writes) {
            auto r = storage::db_put_email_embedding(db, w.cache_id, w.queued_at, w.embedding);
            // An answer of false (the text changed meanwhile) is also ok here: the store worked,
            // so it is not counted as a failure.
            if (r.ok()) {
                written(w.cache_id);
                continue;
            }
            log::warn(kLog, "indexer: failed to write embedding {}: {}", w.cache_id, r.error().text());
            if (failures && failures->record(w.cache_id))
                log::warn(kLog, "indexer: leaving {} out after {} failed writes", w.cache_id, kIndexerMaxFailures);
        }
    }
    if (taken_up > 0) log::info(kLog, "indexer: writes succeed again, taking up {} mails left out", taken_up);
    // Counts mails pulled, not written. If every write fails the caller still pulls again at once;
    // after the third failure these mails are skipped, and the pulls can reach 0.
    return items.size();
}

Task<void> run_embedding_indexer(BlockingExecutor pool, std::shared_ptr<storage::Db> db,
                                 std::shared_ptr<storage::IndexWakeup> wakeup, CancelToken token, Clock& clock) {
    auto failures = std::make_shared<IndexerFailures>();
    while (!token.is_cancelled()) {
        // The job shares ownership of the store and the failure counts, so both last as long as it
        // does. Pulls follow one another, so the counts need no lock.
        auto pull = [db, failures] { return index_queue_once(*db, kIndexerBatch, failures.get()); };
        Result<std::size_t> pulled = co_await run_blocking(pool, pull);
        if (token.is_cancelled()) break;
        if (!pulled.ok()) {
            log::warn(kLog, "indexer: failed to pull batch: {}", pulled.error().text());
            // New mail does not shorten this pause, unlike the idle wait below; only cancellation
            // does.
            auto pausing = race(token.cancelled(), clock.sleep_for(kIndexerRetryPause));
            co_await std::move(pausing);
        } else if (*pulled == 0) {
            auto idling = race(token.cancelled(), wakeup->wait(), clock.sleep_for(kIndexerIdleRecheck));
            co_await std::move(idling);
            // Whether the store writes again is only seen by writing.
            failures->try_one_again();
        }
        // A full or partial pull: the next one at once, until the queue is empty.
    }
    log::debug(kLog, "embedding indexer stopped");
}

TaskHandle spawn_embedding_indexer(Executor ex, BlockingExecutor pool, std::shared_ptr<storage::Db> db,
                                   std::shared_ptr<storage::IndexWakeup> wakeup, Clock& clock) {
    // The clock is held by reference and must outlive the task; the store and the wake-up are kept
    // alive by shared ownership.
    return spawn_task(std::move(ex), [pool, db = std::move(db), wakeup = std::move(wakeup),
                                      &clock](CancelToken token) -> Task<void> {
        co_await run_embedding_indexer(pool, db, wakeup, std::move(token), clock);
    });
}

}  // namespace velta::search

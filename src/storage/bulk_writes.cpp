#include "storage/bulk_writes.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::bulk_writes";

// Pages of merged index written per step between holds: a few milliseconds.
constexpr int kMergePagesPerStep = 64;
// The index's own merge settings (those the schema sets), put back when the
// last long writer leaves; a run that was killed left them changed in the
// index's config, so they are never read back as the ones to restore.
constexpr std::int64_t kDefaultAutomerge = 4;
constexpr std::int64_t kDefaultCrisismerge = 16;
// SQLite's own automatic checkpoint, put back when the connection was found
// without one: another long pass (the threads pass) that switched it off
// may end before this writer does, and must not be left without it.
constexpr std::int64_t kDefaultAutocheckpoint = 1000;
// While paced, only a level this full merges inside a commit: the steps
// between holds keep the levels far below it.
constexpr std::int64_t kPacedCrisismerge = 64;

Result<> set_index_merging(Connection& c, std::int64_t automerge, std::int64_t crisismerge) {
    return c.execute_batch(fmt::format("INSERT INTO emails_fts(emails_fts, rank) VALUES('automerge', {}); "
                                       "INSERT INTO emails_fts(emails_fts, rank) VALUES('crisismerge', {});",
                                       automerge, crisismerge));
}

}  // namespace

Result<> restore_index_merging_left_paced(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(bool has_config,
                           c.exists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'emails_fts_config'"));
    if (!has_config) return ok();
    VELTA_ASSIGN_OR_RETURN(auto automerge,
                           c.query_opt("SELECT v FROM emails_fts_config WHERE k = 'automerge'", {}, col0_int64));
    // Nothing but the pacing stores 0 there.
    if (!automerge || *automerge != 0) return ok();
    return set_index_merging(c, kDefaultAutomerge, kDefaultCrisismerge);
}

std::shared_ptr<BulkWrites> BulkWrites::enter(const std::shared_ptr<Db>& db) {
    std::lock_guard lock(db->bulk_writes_lock());
    auto& slot = db->bulk_writes_slot();
    if (auto running = slot.lock()) return running;
    // The settings go back under the slot's lock, so that a writer entering
    // meanwhile reads the restored ones, not ours.
    std::shared_ptr<BulkWrites> fresh(new BulkWrites(db), [](BulkWrites* b) {
        const std::shared_ptr<Db> owner = b->db_;  // keeps the lock alive past the delete
        std::lock_guard held(owner->bulk_writes_lock());
        delete b;
    });
    slot = fresh;
    return fresh;
}

BulkWrites::BulkWrites(std::shared_ptr<Db> db) : db_(std::move(db)), last_checkpoint_(std::chrono::steady_clock::now()) {
    auto set = db_->with_connection([&](Connection& c) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(std::string mode,
                               c.query_row("PRAGMA journal_mode", {}, [](const Row& row) { return row.text(0); }));
        // Without the write-ahead journal NORMAL would give up durability.
        if (mode != "wal") return ok();
        VELTA_ASSIGN_OR_RETURN(std::int64_t pages, c.query_row("PRAGMA wal_autocheckpoint", {}, col0_int64));
        VELTA_ASSIGN_OR_RETURN(std::int64_t sync, c.query_row("PRAGMA synchronous", {}, col0_int64));
        VELTA_TRY(c.execute_batch("PRAGMA wal_autocheckpoint = 0"));
        saved_autocheckpoint_ = pages;
        paced_ = true;
        if (sync > 1) {
            VELTA_TRY(c.execute_batch("PRAGMA synchronous = NORMAL"));
            saved_synchronous_ = sync;
        }
        VELTA_ASSIGN_OR_RETURN(std::int64_t cache, c.query_row("PRAGMA cache_size", {}, col0_int64));
        VELTA_TRY(c.execute_batch(fmt::format("PRAGMA cache_size = {}", -kBulkWritePageCacheKib)));
        saved_cache_size_ = cache;
        return set_index_merging(c, 0, kPacedCrisismerge);
    });
    if (!set.ok()) log::warn(kLog, "écritures longues : réglages non appliqués ({})", set.error().text());
}

BulkWrites::~BulkWrites() {
    if (!paced_) return;
    // The index's merging goes back first, in one commit still unsynced, so
    // that the last checkpoint folds it back with the rest: written after it
    // under FULL, its commits each synced the journal under the lock (over a
    // second on a busy disk).
    auto merging = db_->with_connection([](Connection& c) {
        return with_transaction(c, [&] { return set_index_merging(c, kDefaultAutomerge, kDefaultCrisismerge); });
    });
    checkpoint_now();
    // Each setting on its own, so that one failure does not keep the others.
    auto restored = db_->with_connection([&](Connection& c) -> Result<> {
        Result<> out = std::move(merging);
        auto keep_first = [&out](Result<> r) {
            if (out.ok() && !r.ok()) out = std::move(r);
        };
        if (saved_synchronous_)
            keep_first(c.execute_batch(fmt::format("PRAGMA synchronous = {}", *saved_synchronous_)));
        if (saved_cache_size_)
            keep_first(c.execute_batch(fmt::format("PRAGMA cache_size = {}", *saved_cache_size_)));
        if (saved_autocheckpoint_) {
            const std::int64_t pages = *saved_autocheckpoint_ > 0 ? *saved_autocheckpoint_ : kDefaultAutocheckpoint;
            keep_first(c.execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", pages)));
        }
        return out;
    });
    if (!restored.ok()) log::warn(kLog, "écritures longues : réglages non rétablis ({})", restored.error().text());
}

void BulkWrites::between_holds() {
    db_->let_waiters_in();
    if (!paced_) return;
    {
        std::lock_guard lock(mu_);
        if (std::chrono::steady_clock::now() - last_checkpoint_ >= checkpoint_every) {
            checkpoint_locked();
            db_->let_waiters_in();
        }
    }
    // The first commit after a checkpoint starts the journal over and syncs
    // its header: the merge step, a short hold, takes that sync rather than
    // a hold full of rows. A positive step merges only a level that has
    // filled up, at most this many pages: never the whole index at once.
    (void)db_->with_connection([](Connection& c) {
        return c.execute_batch(fmt::format("INSERT INTO emails_fts(emails_fts, rank) VALUES('merge', {})",
                                           kMergePagesPerStep));
    });
    db_->let_waiters_in();
}

void BulkWrites::checkpoint_now() {
    std::lock_guard lock(mu_);
    checkpoint_locked();
}

std::uint64_t BulkWrites::checkpoints() const {
    std::lock_guard lock(mu_);
    return checkpoints_;
}

namespace {

// Syncs what the commits wrote to the journal file, off the connection's
// lock: the checkpoint then syncs little more of it while holding the lock.
// A file that cannot be opened only leaves that sync to the checkpoint.
void sync_journal_file(const std::filesystem::path& db_path) {
    const std::string journal = db_path.string() + "-wal";
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fdatasync(fd);
    ::close(fd);
}

}  // namespace

void BulkWrites::checkpoint_locked() {
    last_checkpoint_ = std::chrono::steady_clock::now();
    if (!paced_) return;
    sync_journal_file(db_->path());
    // PASSIVE never waits for a reader: what it cannot copy yet goes at the
    // next one. Taken often, it copies what a fraction of a second wrote;
    // it also syncs the journal, which bounds what a power cut can take.
    auto done = db_->with_connection([](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(PASSIVE)"); });
    if (done.ok()) ++checkpoints_;
    else log::warn(kLog, "écritures longues : journal non ramené ({})", done.error().text());
}

}  // namespace velta::storage

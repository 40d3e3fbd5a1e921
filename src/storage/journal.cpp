/*
 * Runs SQLite upkeep through the shared `Db`: WAL checkpoints, an integrity check and compaction.
 * The one-shot functions differ in how they take the connection, while the periodic loop goes
 * through `db_wal_checkpoint` on a blocking executor and then measures the WAL file.
 * `JournalTask::start` and the loop share only a mutex-guarded weak reference, which a later
 * `start` can point at another database while the loop keeps running.
 */
#include "storage/journal.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>

#include "core/log.h"
#include "core/runtime.h"
#include "core/task_handle.h"
#include "core/ui_language.h"
#include "storage/open.h"

namespace velta::storage {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::journal";

Result<CheckpointResult> checkpoint_on(Connection& c, bool truncate) {
    return c.query_row(truncate ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)",
                       {}, [](const Row& r) -> Result<CheckpointResult> {
                           CheckpointResult cp;
                           VELTA_ASSIGN_OR_RETURN(cp.busy, r.int64(0));
                           VELTA_ASSIGN_OR_RETURN(cp.log, r.int64(1));
                           VELTA_ASSIGN_OR_RETURN(cp.checkpointed, r.int64(2));
                           return cp;
                       });
}

}  // namespace

Result<CheckpointResult> db_wal_checkpoint(Db& db, bool truncate) {
    return db.with_connection_ignoring_poison([&](Connection& c) { return checkpoint_on(c, truncate); });
}

// An empty optional means that no checkpoint was tried; an error inside it means that one was
// tried and failed. With `truncate` false this runs PASSIVE, whatever the name suggests.
std::optional<Result<CheckpointResult>> db_wal_checkpoint_truncate(Db& db, bool truncate) {
    return db.try_with_connection([&](Connection& c) { return checkpoint_on(c, truncate); });
}

std::uint64_t wal_file_len(const Db& db) {
    std::error_code ec;
    auto n = std::filesystem::file_size(with_suffix(db.path(), "-wal"), ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::vector<std::string>> db_integrity_check(Db& db) {
    return db.with_connection([&](Connection& c) -> Result<std::vector<std::string>> {
        std::vector<std::string> problems;
        VELTA_TRY(c.for_each_row("PRAGMA integrity_check", {}, [&](const Row& r) -> Result<> {
            const auto* t = sqlite3_column_text(r.raw(), 0);
            std::string line = t ? reinterpret_cast<const char*>(t) : "";
            // A sound database yields the single row "ok", every other row describes a problem.
            if (line != "ok") problems.push_back(std::move(line));
            return ok();
        }));
        // FTS5 takes its check as a special insert and reports damage by failing, so an error here
        // becomes one more line in the list instead of failing the whole call.
        auto fts = c.execute("INSERT INTO emails_fts(emails_fts) VALUES('integrity-check')");
        if (!fts.ok()) {
            const std::string& inner = fts.error().inner();
            problems.push_back(fmt::format(fmt::runtime(localized("index de recherche : {}", "search index: {}",
                                                                  "Suchindex: {}")),
                                           inner));
        }
        return problems;
    });
}

// VACUUM fails inside an open transaction, so the connection must have none.
Result<> db_vacuum(Db& db) {
    return db.with_connection([](Connection& c) { return c.execute_batch("VACUUM;"); });
}

struct JournalTask::Shared {
    std::mutex mu;
    std::weak_ptr<Db> db;
};

asio::awaitable<void> JournalTask::journal_loop(std::shared_ptr<Shared> shared, std::chrono::milliseconds period,
                                     Observer observer, asio::any_io_executor runtime,
                                     BlockingExecutor blocking) {
    asio::steady_timer timer(runtime);
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        // Declared inside the loop, so the wait above holds no strong reference and the database
        // can close meanwhile.
        std::shared_ptr<Db> strong;
        {
            std::lock_guard slot(shared->mu);
            strong = shared->db.lock();
        }
        // A closed database only skips this pass; the loop lives on for one registered later.
        if (!strong) continue;
        struct Checked {
            Result<CheckpointResult> r;
            std::uint64_t len;
        };
        // The captured copy keeps the database open until the blocking work ends.
        auto checking = run_blocking(blocking, [strong] {
            auto r = db_wal_checkpoint(*strong, false);
            return Checked{std::move(r), wal_file_len(*strong)};
        });
        auto [r, len] = co_await std::move(checking);
        if (r.ok())
            log::debug(kLog, "journal : {}/{} pages recopiées (occupée : {}), {} Ko",
                       r->checkpointed, r->log, r->busy, len / 1024);
        else
            log::warn(kLog, "journal non ramené : {}", r.error().text());
        if (observer) observer(*strong, r);
        strong.reset();
    }
}

bool JournalTask::start(const std::shared_ptr<Db>& db, asio::any_io_executor runtime, BlockingExecutor blocking) {
    std::lock_guard lock(mu_);
    bool spawn = !shared_;
    if (spawn) shared_ = std::make_shared<Shared>();
    {
        std::lock_guard slot(shared_->mu);
        shared_->db = db;
    }
    // The reference is stored before this point, so a new loop finds it on its first pass.
    if (!spawn) return false;
    auto shared = shared_;
    auto period = period_;
    auto observer = observer_;
    spawn_detached(runtime, journal_loop(shared, period, observer, runtime, blocking));
    return true;
}

void start_journal_task(const std::shared_ptr<Db>& db, asio::any_io_executor runtime, BlockingExecutor blocking) {
    // One instance per process: executors passed after the first call go unused.
    static JournalTask task;
    task.start(db, std::move(runtime), std::move(blocking));
}

}  // namespace velta::storage

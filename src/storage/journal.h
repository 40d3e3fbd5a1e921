#pragma once
// The write-ahead journal folded back into the main file (at opening, every
// five minutes, at exit), the integrity check and compaction.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "storage/db.h"

namespace velta::storage {

struct CheckpointResult {
    std::int64_t busy = 0;          // 1 when another connection kept it from completing
    std::int64_t log = 0;           // frames in the journal
    std::int64_t checkpointed = 0;  // frames copied back
};

// Blocking lock, a poisoned mark ignored; TRUNCATE when `truncate`, else PASSIVE.
Result<CheckpointResult> db_wal_checkpoint(Db& db, bool truncate);
// Never waits: none when the connection is held by another thread or poisoned.
std::optional<Result<CheckpointResult>> db_wal_checkpoint_truncate(Db& db, bool truncate);
// Size of the "-wal" file; 0 when it cannot be read.
std::uint64_t wal_file_len(const Db& db);
// The problems found; empty when the database and the search index pass.
Result<std::vector<std::string>> db_integrity_check(Db& db);
Result<> db_vacuum(Db& db);

// The periodic PASSIVE checkpoint. It holds the registered Db only weakly,
// so it never keeps a database alive.
class JournalTask {
public:
    using Observer = std::function<void(const Db&, const Result<CheckpointResult>&)>;
    explicit JournalTask(std::chrono::milliseconds period = std::chrono::seconds(300),
                         Observer observer = {})
        : period_(period), observer_(std::move(observer)) {}

    // Registers `db`; the first call spawns the loop on `runtime`, which runs
    // each checkpoint on `blocking`. Later calls only replace the reference.
    // Answers whether this call spawned the loop.
    bool start(const std::shared_ptr<Db>& db, boost::asio::any_io_executor runtime, BlockingExecutor blocking);

private:
    struct Shared;
    static boost::asio::awaitable<void> journal_loop(std::shared_ptr<Shared> shared, std::chrono::milliseconds period,
                                                     Observer observer, boost::asio::any_io_executor runtime,
                                                     BlockingExecutor blocking);
    std::chrono::milliseconds period_;
    Observer observer_;
    std::shared_ptr<Shared> shared_;
    std::mutex mu_;
};

// The process-wide journal task (five-minute period).
void start_journal_task(const std::shared_ptr<Db>& db, boost::asio::any_io_executor runtime, BlockingExecutor blocking);

}  // namespace velta::storage

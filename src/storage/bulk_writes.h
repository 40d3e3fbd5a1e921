#pragma once
// The pacing of a long writer (the offline download) on the store's one
// connection, so that the window's reads never wait long behind it. While
// one runs the connection commits without syncing the journal (WAL with
// synchronous = NORMAL: what was committed survives a killed process),
// without the automatic checkpoint, without full-text merges inside
// commits and with a small page cache. Between two holds the writer lets
// the waiting threads in, takes one small merge step of the index and, now
// and then, a PASSIVE checkpoint, each a short hold of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "storage/db.h"

namespace velta::storage {

// A long writer killed while paced left the index's merging off in its
// stored config; the store's open puts the defaults back.
Result<> restore_index_merging_left_paced(Connection& c);

// The page cache, in KiB, that writers of many downloaded mails run under
// (this pacing, the POP3 import's batches). The pages they write are read
// by no one soon after; under the store's whole bound (64 MiB) they grew
// the process by about that much. 2 MiB keeps the tree pages the next write
// goes through.
inline constexpr std::int64_t kBulkWritePageCacheKib = 2048;

class BulkWrites {
public:
    // Shared by the long writers of `db` running at the same time; the last
    // one to leave puts the connection's settings back.
    static std::shared_ptr<BulkWrites> enter(const std::shared_ptr<Db>& db);
    ~BulkWrites();
    BulkWrites(const BulkWrites&) = delete;
    BulkWrites& operator=(const BulkWrites&) = delete;

    // Between two holds, never under one.
    void between_holds();
    // Folds the journal back now, whatever the time since the last.
    void checkpoint_now();
    std::uint64_t checkpoints() const;

    // The bound on the journal's growth, and so on each checkpoint's work.
    static constexpr std::chrono::milliseconds checkpoint_every{200};

private:
    explicit BulkWrites(std::shared_ptr<Db> db);
    void checkpoint_locked();

    std::shared_ptr<Db> db_;
    bool paced_ = false;  // the settings were changed (WAL journal only)
    std::optional<std::int64_t> saved_autocheckpoint_;
    std::optional<std::int64_t> saved_synchronous_;
    std::optional<std::int64_t> saved_cache_size_;
    mutable std::mutex mu_;  // the checkpoint's timing and count
    std::chrono::steady_clock::time_point last_checkpoint_;
    std::uint64_t checkpoints_ = 0;
};

}  // namespace velta::storage

/*
 * Stores POP3 downloads in three tables: raw message bytes by local UID, the server's unique ids
 * with the UID each was given, and the last UID handed out per folder. Every download goes through
 * put_download, which takes a number from next_local_uid and then writes the bytes and the id; the
 * public functions differ in the transaction they put around it. list_uidls, next_local_uid and
 * put_download work on an open Connection and start no transaction, so their callers decide what
 * is undone together. The batch function first tries one commit for everything and falls back to
 * one transaction per message.
 */
#include "storage/db/pop3_local.h"

#include <fmt/format.h>

#include <limits>

#include "core/ui_language.h"
#include "storage/bulk_writes.h"

namespace velta::storage {

namespace {

// Takes the open connection and not the Db, so that db_delete_pop3_uidls can read the ids inside
// the transaction in which it deletes them.
Result<Pop3UidlMap> list_uidls(Connection& c, std::string_view account_id) {
    Pop3UidlMap map;
    VELTA_TRY(c.for_each_row("SELECT uidl, uid, fetched_at FROM pop3_uidl WHERE account_id = ?1", {account_id},
                             [&](const Row& r) -> Result<> {
                                 VELTA_ASSIGN_OR_RETURN(std::string uidl, r.text(0));
                                 VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(1));
                                 VELTA_ASSIGN_OR_RETURN(std::int64_t at, r.int64(2));
                                 // The column is a signed 64-bit integer and the map holds 32
                                 // bits. A value outside 0 to 4294967295 fails the whole listing,
                                 // since a cut-down number could name another message.
                                 if (uid < 0 || uid > std::numeric_limits<std::uint32_t>::max())
                                     return binding_error(fmt::format("Integral value out of range at index 1: {}", uid));
                                 map[std::move(uidl)] = {static_cast<std::uint32_t>(uid), at};
                                 return ok();
                             }));
    return map;
}

}  // namespace

Result<Pop3UidlMap> db_list_pop3_uidls(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) { return list_uidls(c, account_id); });
}

// Records an id under a UID the caller already has and leaves local_uid_seq alone. next_local_uid
// also looks at pop3_uidl for INBOX, so a UID saved here still pushes the INBOX numbering past it.
Result<> db_save_pop3_uidl(Db& db, std::string_view account_id, std::string_view uidl, std::uint32_t uid,
                           std::int64_t fetched_at) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO pop3_uidl (account_id, uidl, uid, fetched_at) VALUES (?1, ?2, ?3, ?4)",
                            {account_id, uidl, uid, fetched_at}));
        return ok();
    });
}

Result<std::uint64_t> db_delete_pop3_uidls(Db& db, std::string_view account_id,
                                           const std::unordered_set<std::string>& keep) {
    // Read and delete under one lock and one transaction: a failure part-way
    // leaves every stored UIDL in place, so no message is fetched twice.
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            // An unreadable or out-of-range row ends the call here, before anything is deleted.
            VELTA_ASSIGN_OR_RETURN(Pop3UidlMap stored, list_uidls(c, account_id));
            VELTA_ASSIGN_OR_RETURN(Statement del, c.prepare("DELETE FROM pop3_uidl WHERE account_id = ?1 AND uidl = ?2"));
            std::uint64_t total = 0;
            for (const auto& [uidl, _] : stored) {
                // With a, b and c stored once each and `keep` holding b, a and c are deleted and
                // the answer is 2. Ids in `keep` that are not stored have no effect.
                if (!keep.empty() && keep.count(uidl)) continue;
                VELTA_ASSIGN_OR_RETURN(std::uint64_t n, del.execute({account_id, uidl}));
                total += n;
            }
            return total;
        });
    });
}

namespace {

// Answers one more than the highest UID found in the cache, the raw messages, the sequence and,
// for INBOX, the POP3 ids. The sequence remembers numbers whose messages are gone: with 7 in the
// cache, 9 in local_messages and 12 in the sequence, the answer is 13. The read and the update
// need one transaction around them, or two callers could get the same number.
Result<std::uint32_t> next_local_uid(Connection& c, std::string_view account_id, std::string_view folder) {
    // COALESCE turns the NULL that MAX gives for no rows into 0, so an empty folder starts at UID
    // 1. The pop3_uidl part has no folder column to filter on and counts only when the folder is
    // exactly 'INBOX'.
    VELTA_ASSIGN_OR_RETURN(
        std::int64_t max,
        c.query_row("SELECT MAX(m) FROM ( "
                    "SELECT COALESCE(MAX(uid), 0) AS m FROM emails_cache WHERE account_id = ?1 AND folder = ?2 "
                    "UNION ALL SELECT COALESCE(MAX(uid), 0) FROM local_messages WHERE account_id = ?1 AND folder = ?2 "
                    "UNION ALL SELECT COALESCE(MAX(uid), 0) FROM pop3_uidl WHERE account_id = ?1 AND ?2 = 'INBOX' "
                    "UNION ALL SELECT COALESCE(MAX(last_uid), 0) FROM local_uid_seq WHERE account_id = ?1 AND folder = ?2 )",
                    {account_id, folder}, col0_int64));
    const std::int64_t next = max + 1;
    // `next` is kept in 64 bits so that this test can see the overflow. 4294967295 is the last
    // number handed out; after it the call fails and the sequence stays where it was.
    if (next > std::numeric_limits<std::uint32_t>::max())
        return AppError::message(std::string(
            localized("numérotation locale épuisée", "local numbering exhausted", "lokale Nummerierung erschöpft")));
    // Creates the folder's row on first use and moves it forward afterwards. It belongs to the
    // caller's transaction, so a rollback also gives the number back.
    VELTA_TRY(c.execute("INSERT INTO local_uid_seq (account_id, folder, last_uid) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(account_id, folder) DO UPDATE SET last_uid = excluded.last_uid",
                        {account_id, folder, next}));
    return static_cast<std::uint32_t>(next);
}

}  // namespace

// The number is used up once this commits, even if the caller then stores nothing under it.
Result<std::uint32_t> db_next_local_uid(Db& db, std::string_view account_id, std::string_view folder) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() { return next_local_uid(c, account_id, folder); });
    });
}

namespace {

// Makes three dependent writes: the sequence, the raw bytes and the unique id. It must run inside
// a transaction, or a failure between them could leave bytes whose id is unknown, and the message
// would be downloaded again.
Result<std::uint32_t> put_download(Connection& c, std::string_view account_id, std::string_view folder,
                                   std::string_view uidl, std::span<const std::uint8_t> raw, std::int64_t fetched_at) {
    VELTA_ASSIGN_OR_RETURN(std::uint32_t uid, next_local_uid(c, account_id, folder));
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO local_messages (account_id, folder, uid, raw) VALUES (?1, ?2, ?3, ?4)",
                        {account_id, folder, uid, raw}));
    // `fetched_at` comes from the caller, so all messages of one batch bear the same time.
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO pop3_uidl (account_id, uidl, uid, fetched_at) VALUES (?1, ?2, ?3, ?4)",
                        {account_id, uidl, uid, fetched_at}));
    return uid;
}

}  // namespace

// Writes no cache row. Until one exists for this UID, db_pop3_downloads_without_row lists the
// message.
Result<std::uint32_t> db_put_pop3_download(Db& db, std::string_view account_id, std::string_view folder,
                                           std::string_view uidl, std::span<const std::uint8_t> raw,
                                           std::int64_t fetched_at) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() { return put_download(c, account_id, folder, uidl, raw, fetched_at); });
    });
}

namespace {

// One message in its own transaction; the rows under a savepoint, so that
// their failure keeps the message and its unique id.
Result<Pop3Download> put_one(Connection& c, std::string_view account_id, std::string_view folder,
                             const Pop3DownloadItem& item, std::size_t index, std::int64_t fetched_at,
                             const std::function<Result<>(Connection&, std::size_t, std::uint32_t)>& rows) {
    return with_transaction(c, [&]() -> Result<Pop3Download> {
        Pop3Download out;
        VELTA_ASSIGN_OR_RETURN(out.uid, put_download(c, account_id, folder, item.uidl, item.raw, fetched_at));
        // Opened after put_download, so that rolling back to it cannot reach the message or its
        // id.
        VELTA_TRY(c.execute_batch("SAVEPOINT pop3_rows"));
        auto written = rows(c, index, out.uid);
        if (!written) {
            // The failure travels inside the result. Returned as an error, it would make the
            // transaction undo the message as well.
            out.rows_failed = std::move(written).error();
            VELTA_TRY(c.execute_batch("ROLLBACK TO pop3_rows"));
        }
        // ROLLBACK TO undoes the rows but leaves the savepoint open, so it is released on both
        // paths.
        VELTA_TRY(c.execute_batch("RELEASE pop3_rows"));
        return out;
    });
}

}  // namespace

namespace {

// A batch runs under the small bound of bulk mail writes, and the store's
// bound comes back after it for the reads that follow. For POP3, 2 MiB cost
// about 4 % of a download's time against 4 MiB and took 2 MiB off its peak;
// 1 MiB cost about 20 %.
class DownloadPageCache {
public:
    // Remembers the old bound only when it could be read and the new one was set. A failure of
    // either is not reported: the batch then simply runs under the bound in force.
    explicit DownloadPageCache(Connection& c) : c_(c) {
        auto now = c_.query_row("PRAGMA cache_size", {}, col0_int64);
        if (now.ok() && c_.execute_batch(fmt::format("PRAGMA cache_size = -{}", kBulkWritePageCacheKib)).ok())
            saved_ = *now;
    }
    ~DownloadPageCache() {
        // SQLite reads a negative cache_size as KiB and a positive one as pages. Writing the value
        // back with its own sign restores either form.
        if (saved_) (void)c_.execute_batch(fmt::format("PRAGMA cache_size = {}", *saved_));
    }
    // A copy would put the old bound back a second time, possibly while the batch is still
    // writing.
    DownloadPageCache(const DownloadPageCache&) = delete;
    DownloadPageCache& operator=(const DownloadPageCache&) = delete;

private:
    Connection& c_;
    // Empty when there is nothing to put back.
    std::optional<std::int64_t> saved_;
};

}  // namespace

// `rows` can be called twice for one index, since the fallback starts again at the first item, so
// its effects outside the database must bear repeating. With three items and rows failing on the
// second, the joint attempt is undone; then the first is stored whole, the second is stored with
// rows_failed set, and the third is not tried. `stored` then has two entries and `stopped` is
// empty.
Result<Pop3Downloads> db_put_pop3_downloads(Db& db, std::string_view account_id, std::string_view folder,
                                            const std::vector<Pop3DownloadItem>& items, std::int64_t fetched_at,
                                            const std::function<Result<>(Connection&, std::size_t, std::uint32_t)>& rows) {
    return db.with_connection([&](Connection& c) -> Result<Pop3Downloads> {
        // Lives as long as the callback, so it covers the joint attempt and the retries, and
        // restores the bound while the connection is still held.
        const DownloadPageCache bounded(c);
        // All together without savepoints: the search index flushes its
        // pending terms at every savepoint, which would cost a segment per
        // message.
        Pop3Downloads out;
        auto together = with_transaction(c, [&]() -> Result<> {
            for (std::size_t i = 0; i < items.size(); ++i) {
                VELTA_ASSIGN_OR_RETURN(std::uint32_t uid,
                                       put_download(c, account_id, folder, items[i].uidl, items[i].raw, fetched_at));
                // An error from any one message fails the joint transaction, which also gives back
                // the UIDs taken so far.
                VELTA_TRY(rows(c, i, uid));
                out.stored.push_back({uid, std::nullopt});
            }
            return ok();
        });
        if (together.ok()) return out;
        // Undone as a whole: one by one now, up to the message that fails.
        out.stored.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto one = put_one(c, account_id, folder, items[i], i, fetched_at, rows);
            if (!one) {
                // The message itself could not be stored, so it gets no entry; those before it are
                // committed and stay.
                out.stopped = std::move(one).error();
                break;
            }
            // Read before the entry is moved into `stored`.
            const bool stop = one->rows_failed.has_value();
            out.stored.push_back(std::move(*one));
            if (stop) break;
        }
        return out;
    });
}

// pop3_uidl has no folder, so the folder comes in through the join with local_messages. A recorded
// id whose raw bytes are not there is left out, as there would be nothing to build the cache row
// from.
Result<std::vector<std::uint32_t>> db_pop3_downloads_without_row(Db& db, std::string_view account_id,
                                                                 std::string_view folder) {
    return db.with_connection([&](Connection& c) -> Result<std::vector<std::uint32_t>> {
        std::vector<std::uint32_t> out;
        VELTA_TRY(c.for_each_row(
            "SELECT p.uid FROM pop3_uidl p JOIN local_messages m ON m.account_id = p.account_id AND m.folder = ?2 "
            "AND m.uid = p.uid WHERE p.account_id = ?1 AND NOT EXISTS (SELECT 1 FROM emails_cache e WHERE "
            "e.account_id = p.account_id AND e.folder = ?2 AND e.uid = p.uid) ORDER BY p.uid",
            {account_id, folder}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(0));
                // Numbers that cannot be a local UID are passed over, where list_uidls fails on
                // one that does not fit.
                if (uid > 0 && uid <= std::numeric_limits<std::uint32_t>::max())
                    out.push_back(static_cast<std::uint32_t>(uid));
                return ok();
            }));
        return out;
    });
}

// Stores under a UID of the caller's choice without moving the sequence. next_local_uid reads this
// table too: after a message is put at 40, the folder's next number is at least 41.
Result<> db_put_local_message(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              std::span<const std::uint8_t> raw) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO local_messages (account_id, folder, uid, raw) VALUES (?1, ?2, ?3, ?4)",
                            {account_id, folder, uid, raw}));
        return ok();
    });
}

// An empty optional means there is no such message; a failed read comes back as an error.
Result<std::optional<Bytes>> db_get_local_message(Db& db, std::string_view account_id, std::string_view folder,
                                                  std::uint32_t uid) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT raw FROM local_messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                           {account_id, folder, uid}, [](const Row& r) { return r.blob(0); });
    });
}

}  // namespace velta::storage

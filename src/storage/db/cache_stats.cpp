/*
 * Counts what the cache tables hold, measures the database on disk and empties the mail cache. The
 * counts are taken inside one hold of the connection, while the file sizes come from the file
 * system after that hold ends, so the two halves of a CacheStats may describe slightly different
 * moments. The clearing picks the mails to keep first and then deletes around that set, in an
 * order that its statements depend on.
 */
#include "storage/db/cache_stats.h"

#include <filesystem>
#include <system_error>

namespace velta::storage {

namespace {

// The error_code overload reports failure without throwing. A file that does not exist, as the
// -wal and -shm files may not, counts as 0 bytes and does not fail the statistics.
std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

Result<CacheStats> db_cache_stats(Db& db) {
    VELTA_ASSIGN_OR_RETURN(CacheStats stats, db.with_connection([](Connection& c) -> Result<CacheStats> {
        CacheStats s;
        VELTA_ASSIGN_OR_RETURN(s.emails, c.query_row("SELECT COUNT(*) FROM emails_cache", {}, col0_int64));
        VELTA_ASSIGN_OR_RETURN(s.bodies, c.query_row("SELECT COUNT(*) FROM emails_cache WHERE body_cached_at IS NOT NULL",
                                                     {}, col0_int64));
        // SUM over an empty table gives NULL, which COALESCE turns into 0, so an empty image cache
        // reads as {0, 0}.
        VELTA_ASSIGN_OR_RETURN(auto images,
                               c.query_row("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM image_cache", {},
                                           [](const Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
                                               VELTA_ASSIGN_OR_RETURN(std::int64_t n, r.int64(0));
                                               VELTA_ASSIGN_OR_RETURN(std::int64_t bytes, r.int64(1));
                                               return std::pair{n, bytes};
                                           }));
        s.images = images.first;
        s.image_bytes = images.second;
        return s;
    }));
    const std::string base = db.path().string();
    // SQLite names these side files by appending to the full database file name. Recent commits
    // can still sit in the -wal file, so the main file alone would understate the size.
    stats.total_bytes = file_size_or_zero(base) + file_size_or_zero(base + "-wal") + file_size_or_zero(base + "-shm");
    return stats;
}

Result<std::pair<std::int64_t, std::int64_t>> db_cache_body_counts(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) {
        // COUNT(column) skips NULLs, so one scan gives both numbers: 10 cached mails of which 3
        // have a body give {10, 3}.
        return c.query_row("SELECT COUNT(*), COUNT(body_cached_at) FROM emails_cache WHERE account_id = ?1", {account_id},
                           [](const Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
                               VELTA_ASSIGN_OR_RETURN(std::int64_t n, r.int64(0));
                               VELTA_ASSIGN_OR_RETURN(std::int64_t bodies, r.int64(1));
                               return std::pair{n, bodies};
                           });
    });
}

// One transaction: a mail leaves with its search rows together. The user's
// labels and the semantic vectors stay under the mail's id, so the mail
// carries them again when the next sync brings it back (a new UIDVALIDITY
// forgets them with the folder).
Result<> db_clear_mail_cache(Db& db) {
    return db.with_connection([&](Connection& c) {
        // Comes before the transaction, so the index is invalidated even when the deletes below
        // fail.
        db.vector_index().invalidate();
        return with_transaction(c, [&]() -> Result<> {
            // The full-text and vector rows are found through emails_search_meta, so that table
            // must be emptied after them. The temp table outlives the call on its connection,
            // hence IF NOT EXISTS and the DELETE before it is filled. A mail whose account row is
            // gone does not join, so it is not kept.
            return c.execute_batch(
                "CREATE TEMP TABLE IF NOT EXISTS keep_ids (id TEXT PRIMARY KEY);"
                "DELETE FROM keep_ids;"
                "INSERT INTO keep_ids SELECT c.id FROM emails_cache c JOIN accounts a ON a.id = c.account_id WHERE "
                "a.protocol = 'pop3';"
                "DELETE FROM emails_fts WHERE rowid IN (SELECT rowid FROM emails_search_meta WHERE cache_id NOT IN "
                "(SELECT id FROM keep_ids));"
                "DELETE FROM emails_vec WHERE rowid IN (SELECT rowid FROM emails_search_meta WHERE cache_id NOT IN "
                "(SELECT id FROM keep_ids));"
                "DELETE FROM emails_search_meta WHERE cache_id NOT IN (SELECT id FROM keep_ids);"
                "DELETE FROM emails_cache WHERE id NOT IN (SELECT id FROM keep_ids);"
                "DELETE FROM keep_ids;"
                "DELETE FROM folders_cache;");
        });
    });
}

}  // namespace velta::storage

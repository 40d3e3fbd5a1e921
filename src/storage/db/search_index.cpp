/*
 * Maintains the full-text index of cached mails and the embeddings that go with it.
 * emails_search_meta ties a cache id to the rowid shared by emails_fts and emails_vec, and a NULL
 * indexed_at there means the mail still waits for its embedding. Text is written first, by
 * db_write_search_entry or a rebuild; db_search_queue_batch then hands out waiting mails with
 * their queued_at stamp, and an embedding is accepted only if it comes back with the same stamp.
 * Accepted vectors are also put into the in-memory index once it is loaded. The email_sem
 * functions at the end keep a separate set of vectors, keyed by cache id.
 */
#include "storage/db/search_index.h"

#include <fmt/format.h>

#include "core/log.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/subject_index_text.h"
#include "storage/vector_quantizer.h"
#include "storage/clock.h"
#include "storage/migrations.h"
#include "storage/row_helpers.h"
#include "storage/search_text.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::db::search_index";

// An empty optional means the mail has no entry yet, which callers must keep apart from a failed
// query.
Result<std::optional<std::int64_t>> search_rowid_of(Connection& c, std::string_view cache_id) {
    return c.query_opt("SELECT rowid FROM emails_search_meta WHERE cache_id = ?1", {cache_id}, col0_int64);
}

// cache_rowid is filled by rebuild_chunk, which pages by it. pending_chunk pages by id and leaves
// it 0.
struct PendingMail {
    std::int64_t cache_rowid = 0;
    std::string id;
    std::optional<std::string> subject, from_name, from_addr, body_text, body_html;
};

// One chunk of the catch-up: the next cached mails with a body and no entry,
// in cache id order after `after`. The ids come from the body-cached id index
// alone, each probed in the entries' cache_id index; only the rows found
// pending are then read with their bodies, so a start with nothing to catch
// up reads no cached row.
Result<std::vector<PendingMail>> pending_chunk(Connection& c, std::string_view after) {
    // Mails of earlier chunks have entries by now and would be left out anyway; the bound on the
    // id spares probing them again.
    VELTA_ASSIGN_OR_RETURN(
        std::vector<std::string> ids,
        c.query_all("SELECT c.id FROM emails_cache c WHERE c.body_cached_at IS NOT NULL AND c.id > ?1 "
                    "AND NOT EXISTS (SELECT 1 FROM emails_search_meta m WHERE m.cache_id = c.id) "
                    "ORDER BY c.id LIMIT ?2",
                    {after, kSearchIndexChunk}, [](const Row& r) { return r.text(0); }));
    std::vector<PendingMail> chunk;
    chunk.reserve(ids.size());
    for (std::string& id : ids) {
        PendingMail m;
        // The callback fills `m` directly; the bool only tells that a row was found.
        VELTA_ASSIGN_OR_RETURN(
            std::optional<bool> found,
            c.query_opt("SELECT subject, from_name, from_addr, body_text, body_html FROM emails_cache WHERE id = ?1",
                        {id}, [&m](const Row& r) -> Result<bool> {
                            VELTA_ASSIGN_OR_RETURN(m.subject, r.opt_text(0));
                            VELTA_ASSIGN_OR_RETURN(m.from_name, r.opt_text(1));
                            VELTA_ASSIGN_OR_RETURN(m.from_addr, r.opt_text(2));
                            VELTA_ASSIGN_OR_RETURN(m.body_text, r.opt_text(3));
                            VELTA_ASSIGN_OR_RETURN(m.body_html, r.opt_text(4));
                            return true;
                        }));
        if (!found) continue;  // cannot happen inside the caller's transaction
        // Moved only now, because the query above binds `id`.
        m.id = std::move(id);
        chunk.push_back(std::move(m));
    }
    return chunk;
}

}  // namespace

// Creates the mail's entry or replaces its text, and puts it in the embedding queue either way.
// Run it inside a transaction: the text row and the meta row are written by separate statements,
// and one without the other would leave text that belongs to no mail or a mail that cannot be
// found.
Result<> db_write_search_entry(Connection& c, std::string_view cache_id,
                               const std::optional<std::string>& subject,
                               const std::optional<std::string>& body, std::string_view sender_text,
                               std::int64_t queued_at) {
    // A failed lookup is not "no entry": inserting then would index the mail twice.
    VELTA_ASSIGN_OR_RETURN(const std::optional<std::int64_t> rowid, search_rowid_of(c, cache_id));
    // A missing subject or body is indexed as empty text. The mail still gets its entry, so the
    // catch-up does not pick it up again on every run.
    const std::string subject_text = subject ? search::subject_index_text(*subject) : std::string();
    const std::string_view body_text = body ? std::string_view(*body) : std::string_view();
    if (!rowid) {
        VELTA_TRY(c.execute("INSERT INTO emails_fts(subject, body, from_text) VALUES (?1, ?2, ?3)",
                            {subject_text, body_text, sender_text}));
        // Must be read before the next insert on this connection, which would change it.
        const std::int64_t fresh = sqlite3_last_insert_rowid(c.raw());
        VELTA_TRY(c.execute("INSERT INTO emails_search_meta(cache_id, rowid, indexed_at, queued_at) "
                            "VALUES (?1, ?2, NULL, ?3)",
                            {cache_id, fresh, queued_at}));
        return ok();
    }
    // The new text goes in under the old rowid, so the meta row and any stored vector still belong
    // to this mail. The old vector stays in emails_vec until write_embedding replaces it.
    VELTA_TRY(c.execute("DELETE FROM emails_fts WHERE rowid = ?1", {*rowid}));
    VELTA_TRY(c.execute("INSERT INTO emails_fts(rowid, subject, body, from_text) VALUES (?1, ?2, ?3, ?4)",
                        {*rowid, subject_text, body_text, sender_text}));
    // Strictly later than the stamp an embedding in flight was read with,
    // even within the same second.
    VELTA_TRY(c.execute("UPDATE emails_search_meta SET indexed_at = NULL, queued_at = MAX(?1, queued_at + 1) "
                        "WHERE rowid = ?2",
                        {queued_at, *rowid}));
    return ok();
}

// Works in chunks, each its own transaction under its own hold of the lock,
// so other work interleaves and memory stays bounded by one chunk.
Result<std::uint64_t> db_search_index_batch(Db& db) {
    // One stamp serves the whole run, however many chunks it takes.
    const std::int64_t now = unix_seconds_now();
    std::uint64_t total = 0;
    std::string after;  // every id sorts after the empty text
    for (;;) {
        // A failing chunk is undone and ends the run, while the chunks before it stay committed.
        // The next run goes on from there, since it looks for mails without an entry.
        VELTA_ASSIGN_OR_RETURN(std::size_t done, db.with_connection([&](Connection& c) {
            return with_transaction(c, [&]() -> Result<std::size_t> {
                VELTA_ASSIGN_OR_RETURN(auto chunk, pending_chunk(c, after));
                for (const PendingMail& m : chunk) {
                    VELTA_TRY(db_write_search_entry(c, m.id, m.subject, search_body_text(m.body_text, m.body_html),
                                                    search_sender_text(m.from_name, m.from_addr), now));
                }
                // The guard is needed because back() on an empty vector is undefined; a run with
                // nothing to do gets here with one.
                if (!chunk.empty()) after = chunk.back().id;
                return chunk.size();
            });
        }));
        total += done;
        // A chunk that is not full was the last. When the number of mails is an exact multiple of
        // the chunk size, one more empty pass finds that out.
        if (done < static_cast<std::size_t>(kSearchIndexChunk)) break;
    }
    // The indexer is woken once, after the last commit, and not at all when nothing was added.
    if (total > 0) {
        db.notify_index_wakeup();
        log::info(kLog, "indexed {} previously-cached emails", total);
    }
    return total;
}

namespace {

// Names the new tables bear until the swap renames them.
constexpr std::string_view kFtsSide = "emails_fts_rebuild";
constexpr std::string_view kMetaSide = "emails_search_meta_rebuild";

// IF EXISTS lets this run before the tables are made as well as after a rebuild that failed at any
// step.
Result<> drop_side_tables(Connection& c) {
    return c.execute_batch(fmt::format("DROP TABLE IF EXISTS {}; DROP TABLE IF EXISTS {};", kFtsSide, kMetaSide));
}

// One chunk of cached mails with a body, in cache rowid order after `after`,
// written into the side tables.
Result<std::size_t> rebuild_chunk(Connection& c, std::int64_t& after, std::int64_t now) {
    // Takes every mail with a body, whether or not it has an entry, because the side tables start
    // empty. The rowid bound is therefore what moves the rebuild forward: without it, the same
    // chunk would be read for ever.
    VELTA_ASSIGN_OR_RETURN(
        auto chunk,
        c.query_all("SELECT rowid, id, subject, from_name, from_addr, body_text, body_html FROM emails_cache "
                    "WHERE body_cached_at IS NOT NULL AND rowid > ?1 ORDER BY rowid LIMIT ?2",
                    {after, kSearchIndexChunk}, [](const Row& r) -> Result<PendingMail> {
                        PendingMail m;
                        VELTA_ASSIGN_OR_RETURN(m.cache_rowid, r.int64(0));
                        VELTA_ASSIGN_OR_RETURN(m.id, r.text(1));
                        VELTA_ASSIGN_OR_RETURN(m.subject, r.opt_text(2));
                        VELTA_ASSIGN_OR_RETURN(m.from_name, r.opt_text(3));
                        VELTA_ASSIGN_OR_RETURN(m.from_addr, r.opt_text(4));
                        VELTA_ASSIGN_OR_RETURN(m.body_text, r.opt_text(5));
                        VELTA_ASSIGN_OR_RETURN(m.body_html, r.opt_text(6));
                        return m;
                    }));
    // The table name is formatted in because SQL parameters can stand for values but not for
    // identifiers.
    VELTA_ASSIGN_OR_RETURN(Statement fts, c.prepare(fmt::format(
                                              "INSERT INTO {}(subject, body, from_text) VALUES (?1, ?2, ?3)", kFtsSide)));
    VELTA_ASSIGN_OR_RETURN(Statement meta,
                           c.prepare(fmt::format("INSERT INTO {}(cache_id, rowid, indexed_at, queued_at) "
                                                 "VALUES (?1, ?2, NULL, ?3)",
                                                 kMetaSide)));
    for (const PendingMail& m : chunk) {
        const std::string subject = m.subject ? search::subject_index_text(*m.subject) : std::string();
        const std::string body = search_body_text(m.body_text, m.body_html).value_or(std::string());
        VELTA_TRY(fts.execute({subject, body, search_sender_text(m.from_name, m.from_addr)}));
        // last_insert_rowid is read after the text row went in and before this insert runs, so
        // both rows get the same number.
        VELTA_TRY(meta.execute({m.id, sqlite3_last_insert_rowid(c.raw()), now}));
    }
    // `after` belongs to the caller, which passes it back in for the next chunk.
    if (!chunk.empty()) after = chunk.back().cache_rowid;
    return chunk.size();
}

}  // namespace

// Rebuilds the text index beside the live one and then swaps the two, so the old tables go on
// serving until the new ones are complete. It works in three phases: create empty side tables,
// fill them chunk by chunk, and rename them in one transaction. The answer counts the mails
// rebuilt plus those picked up afterwards, for example 500 and 3 give 503.
Result<std::uint64_t> db_clear_search_index(Db& db, const RebuildChunkHook& after_chunk) {
    // Two rebuilds at once would share the side tables.
    std::lock_guard rebuilding(db.search_rebuild_lock());
    const std::int64_t now = unix_seconds_now();
    VELTA_TRY(db.with_connection([&](Connection& c) -> Result<> {
        // Clears away what an interrupted rebuild may have left, so that the new tables start
        // empty.
        VELTA_TRY(drop_side_tables(c));
        VELTA_TRY(c.execute_batch(db_fts_table_sql(kFtsSide)));
        return c.execute_batch(db_search_meta_table_sql(kMetaSide));
    }));
    // Run on the spot as a lambda, so that every early return in it, the hook's error included,
    // reaches the one clean-up below.
    auto rebuilt = [&]() -> Result<std::uint64_t> {
        std::uint64_t total = 0;
        std::int64_t after = 0;
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(std::size_t done, db.with_connection([&](Connection& c) {
                return with_transaction(c, [&] { return rebuild_chunk(c, after, now); });
            }));
            total += done;
            // Called between chunks, without the connection but with the rebuild lock still held,
            // so the hook must not start another rebuild. It gets the running total, also after a
            // last chunk that was empty, and an error from it abandons the rebuild.
            if (after_chunk) VELTA_TRY(after_chunk(total));
            if (done < static_cast<std::size_t>(kSearchIndexChunk)) return total;
        }
    }();
    // The live tables have not been touched yet, so dropping the side tables leaves the index as
    // it was.
    if (!rebuilt.ok()) {
        (void)db.with_connection([&](Connection& c) { return drop_side_tables(c); });
        return std::move(rebuilt).error();
    }
    auto swapped = db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(with_transaction(c, [&]() -> Result<> {
            // The vectors must go with the old tables: the rebuild gave out new rowids, so a kept
            // vector could end up attached to another mail. Every row of the new meta table has a
            // NULL indexed_at, which queues all these mails for a new embedding.
            VELTA_TRY(c.execute_batch("DROP TABLE emails_fts; DROP TABLE emails_search_meta; DELETE FROM emails_vec;"));
            VELTA_TRY(c.execute_batch(fmt::format("ALTER TABLE {} RENAME TO emails_fts; ALTER TABLE {} RENAME TO "
                                                  "emails_search_meta;",
                                                  kFtsSide, kMetaSide)));
            // Dropping the old meta table dropped its indexes too, so the index is made again for
            // the renamed one. It covers only the entries still waiting.
            return c.execute_batch("CREATE INDEX IF NOT EXISTS idx_search_meta_pending ON "
                                   "emails_search_meta(queued_at) WHERE indexed_at IS NULL;");
        }));
        // The vectors in memory bear the old rowids. This comes after the commit, so a failed swap
        // leaves them in place, and before the connection is given up, so no other holder sees the
        // new tables with the old vectors.
        db.vector_index().invalidate();
        return ok();
    });
    if (!swapped.ok()) {
        (void)db.with_connection([&](Connection& c) { return drop_side_tables(c); });
        return std::move(swapped).error();
    }
    // Mails cached or given a body while the chunks were written went into
    // the old tables; they are indexed now (this also wakes the indexer).
    VELTA_ASSIGN_OR_RETURN(std::uint64_t late, db_search_index_batch(db));
    // db_search_index_batch wakes the indexer only when it added something, but the rebuilt
    // entries wait for embeddings in any case.
    if (late == 0) db.notify_index_wakeup();
    log::info(kLog, "search index rebuilt for {} emails", *rebuilt + late);
    return *rebuilt + late;
}

// Hands out waiting mails, longest queued first, without claiming them: the same mails come back
// on the next call until their embedding is stored or their ids are in `skip`. Entries whose mail
// is no longer cached drop out through the join.
Result<std::vector<SearchQueueItem>> db_search_queue_batch(Db& db, std::int64_t limit,
                                                           std::span<const std::string> skip) {
    json::Array skipped;
    skipped.reserve(skip.size());
    for (const std::string& id : skip) skipped.emplace_back(id);
    // The ids travel as one JSON text that json_each turns into rows, so the statement stays the
    // same for any number of them. An empty `skip` becomes an empty array and excludes nothing.
    const std::string skip_list = json::to_text(json::Value(std::move(skipped)));
    return db.with_connection([&](Connection& c) {
        return c.query_all(
            "SELECT m.cache_id, c.subject, c.body_text, c.body_html, c.from_name, c.from_addr, m.queued_at "
            "FROM emails_search_meta m JOIN emails_cache c ON c.id = m.cache_id WHERE m.indexed_at IS NULL "
            "AND m.cache_id NOT IN (SELECT value FROM json_each(?2)) ORDER BY m.queued_at ASC LIMIT ?1",
            {limit, skip_list}, [](const Row& r) -> Result<SearchQueueItem> {
                SearchQueueItem item;
                VELTA_ASSIGN_OR_RETURN(item.cache_id, r.text(0));
                VELTA_ASSIGN_OR_RETURN(item.subject, r.opt_text(1));
                VELTA_ASSIGN_OR_RETURN(auto body_text, r.opt_text(2));
                VELTA_ASSIGN_OR_RETURN(auto body_html, r.opt_text(3));
                VELTA_ASSIGN_OR_RETURN(auto from_name, r.opt_text(4));
                VELTA_ASSIGN_OR_RETURN(auto from_addr, r.opt_text(5));
                // The caller has to hand this stamp back unchanged with the embedding; it shows
                // which text the embedding was made from.
                VELTA_ASSIGN_OR_RETURN(item.queued_at, r.int64(6));
                // Body and sender are put together by the same helpers that feed the text index.
                // The subject is given as cached, while the index holds the output of
                // subject_index_text.
                item.body = search_body_text(body_text, body_html);
                item.sender_text = search_sender_text(from_name, from_addr);
                return item;
            });
    });
}

namespace {

// What write_embedding learns about an entry and mirror needs later to repeat the write in memory.
struct IndexEntry {
    std::int64_t rowid = 0;
    std::int64_t queued_at = 0;
    std::string account, folder;  // empty when the mail is not cached
};

// Writes one embedding inside the caller's transaction; none when the text
// changed since `queued_at`.
Result<std::optional<IndexEntry>> write_embedding(Connection& c, std::string_view cache_id, std::int64_t queued_at,
                                                  std::span<const std::uint8_t> embedding, std::int64_t now) {
    // An id without an entry makes query_row fail with the no-rows error, which
    // db_put_email_embeddings recognizes. The LEFT JOIN still finds an entry whose mail is not
    // cached, with empty account and folder.
    VELTA_ASSIGN_OR_RETURN(
        IndexEntry entry,
        c.query_row("SELECT m.rowid, m.queued_at, COALESCE(c.account_id, ''), COALESCE(c.folder, '') FROM "
                    "emails_search_meta m LEFT JOIN emails_cache c ON c.id = m.cache_id WHERE m.cache_id = ?1",
                    {cache_id}, [](const Row& r) -> Result<IndexEntry> {
                        IndexEntry e;
                        VELTA_ASSIGN_OR_RETURN(e.rowid, r.int64(0));
                        VELTA_ASSIGN_OR_RETURN(e.queued_at, r.int64(1));
                        VELTA_ASSIGN_OR_RETURN(e.account, r.text(2));
                        VELTA_ASSIGN_OR_RETURN(e.folder, r.text(3));
                        return e;
                    }));
    // Suppose a mail was queued at 100 and its text changes within that same second: the new stamp
    // is MAX(100, 101) = 101. An embedding that comes back with 100 was made from the old text, so
    // it is dropped and the entry stays queued.
    if (entry.queued_at != queued_at) return std::optional<IndexEntry>{};
    VELTA_TRY(c.execute("DELETE FROM emails_vec WHERE rowid = ?1", {entry.rowid}));
    VELTA_TRY(c.execute("INSERT INTO emails_vec(rowid, embedding) VALUES (?1, ?2)", {entry.rowid, embedding}));
    // Takes the entry off the queue, in the same transaction as the vector it stands for.
    VELTA_TRY(c.execute("UPDATE emails_search_meta SET indexed_at = ?1 WHERE rowid = ?2", {now, entry.rowid}));
    return std::optional<IndexEntry>{std::move(entry)};
}

// Repeats a stored embedding in the in-memory index. Call it after the commit, or a rollback would
// leave a vector in memory that the database does not have.
void mirror(Db& db, const IndexEntry& e, std::span<const std::uint8_t> embedding) {
    VectorIndex& index = db.vector_index();
    // Nothing is lost by returning: db_load_vector_index will read this vector from emails_vec.
    if (!index.loaded()) return;
    // The loader joins with emails_cache and would not load this vector, so it is taken out here
    // to keep memory and a fresh load alike.
    if (e.account.empty()) {
        index.erase(e.rowid);
        return;
    }
    const auto floats = search::floats_from_le_bytes(embedding);
    index.upsert(e.rowid, e.account, e.folder, floats);
}

}  // namespace

// Answers false when the text changed since `queued_at`; the mail then stays queued. An id that
// has no entry is an error here, whereas the batch version passes over it.
Result<bool> db_put_email_embedding(Db& db, std::string_view cache_id, std::int64_t queued_at,
                                    std::span<const std::uint8_t> embedding) {
    const std::int64_t now = unix_seconds_now();
    return db.with_connection([&](Connection& c) -> Result<bool> {
        VELTA_ASSIGN_OR_RETURN(auto written, with_transaction(c, [&]() {
                                   return write_embedding(c, cache_id, queued_at, embedding, now);
                               }));
        if (written) mirror(db, *written, embedding);
        return written.has_value();
    });
}

// Stores a batch in one transaction and answers how many embeddings were written. Of three writes,
// one with an outdated stamp and one whose entry is gone, the answer is 1.
Result<std::size_t> db_put_email_embeddings(Db& db, std::span<const EmbeddingWrite> writes) {
    const std::int64_t now = unix_seconds_now();
    return db.with_connection([&](Connection& c) -> Result<std::size_t> {
        // The pointers refer to the caller's span, which outlives this call.
        std::vector<std::pair<IndexEntry, const EmbeddingWrite*>> done;
        VELTA_TRY(with_transaction(c, [&]() -> Result<> {
            for (const EmbeddingWrite& w : writes) {
                auto r = write_embedding(c, w.cache_id, w.queued_at, w.embedding, now);
                if (!r.ok()) {
                    // Only the no-rows error is passed over, and it is recognized by its text. Any
                    // other error undoes the whole batch, and nothing is mirrored.
                    if (r.error().text() == Connection::no_rows_error().text()) continue;  // left the index
                    return std::move(r).error();
                }
                if (*r) done.emplace_back(std::move(**r), &w);
            }
            return ok();
        }));
        for (const auto& [entry, w] : done) mirror(db, entry, w->embedding);
        return done.size();
    });
}

// Fills the in-memory index from the database the first time it is needed; later calls return at
// once until something invalidates it. It takes the connection its caller already holds, so the
// load happens under that same hold.
Result<> db_load_vector_index(Db& db, Connection& c) {
    VectorIndex& index = db.vector_index();
    if (index.loaded()) return ok();
    // Clears what an earlier load that failed half-way may have put in.
    index.invalidate();
    VELTA_TRY(c.for_each_row(
        "SELECT v.rowid, v.embedding, c.account_id, c.folder FROM emails_vec v JOIN emails_search_meta m ON m.rowid = "
        "v.rowid JOIN emails_cache c ON c.id = m.cache_id",
        {}, [&](const Row& r) -> Result<> {
            VELTA_ASSIGN_OR_RETURN(std::int64_t rowid, r.int64(0));
            VELTA_ASSIGN_OR_RETURN(Bytes bytes, r.blob(1));
            VELTA_ASSIGN_OR_RETURN(std::string account, r.text(2));
            VELTA_ASSIGN_OR_RETURN(std::string folder, r.text(3));
            index.upsert(rowid, account, folder, search::floats_from_le_bytes(bytes));
            return ok();
        }));
    // Set last, so that a load that fails on some row still counts as not loaded and the next call
    // begins again.
    index.mark_loaded();
    return ok();
}

// Saves all the vectors or none of them. They go to email_sem, not to emails_vec, and neither the
// queue nor the in-memory index is touched.
Result<> db_save_email_vector(Db& db,
                              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& vectors) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("INSERT OR REPLACE INTO email_sem (cache_id, vec) VALUES (?1, ?2)"));
            for (const auto& [id, bytes] : vectors) VELTA_TRY(st.execute({id, bytes}));
            return ok();
        });
    });
}

// Lists mails without a row in email_sem, most recently received first. Mails whose body is not
// cached are included, since only the headers and the snippet are read.
Result<std::vector<PendingVectorMail>> db_mails_without_vector(Db& db, std::int64_t limit) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(
            "SELECT e.id, e.from_name, e.from_addr, e.subject, e.snippet FROM emails_cache e LEFT JOIN email_sem s "
            "ON s.cache_id = e.id WHERE s.cache_id IS NULL ORDER BY e.received_at DESC LIMIT ?1",
            {limit}, [](const Row& r) -> Result<PendingVectorMail> {
                PendingVectorMail m;
                VELTA_ASSIGN_OR_RETURN(m.cache_id, r.text(0));
                VELTA_ASSIGN_OR_RETURN(m.from_name, r.opt_text(1));
                VELTA_ASSIGN_OR_RETURN(m.from_addr, r.opt_text(2));
                VELTA_ASSIGN_OR_RETURN(m.subject, r.opt_text(3));
                VELTA_ASSIGN_OR_RETURN(m.snippet, r.opt_text(4));
                return m;
            });
    });
}

// Answers the cached mails that have a vector and those that do not. The join leaves out vectors
// whose mail is gone, which would otherwise distort the difference: with 100 cached mails, 60 of
// them with a vector, and 5 vectors left from removed mails, the answer is 60 and 40.
Result<std::pair<std::int64_t, std::int64_t>> db_vector_counts(Db& db) {
    return db.with_connection([](Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
        VELTA_ASSIGN_OR_RETURN(std::int64_t vectors,
                               c.query_row("SELECT COUNT(*) FROM email_sem s JOIN emails_cache e ON e.id = s.cache_id",
                                           {}, col0_int64));
        VELTA_ASSIGN_OR_RETURN(std::int64_t total, c.query_row("SELECT COUNT(*) FROM emails_cache", {}, col0_int64));
        return std::pair{vectors, total - vectors};
    });
}

}  // namespace velta::storage

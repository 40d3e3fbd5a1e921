#include "storage/migrations.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "core/log.h"
#include "message/mail_kind.h"
#include "storage/subject_index_text.h"
#include "storage/row_helpers.h"
#include "storage/search_text.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::migrations";

struct ColumnAddition {
    std::string_view name;
    std::string_view statement_or_declaration;
};

constexpr std::array<ColumnAddition, 7> kAccountColumns = {{
    {"allow_invalid_certs", "ALTER TABLE accounts ADD COLUMN allow_invalid_certs INTEGER NOT NULL DEFAULT 0;"},
    {"auth_method", "ALTER TABLE accounts ADD COLUMN auth_method TEXT NOT NULL DEFAULT 'password';"},
    {"provider", "ALTER TABLE accounts ADD COLUMN provider TEXT;"},
    {"protocol", "ALTER TABLE accounts ADD COLUMN protocol TEXT NOT NULL DEFAULT 'imap';"},
    {"pop3_leave_on_server", "ALTER TABLE accounts ADD COLUMN pop3_leave_on_server INTEGER NOT NULL DEFAULT 1;"},
    {"pop3_delete_after_days", "ALTER TABLE accounts ADD COLUMN pop3_delete_after_days INTEGER;"},
    // Which of the account's two password entries holds its password (0: the id itself).
    {"password_slot", "ALTER TABLE accounts ADD COLUMN password_slot INTEGER NOT NULL DEFAULT 0;"},
}};

constexpr std::array<ColumnAddition, 27> kCacheColumns = {{
    {"body_text", "TEXT"},
    {"body_html", "TEXT"},
    {"has_attachments", "INTEGER NOT NULL DEFAULT 0"},
    {"attachments_json", "TEXT"},
    {"to_json", "TEXT"},
    {"cc_json", "TEXT"},
    {"body_cached_at", "INTEGER"},
    {"references_json", "TEXT"},
    {"receipt_to", "TEXT"},
    {"mdn_sent", "INTEGER NOT NULL DEFAULT 0"},
    {"category_auto", "TEXT"},
    {"category_user", "TEXT"},
    {"category_rule", "TEXT"},
    {"category_model", "TEXT"},
    {"category_gmail", "TEXT"},
    {"kind", "TEXT"},
    {"in_reply_to", "TEXT"},
    {"thread_refs", "TEXT"},
    {"thread_id", "TEXT"},
    {"gm_msgid", "TEXT"},
    {"gm_thrid", "TEXT"},
    {"answered", "INTEGER NOT NULL DEFAULT 0"},
    {"forwarded", "INTEGER NOT NULL DEFAULT 0"},
    {"priority", "TEXT"},
    {"expires_at", "INTEGER"},
    {"meta_json", "TEXT"},
    {"security_json", "TEXT"},
}};

// Prefix indexes for the two- to four-letter prefixes of the search box
// (`term*`): without them FTS5 merges the document list of every term that
// starts with the prefix. Longer prefixes match few terms and need none.
constexpr std::string_view kFtsColumns = R"SQL(
    subject, body, from_text,
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '2 3 4',
    content = '',
    contentless_delete = 1
)SQL";

// Side table the full-text index is rebuilt into before it is swapped in.
constexpr std::string_view kFtsSideTable = "emails_fts_next";
// The table a rebuild replaced, emptied and dropped after the swap.
constexpr std::string_view kFtsRetiredTable = "emails_fts_old";
// Share of the rebuild's progress that the retired table's removal takes.
constexpr double kRetireShare = 0.1;
// A quarter of a second or so per removal step on a loaded machine.
constexpr std::int64_t kRetireChunk = 250;
// Leaf pages one explicit merge step of the side table writes: about a
// megabyte, a fraction of a second even on a loaded machine.
constexpr int kMergeStepPages = 256;
// Rows of one window of the swap's removal of rows whose mail left the cache.
constexpr std::int64_t kCleanupWindow = 2048;

constexpr std::string_view kSearchTablesBatch = R"SQL(
CREATE TABLE IF NOT EXISTS email_labels (
    cache_id TEXT NOT NULL,
    label_id TEXT NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (cache_id, label_id)
);
CREATE TABLE IF NOT EXISTS email_sem (
    cache_id TEXT PRIMARY KEY,
    vec BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS category_senders (
    sender TEXT PRIMARY KEY,
    category TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS model_examples (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    label_id TEXT,
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    data TEXT NOT NULL,
    has_vec INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_model_examples_mail ON model_examples(account_id, message_id);
CREATE INDEX IF NOT EXISTS idx_emails_message_id ON emails_cache(account_id, message_id);
CREATE INDEX IF NOT EXISTS idx_emails_thread ON emails_cache(account_id, thread_id);
CREATE INDEX IF NOT EXISTS idx_search_meta_pending ON emails_search_meta(queued_at) WHERE indexed_at IS NULL;
)SQL";

// The body-cached UIDs of a folder from the index alone, the body-cached
// ids that the start-up search catch-up walks, the few mails with a calendar
// attachment without reading the others, and the unseen mails that the
// folder list's unread badges and conversation counts are made of. All are
// partial, so that no other read of a folder changes its plan (or its row
// order).
constexpr std::string_view kBodyLookupIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_emails_body_cached ON emails_cache(account_id, folder, uid)
    WHERE body_cached_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_emails_body_cached_id ON emails_cache(id, body_cached_at)
    WHERE body_cached_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_emails_calendar_candidates ON emails_cache(account_id, folder, body_cached_at, uid)
    WHERE body_cached_at IS NOT NULL AND (attachments_json LIKE '%calendar%' OR attachments_json LIKE '%ics%');
CREATE INDEX IF NOT EXISTS idx_emails_unseen ON emails_cache(account_id, folder, kind, thread_id, uid, message_id)
    WHERE seen = 0;
)SQL";

constexpr int kEmbeddingDimension = 256;
constexpr std::int64_t kRowidWindow = 256;
constexpr std::int64_t kReadChunk = 256;
constexpr std::uint64_t kProgressEvery = 32;

}  // namespace

std::string db_fts_table_sql(std::string_view name) {
    return fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5({});", name, kFtsColumns);
}

std::string db_search_meta_table_sql(std::string_view name) {
    return fmt::format("CREATE TABLE IF NOT EXISTS {} (cache_id TEXT PRIMARY KEY, rowid INTEGER NOT NULL UNIQUE, "
                       "indexed_at INTEGER, queued_at INTEGER NOT NULL);",
                       name);
}

Result<std::set<std::string>> db_column_names(Connection& c, std::string_view table) {
    std::set<std::string> names;
    VELTA_TRY(c.for_each_row(fmt::format("PRAGMA table_info({})", table), {},
                             [&](const Row& r) -> Result<> {
                                 VELTA_ASSIGN_OR_RETURN(std::string n, r.text(1));
                                 names.insert(std::move(n));
                                 return ok();
                             }));
    return names;
}

Result<std::int64_t> db_read_user_version(Connection& c) {
    return c.query_row("PRAGMA user_version", {}, col0_int64);
}

Result<bool> db_table_exists(Connection& c, std::string_view table) {
    return c.exists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {table});
}

Result<> db_migrate_accounts_columns(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(auto names, db_column_names(c, "accounts"));
    for (const auto& col : kAccountColumns)
        if (!names.count(std::string(col.name))) VELTA_TRY(c.execute_batch(col.statement_or_declaration));
    return ok();
}

Result<> db_migrate_category_senders_origin(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(auto names, db_column_names(c, "category_senders"));
    if (!names.count("origin"))
        VELTA_TRY(c.execute_batch("ALTER TABLE category_senders ADD COLUMN origin TEXT;"));
    return ok();
}

Result<> db_migrate_newsletter_done_message_id(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(auto names, db_column_names(c, "newsletter_done"));
    if (!names.count("message_id")) VELTA_TRY(c.execute_batch("ALTER TABLE newsletter_done ADD COLUMN message_id TEXT;"));
    VELTA_TRY(c.execute_batch(
        "CREATE INDEX IF NOT EXISTS newsletter_done_message_id ON newsletter_done (message_id);"));
    return ok();
}

Result<std::uint64_t> db_cache_rowid_range(Connection& c, std::string_view set_clause,
                                           std::string_view where_clause,
                                           MigrationProgress& progress) {
    using Range = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    VELTA_ASSIGN_OR_RETURN(
        Range range, c.query_row("SELECT MIN(rowid), MAX(rowid) FROM emails_cache", {},
                                 [](const Row& r) -> Result<Range> {
                                     VELTA_ASSIGN_OR_RETURN(auto lo, r.opt_int64(0));
                                     VELTA_ASSIGN_OR_RETURN(auto hi, r.opt_int64(1));
                                     return Range{lo, hi};
                                 }));
    if (!range.first || !range.second) return std::uint64_t{0};
    const std::int64_t min = *range.first, max = *range.second;
    VELTA_ASSIGN_OR_RETURN(
        Statement update,
        c.prepare(fmt::format("UPDATE emails_cache SET {} WHERE rowid >= ?1 AND rowid < ?2 AND ({})",
                              set_clause, where_clause)));
    std::uint64_t total = 0;
    const double span = static_cast<double>(max - min) + 1.0;
    for (std::int64_t start = min; start <= max; start += kRowidWindow) {
        VELTA_ASSIGN_OR_RETURN(std::uint64_t n, update.execute({start, start + kRowidWindow}));
        total += n;
        progress.partial(static_cast<double>(start + kRowidWindow - min) / span);
        if (start > max - kRowidWindow) break;  // no overflow past the last window
    }
    return total;
}

Result<> db_migrate_cache_columns(Connection& c, MigrationProgress& progress) {
    return with_transaction(c, [&]() -> Result<> {
        VELTA_ASSIGN_OR_RETURN(auto names, db_column_names(c, "emails_cache"));
        for (const auto& col : kCacheColumns)
            if (!names.count(std::string(col.name)))
                VELTA_TRY(c.execute_batch(fmt::format("ALTER TABLE emails_cache ADD COLUMN {} {};",
                                                      col.name, col.statement_or_declaration)));
        // The folder-wide reads of which bodies are cached (every page of a
        // folder view, the offline download) name columns stored after the
        // bodies: without these indexes they read every cached body.
        VELTA_TRY(c.execute_batch(kBodyLookupIndexes));
        VELTA_ASSIGN_OR_RETURN(std::int64_t v, db_read_user_version(c));
        if (!names.empty() && v >= 3 && !names.count("security_json")) {
            // Signed or encrypted mails were cached before their security was
            // read: fetch their bodies again.
            VELTA_TRY(db_cache_rowid_range(
                c, "body_cached_at = NULL",
                "attachments_json LIKE '%pkcs7%' OR attachments_json LIKE '%pgp-%' OR "
                "attachments_json LIKE '%.p7m%' OR attachments_json LIKE '%.p7s%'",
                progress));
            progress.tick();
        }
        return ok();
    });
}

Result<std::uint64_t> db_fill_mail_kinds(Connection& c, MigrationProgress& progress) {
    VELTA_ASSIGN_OR_RETURN(bool notices, db_table_exists(c, "delivery_notices"));
    VELTA_ASSIGN_OR_RETURN(
        std::int64_t total,
        c.query_row("SELECT COUNT(*) FROM emails_cache WHERE kind IS NULL", {}, col0_int64));
    const std::string select =
        notices ? "SELECT c.rowid, c.id, c.from_addr, c.subject, EXISTS (SELECT 1 FROM "
                  "delivery_notices n WHERE n.account_id = c.account_id AND c.message_id IN "
                  "('<' || n.notice_id || '>', n.notice_id)) FROM emails_cache c WHERE c.kind "
                  "IS NULL AND c.rowid > ?1 ORDER BY c.rowid LIMIT ?2"
                : "SELECT rowid, id, from_addr, subject, 0 FROM emails_cache WHERE kind IS NULL "
                  "AND rowid > ?1 ORDER BY rowid LIMIT ?2";
    struct Candidate {
        std::int64_t rowid;
        std::string id;
        std::optional<std::string> from, subject;
        bool notice;
    };
    VELTA_ASSIGN_OR_RETURN(Statement update, c.prepare("UPDATE emails_cache SET kind = ?1 WHERE id = ?2"));
    std::uint64_t count = 0;
    std::int64_t position = 0, last_rowid = std::numeric_limits<std::int64_t>::min();
    const double denominator = static_cast<double>(std::max<std::int64_t>(total, 1));
    for (;;) {
        // Read one chunk whole before writing, so memory stays bounded.
        VELTA_ASSIGN_OR_RETURN(
            auto chunk, c.query_all(select, {last_rowid, kReadChunk}, [](const Row& r) -> Result<Candidate> {
                Candidate k;
                VELTA_ASSIGN_OR_RETURN(k.rowid, r.int64(0));
                VELTA_ASSIGN_OR_RETURN(k.id, r.text(1));
                VELTA_ASSIGN_OR_RETURN(k.from, r.opt_text(2));
                VELTA_ASSIGN_OR_RETURN(k.subject, r.opt_text(3));
                VELTA_ASSIGN_OR_RETURN(k.notice, r.boolean(4));
                return k;
            }));
        if (chunk.empty()) break;
        for (const Candidate& k : chunk) {
            if (position % 256 == 0) progress.partial(static_cast<double>(position) / denominator);
            ++position;
            std::optional<std::string_view> kind;
            if (k.notice) kind = "dsn";
            else if (k.from && mail::is_mailer_daemon_address(*k.from) && k.subject &&
                     mail::is_delivery_report_subject(*k.subject))
                kind = "dsn";
            else if (k.subject && mail::is_autoreply_subject(*k.subject))
                kind = "autoreply";
            if (kind) {
                VELTA_TRY(update.execute({*kind, k.id}));
                ++count;
            }
        }
        last_rowid = chunk.back().rowid;
    }
    if (count > 0) log::info(kLog, "nature retrouvée dans le cache pour {} mail(s)", count);
    return count;
}

Result<std::uint64_t> db_reindex_subjects(Connection& c, MigrationProgress& progress) {
    VELTA_ASSIGN_OR_RETURN(
        bool both, c.exists("SELECT 1 FROM sqlite_master WHERE name IN ('emails_fts', "
                            "'emails_search_meta') GROUP BY 1 HAVING COUNT(*) = 2"));
    if (!both) return std::uint64_t{0};
    VELTA_ASSIGN_OR_RETURN(
        std::int64_t total,
        c.query_row("SELECT COUNT(*) FROM emails_search_meta m JOIN emails_cache c ON c.id = "
                    "m.cache_id WHERE c.subject IS NOT NULL",
                    {}, col0_int64));
    struct Entry {
        std::int64_t fts_rowid;
        std::string id;
        std::string subject;  // the new index form
    };
    VELTA_ASSIGN_OR_RETURN(Statement read_mail, c.prepare("SELECT from_name, from_addr, body_text, "
                                                          "body_html FROM emails_cache WHERE id = ?1"));
    VELTA_ASSIGN_OR_RETURN(Statement del, c.prepare("DELETE FROM emails_fts WHERE rowid = ?1"));
    VELTA_ASSIGN_OR_RETURN(Statement ins, c.prepare("INSERT INTO emails_fts(rowid, subject, body, "
                                                    "from_text) VALUES (?1, ?2, ?3, ?4)"));
    std::uint64_t count = 0, entry_index = 0;
    std::int64_t scanned = 0, last = std::numeric_limits<std::int64_t>::min();
    const double denominator = static_cast<double>(std::max<std::int64_t>(total, 1));
    for (;;) {
        std::vector<Entry> changed;
        std::int64_t rows_in_chunk = 0;
        VELTA_TRY(c.for_each_row(
            "SELECT m.rowid, c.id, c.subject FROM emails_search_meta m JOIN emails_cache c ON "
            "c.id = m.cache_id WHERE c.subject IS NOT NULL AND m.rowid > ?1 ORDER BY m.rowid LIMIT ?2",
            {last, kReadChunk}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::int64_t rowid, r.int64(0));
                VELTA_ASSIGN_OR_RETURN(std::string id, r.text(1));
                VELTA_ASSIGN_OR_RETURN(std::string subject, r.text(2));
                last = rowid;
                ++rows_in_chunk;
                std::string fresh = search::subject_index_text(subject);
                if (fresh != subject) changed.push_back({rowid, std::move(id), std::move(fresh)});
                return ok();
            }));
        if (rows_in_chunk == 0) break;
        for (const Entry& e : changed) {
            if (entry_index++ % 64 == 0) progress.partial(static_cast<double>(scanned) / denominator);
            read_mail.reset();
            VELTA_TRY(read_mail.bind({e.id}));
            VELTA_ASSIGN_OR_RETURN(bool found, read_mail.step());
            if (!found) continue;
            Row r = read_mail.row();
            VELTA_ASSIGN_OR_RETURN(auto from_name, r.opt_text(0));
            VELTA_ASSIGN_OR_RETURN(auto from_addr, r.opt_text(1));
            VELTA_ASSIGN_OR_RETURN(auto body_text, r.opt_text(2));
            VELTA_ASSIGN_OR_RETURN(auto body_html, r.opt_text(3));
            std::string body = body_text ? *body_text
                               : body_html ? db_html_to_search_text(*body_html)
                                           : std::string();
            std::string sender = search_sender_text(from_name, from_addr);
            read_mail.reset();
            VELTA_TRY(del.execute({e.fts_rowid}));
            VELTA_TRY(ins.execute({e.fts_rowid, e.subject, body, sender}));
            ++count;
        }
        scanned += rows_in_chunk;
    }
    if (count > 0) log::info(kLog, "recherche : objet de base réindexé pour {} mail(s)", count);
    return count;
}

namespace {

// Merges the side table's segments in short committed steps, reporting
// after each, until no merge is due. The rebuild switches FTS5's own
// merging off: it ran inside whichever chunk's commit crossed a threshold,
// and such a commit left the start-up screen still for over a second.
Result<> merge_side_fts_in_steps(Connection& c, const std::function<void()>& report) {
    const std::string step = fmt::format("INSERT INTO {0}({0}, rank) VALUES('merge', {1});", kFtsSideTable,
                                         kMergeStepPages);
    for (;;) {
        const sqlite3_int64 before = sqlite3_total_changes64(c.raw());
        VELTA_TRY(c.execute_batch(step));
        report();
        // Fewer than two changes: the step found nothing to merge.
        if (sqlite3_total_changes64(c.raw()) - before < 2) return ok();
    }
}

// FTS5's own merge settings for the side table: off while it is rebuilt,
// its defaults again before it becomes the index.
Result<> set_side_fts_merging(Connection& c, bool automatic) {
    return c.execute_batch(fmt::format("INSERT INTO {0}({0}, rank) VALUES('automerge', {1}); "
                                       "INSERT INTO {0}({0}, rank) VALUES('crisismerge', {2});",
                                       kFtsSideTable, automatic ? 4 : 0, automatic ? 16 : 1000));
}

// Empties the retired table's shadow tables a committed chunk at a time,
// reporting each, then drops what is left: one DROP of a large index
// held the start-up screen still for many seconds and grew the memory of
// its one transaction with the file.
Result<> remove_retired_fts(Connection& c, MigrationProgress& progress, double from) {
    VELTA_ASSIGN_OR_RETURN(bool retired, db_table_exists(c, kFtsRetiredTable));
    if (!retired) return ok();
    std::int64_t total = 0, removed = 0;
    std::vector<std::string> shadows;
    for (std::string_view suffix : {"_data", "_docsize"}) {
        const std::string shadow = fmt::format("{}{}", kFtsRetiredTable, suffix);
        VELTA_ASSIGN_OR_RETURN(bool present, db_table_exists(c, shadow));
        if (!present) continue;
        VELTA_ASSIGN_OR_RETURN(std::int64_t rows, c.query_row(fmt::format("SELECT COUNT(*) FROM {}", shadow), {},
                                                              col0_int64));
        total += rows;
        shadows.push_back(shadow);
        // Each count reads the whole shadow table.
        progress.partial(from);
    }
    const double denominator = static_cast<double>(std::max<std::int64_t>(total, 1));
    for (const std::string& shadow : shadows) {
        // The table's own records (averages at 1, structure at 10) stay, so
        // that the DROP can still open it.
        const std::string del = fmt::format(
            "DELETE FROM {0} WHERE id IN (SELECT id FROM {0} WHERE id > 10 ORDER BY id LIMIT ?1)", shadow);
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(std::uint64_t n, c.execute(del, {kRetireChunk}));
            if (n == 0) break;
            removed += static_cast<std::int64_t>(n);
            progress.partial(from + (1.0 - from) * static_cast<double>(removed) / denominator);
        }
    }
    return c.execute_batch(fmt::format("DROP TABLE {};", kFtsRetiredTable));
}

}  // namespace

namespace {

// Runs `deletes` (each bound to a window ?1 < rowid <= ?2) over the table's
// rows a window at a time, reporting after each: one pass over a whole
// table of 100,000 rows held the start-up screen still for most of a second.
Result<> delete_uncached_in_windows(Connection& c, std::string_view table, const std::vector<std::string>& deletes,
                                    const std::function<void()>& report) {
    const std::string next = fmt::format(
        "SELECT MAX(k) FROM (SELECT _rowid_ AS k FROM {} WHERE _rowid_ > ?1 ORDER BY _rowid_ LIMIT ?2)", table);
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        VELTA_ASSIGN_OR_RETURN(auto to, c.query_row(next, {from, kCleanupWindow},
                                                    [](const Row& r) { return r.opt_int64(0); }));
        if (!to) return ok();
        for (const std::string& del : deletes) VELTA_TRY(c.execute(del, {from, *to}));
        report();
        from = *to;
    }
}

}  // namespace

Result<bool> db_fts_has_prefix_index(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(auto sql, c.query_opt("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = "
                                                 "'emails_fts'",
                                                 {}, [](const Row& r) { return r.opt_text(0); }));
    return sql && *sql && sql->value().find("prefix") != std::string::npos;
}

Result<bool> db_fts_prefix_upgrade_pending(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(bool fts, db_table_exists(c, "emails_fts"));
    if (!fts) return false;
    VELTA_ASSIGN_OR_RETURN(bool prefixed, db_fts_has_prefix_index(c));
    return !prefixed;
}

Result<std::uint64_t> db_rebuild_fts_with_prefix(Connection& c, MigrationProgress& progress) {
    VELTA_ASSIGN_OR_RETURN(bool pending, db_fts_prefix_upgrade_pending(c));
    if (!pending) {
        // A side table left by a rebuild that was swapped in or abandoned,
        // a retired table whose removal was cut short.
        VELTA_TRY(c.execute_batch(fmt::format("DROP TABLE IF EXISTS {};", kFtsSideTable)));
        VELTA_TRY(remove_retired_fts(c, progress, 0.0));
        return std::uint64_t{0};
    }
    VELTA_ASSIGN_OR_RETURN(bool meta, db_table_exists(c, "emails_search_meta"));
    if (!meta) {
        // No entry can be reached without its bookkeeping row.
        VELTA_TRY(with_transaction(c, [&]() -> Result<> {
            VELTA_TRY(c.execute_batch("DROP TABLE emails_fts;"));
            return c.execute_batch(db_fts_table_sql("emails_fts"));
        }));
        return std::uint64_t{0};
    }
    VELTA_ASSIGN_OR_RETURN(std::int64_t total,
                           c.query_row("SELECT COUNT(*) FROM emails_search_meta m JOIN emails_cache c ON c.id = "
                                       "m.cache_id",
                                       {}, col0_int64));
    log::info(kLog, "recherche : ajout des index de préfixes, {} mail(s) à réindexer", total);

    // The table keeps no copy of the text: rebuilt from the cache under the
    // same rowids, so the bookkeeping rows and the embeddings stay valid.
    // Each chunk is committed on its own into the side table, so memory
    // and the journal stay bounded by one chunk; until the swap the old
    // table is the index, and a rebuild cut short starts again next time.
    VELTA_TRY(c.execute_batch(fmt::format("DROP TABLE IF EXISTS {};", kFtsSideTable)));
    MigrationProgress unreported;  // left by an odd crash; the count below starts at 0
    VELTA_TRY(remove_retired_fts(c, unreported, 0.0));
    VELTA_TRY(c.execute_batch(db_fts_table_sql(kFtsSideTable)));
    VELTA_TRY(set_side_fts_merging(c, false));
    struct Entry {
        std::int64_t rowid;
        std::optional<std::string> subject, from_name, from_addr, body_text, body_html;
    };
    VELTA_ASSIGN_OR_RETURN(Statement ins, c.prepare(fmt::format("INSERT INTO {}(rowid, subject, body, from_text) "
                                                                "VALUES (?1, ?2, ?3, ?4)",
                                                                kFtsSideTable)));
    std::uint64_t count = 0;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    const double denominator = static_cast<double>(std::max<std::int64_t>(total, 1)) / (1.0 - kRetireShare);
    for (;;) {
        VELTA_ASSIGN_OR_RETURN(std::size_t written, with_transaction(c, [&]() -> Result<std::size_t> {
            VELTA_ASSIGN_OR_RETURN(
                auto chunk,
                c.query_all("SELECT m.rowid, c.subject, c.from_name, c.from_addr, c.body_text, c.body_html FROM "
                            "emails_search_meta m JOIN emails_cache c ON c.id = m.cache_id WHERE m.rowid > ?1 "
                            "ORDER BY m.rowid LIMIT ?2",
                            {last, kReadChunk}, [](const Row& r) -> Result<Entry> {
                                Entry e;
                                VELTA_ASSIGN_OR_RETURN(e.rowid, r.int64(0));
                                VELTA_ASSIGN_OR_RETURN(e.subject, r.opt_text(1));
                                VELTA_ASSIGN_OR_RETURN(e.from_name, r.opt_text(2));
                                VELTA_ASSIGN_OR_RETURN(e.from_addr, r.opt_text(3));
                                VELTA_ASSIGN_OR_RETURN(e.body_text, r.opt_text(4));
                                VELTA_ASSIGN_OR_RETURN(e.body_html, r.opt_text(5));
                                return e;
                            }));
            std::uint64_t in_chunk = 0;
            for (const Entry& e : chunk) {
                const std::string subject = e.subject ? search::subject_index_text(*e.subject) : std::string();
                const std::string body = search_body_text(e.body_text, e.body_html).value_or(std::string());
                VELTA_TRY(ins.execute({e.rowid, subject, body, search_sender_text(e.from_name, e.from_addr)}));
                // A chunk can take seconds on a busy machine; the start-up
                // screen moves along within it too.
                if (++in_chunk % kProgressEvery == 0)
                    progress.partial(static_cast<double>(count + in_chunk) / denominator);
            }
            if (!chunk.empty()) last = chunk.back().rowid;
            return chunk.size();
        }));
        if (written == 0) break;
        count += written;
        const double done = static_cast<double>(count) / denominator;
        progress.partial(done);
        VELTA_TRY(merge_side_fts_in_steps(c, [&] { progress.partial(done); }));
    }
    VELTA_TRY(set_side_fts_merging(c, true));

    const double rebuilt = static_cast<double>(count) / denominator;
    VELTA_TRY(with_transaction(c, [&]() -> Result<> {
        // Entries of mails that left the cache (an account's deletion in
        // earlier versions) would be handed to a new mail under the same id.
        // Each pass scans a whole table: the screen hears after each.
        const auto report = [&] { progress.partial(rebuilt); };
        VELTA_ASSIGN_OR_RETURN(bool vec, db_table_exists(c, "emails_vec"));
        std::vector<std::string> meta_deletes;
        // The vectors first: they are found through the bookkeeping rows.
        if (vec)
            meta_deletes.emplace_back("DELETE FROM emails_vec WHERE rowid IN (SELECT rowid FROM emails_search_meta "
                                      "WHERE _rowid_ > ?1 AND _rowid_ <= ?2 AND cache_id NOT IN (SELECT id FROM "
                                      "emails_cache))");
        meta_deletes.emplace_back("DELETE FROM emails_search_meta WHERE _rowid_ > ?1 AND _rowid_ <= ?2 AND cache_id "
                                  "NOT IN (SELECT id FROM emails_cache)");
        VELTA_TRY(delete_uncached_in_windows(c, "emails_search_meta", meta_deletes, report));
        for (std::string_view table : {"email_labels", "email_sem"}) {
            VELTA_ASSIGN_OR_RETURN(bool present, db_table_exists(c, table));
            if (present)
                VELTA_TRY(delete_uncached_in_windows(
                    c, table,
                    {fmt::format("DELETE FROM {} WHERE _rowid_ > ?1 AND _rowid_ <= ?2 AND cache_id NOT IN (SELECT id "
                                 "FROM emails_cache)",
                                 table)},
                    report));
        }
        // Renames only: the old index is removed after the swap, in chunks.
        VELTA_TRY(c.execute_batch(fmt::format("ALTER TABLE emails_fts RENAME TO {};", kFtsRetiredTable)));
        return c.execute_batch(fmt::format("ALTER TABLE {} RENAME TO emails_fts;", kFtsSideTable));
    }));
    progress.partial(rebuilt);
    VELTA_TRY(remove_retired_fts(c, progress, 1.0 - kRetireShare));
    log::info(kLog, "recherche : index plein texte reconstruit avec index de préfixes pour {} mail(s)", count);
    return count;
}

Result<> db_migrate_user_version(Connection& c, MigrationProgress& progress) {
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, db_read_user_version(c));
    if (v == kLegacyPrefixVersion) {
        // Written by a build that counted the prefix indexes as a version
        // step; the layout is that of the current version, prefixes included.
        return c.execute_batch(fmt::format("PRAGMA user_version = {};", kSchemaVersion));
    }
    if (v >= kSchemaVersion) return ok();
    return with_transaction(c, [&]() -> Result<> {
        if (v <= 2) {
            VELTA_ASSIGN_OR_RETURN(bool threads, db_table_exists(c, "thread_names"));
            VELTA_TRY(db_cache_rowid_range(
                c, threads ? "body_cached_at = NULL" : "body_cached_at = NULL, thread_id = NULL", "1",
                progress));
            progress.tick();
            if (v < 2)
                VELTA_TRY(c.execute_batch("DROP TABLE IF EXISTS emails_fts; DROP TABLE IF EXISTS "
                                          "emails_vec; DROP TABLE IF EXISTS emails_search_meta;"));
        }
        if (v <= 3) {
            // The prefix upgrade that follows writes every subject in its index form anyway.
            VELTA_ASSIGN_OR_RETURN(bool rebuild, db_fts_prefix_upgrade_pending(c));
            if (!rebuild) VELTA_TRY(db_reindex_subjects(c, progress));
            progress.tick();
        }
        if (v <= 4) {
            VELTA_TRY(db_fill_mail_kinds(c, progress));
            progress.tick();
        }
        VELTA_TRY(c.execute_batch(fmt::format("PRAGMA user_version = {};", kSchemaVersion)));
        return ok();
    });
}

Result<> db_create_search_tables(Connection& c) {
    VELTA_TRY(c.execute_batch(db_fts_table_sql("emails_fts")));
    VELTA_TRY(c.execute_batch(db_search_meta_table_sql("emails_search_meta")));
    VELTA_TRY(c.execute_batch(kSearchTablesBatch));
    VELTA_TRY(c.execute_batch(fmt::format(
        "CREATE VIRTUAL TABLE IF NOT EXISTS emails_vec USING vec0(embedding float[{}])",
        kEmbeddingDimension)));
    return ok();
}

}  // namespace velta::storage

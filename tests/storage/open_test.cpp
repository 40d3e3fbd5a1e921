// Opening the store: new files, plain files, files under another key,
// locked files, and files written by every earlier schema version.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/ui_language.h"
#include "json/convert.h"
#include "storage/db/feature_migrations.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/migrations.h"
#include "storage/open.h"
#include "storage/schema.h"
#include "storage_test_support.h"
#include "support/log_capture.h"

namespace velta::storage {
namespace {

using namespace testing;

std::set<std::string> names_of(Connection& c, std::string_view type) {
    std::set<std::string> out;
    auto r = c.for_each_row("SELECT name FROM sqlite_master WHERE type = ?1", {type},
                            [&](const Row& row) -> Result<> {
                                out.insert(*row.text(0));
                                return ok();
                            });
    EXPECT_TRUE(r.ok());
    return out;
}

struct Legacy {
    std::int64_t version = 0;
    bool encrypted = true;
    bool security_json = false;
    bool thread_names = false;
    bool search_tables = false;
};

// A file as an earlier version left it: the old column sets and a few mails.
void make_legacy(const std::filesystem::path& path, const Legacy& l) {
    Connection c = raw_connection(path, l.encrypted ? &kKey : nullptr);
    exec(c, "PRAGMA journal_mode = WAL;");
    exec(c, R"(
        CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT,
            imap_host TEXT NOT NULL, imap_port INTEGER NOT NULL, imap_security TEXT NOT NULL,
            smtp_host TEXT NOT NULL, smtp_port INTEGER NOT NULL, smtp_security TEXT NOT NULL,
            color TEXT, created_at INTEGER NOT NULL);
        CREATE TABLE emails_cache (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, folder TEXT NOT NULL,
            uid INTEGER NOT NULL, message_id TEXT, from_addr TEXT, from_name TEXT, subject TEXT,
            snippet TEXT, received_at INTEGER, seen INTEGER NOT NULL DEFAULT 0,
            flagged INTEGER NOT NULL DEFAULT 0, body_text TEXT, body_html TEXT,
            attachments_json TEXT, body_cached_at INTEGER, thread_id TEXT, kind TEXT,
            FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE,
            UNIQUE(account_id, folder, uid));
        CREATE TABLE mail_extras (account_id TEXT NOT NULL, folder TEXT NOT NULL, uid INTEGER NOT NULL,
            message_id TEXT, calendar TEXT, method TEXT, event_uid TEXT, reaction TEXT, target_id TEXT,
            PRIMARY KEY (account_id, folder, uid));
        CREATE TABLE delivery_notices (account_id TEXT NOT NULL, notice_id TEXT NOT NULL,
            original_id TEXT NOT NULL, PRIMARY KEY (account_id, notice_id));
        INSERT INTO accounts VALUES ('a1', 'a1@example.org', NULL, 'imap', 993, 'ssl', 'smtp', 465, 'ssl', NULL, 1);
        INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, subject, body_text,
            attachments_json, body_cached_at, thread_id) VALUES
          ('m1', 'a1', 'INBOX', 1, '<m1@x>', 'bob@example.org', 'Re: Hello', 'corps', '[]', 10, '0123456789abcdef'),
          ('m2', 'a1', 'INBOX', 2, '<m2@x>', 'MAILER-DAEMON@mx.example.org',
              'Undelivered Mail Returned to Sender', NULL, '[{"mime":"application/pkcs7-signature"}]', 10, 't2'),
          ('m3', 'a1', 'INBOX', 3, '<m3@x>', 'carol@example.org', 'Réponse automatique : absent', NULL, '[]', 10, NULL),
          ('m4', 'a1', 'INBOX', 4, '<n1@x>', 'x@example.org', 'Status', NULL, '[]', 10, NULL);
        INSERT INTO delivery_notices VALUES ('a1', 'n1@x', 'orig@x');
        INSERT INTO mail_extras (account_id, folder, uid, message_id, reaction, method) VALUES
          ('a1', 'INBOX', 1, 'm1@x', '["👍"]', NULL),
          ('a1', 'INBOX', 2, 'm2@x', NULL, 'REPLY'),
          ('a1', 'INBOX', 3, NULL, NULL, NULL),
          ('a1', 'INBOX', 4, 'n1@x', NULL, NULL);
    )");
    if (l.security_json) exec(c, "ALTER TABLE emails_cache ADD COLUMN security_json TEXT;");
    if (l.thread_names)
        exec(c, "CREATE TABLE thread_names (h INTEGER NOT NULL, cache_id TEXT NOT NULL, at INTEGER, "
                "PRIMARY KEY (cache_id, h)) WITHOUT ROWID;");
    if (l.search_tables) {
        exec(c, R"(
            CREATE VIRTUAL TABLE emails_fts USING fts5(subject, body, from_text,
                tokenize = 'unicode61 remove_diacritics 2', content = '', contentless_delete = 1);
            CREATE TABLE emails_search_meta (cache_id TEXT PRIMARY KEY, rowid INTEGER NOT NULL UNIQUE,
                indexed_at INTEGER, queued_at INTEGER NOT NULL);
            CREATE TABLE category_senders (sender TEXT PRIMARY KEY, category TEXT NOT NULL,
                updated_at INTEGER NOT NULL);
            INSERT INTO emails_fts(rowid, subject, body, from_text) VALUES (1, 'Re: Hello', 'corps', 'bob@example.org');
            INSERT INTO emails_search_meta VALUES ('m1', 1, 5, 5);
        )");
    }
    exec(c, fmt::format("PRAGMA user_version = {};", l.version));
}

TEST(DbOpen, NewDirectoryGetsEncryptedCurrentSchemaAndReopens) {
    TempDir dir;
    std::vector<OpenProgress> reports;
    auto o = test_options();
    o.on_progress = [&](const OpenProgress& p) { reports.push_back(p); };
    {
        auto db = open_or_die(dir.db(), o);
        ASSERT_TRUE(db);
    }
    EXPECT_TRUE(reports.empty());
    std::string head = file_bytes(dir.db()).substr(0, 16);
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
    EXPECT_FALSE(is_plain_sqlite_file(dir.db()));

    Connection c = raw_connection(dir.db());
    EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(text_of(c, "PRAGMA journal_mode"), "wal");
    auto tables = names_of(c, "table");
    for (const char* t :
         {"accounts", "folders_cache", "emails_cache", "send_queue", "signatures", "pop3_uidl",
          "local_messages", "local_uid_seq", "avatar_cache", "image_cache", "vltr_identities",
          "img_tokens", "vltr_settings", "contacts", "newsletter_jobs", "newsletter_done",
          "receipts_requested", "read_receipts", "delivery_reports", "delivery_notices",
          "reply_drafts", "mail_extras", "reactions_sent", "calendar_answers", "smime_identities",
          "smime_peer_certs", "emails_fts", "emails_search_meta", "email_labels", "email_sem",
          "category_senders", "model_examples", "emails_vec", "thread_names"})
        EXPECT_TRUE(tables.count(t)) << t;
    auto indexes = names_of(c, "index");
    for (const char* i : {"idx_emails_folder", "idx_signatures_account", "idx_mail_extras_event",
                          "idx_mail_extras_target", "idx_model_examples_mail", "idx_emails_message_id",
                          "idx_emails_thread", "idx_search_meta_pending", "idx_thread_names_h"})
        EXPECT_TRUE(indexes.count(i)) << i;
    EXPECT_TRUE(names_of(c, "trigger").count("thread_names_gone"));
    auto accounts = *db_column_names(c, "accounts");
    for (const char* col : {"allow_invalid_certs", "auth_method", "provider", "protocol",
                            "pop3_leave_on_server", "pop3_delete_after_days"})
        EXPECT_TRUE(accounts.count(col)) << col;
    EXPECT_EQ(db_column_names(c, "emails_cache")->size(), 12u + 27u);
    EXPECT_TRUE(db_column_names(c, "category_senders")->count("origin"));
    EXPECT_TRUE(db_column_names(c, "contacts")->count("shareable"));
    EXPECT_TRUE(db_column_names(c, "contacts")->count("open_name"));
    EXPECT_TRUE(db_column_names(c, "mail_extras")->count("kind"));
    c.close();

    // Without the key the file is not a database.
    Connection bare = raw_connection(dir.db(), nullptr);
    auto probe = db_probe_user_version(bare);
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error().db_code(), SQLITE_NOTADB);
    bare.close();

    auto again = open_or_die(dir.db());
    ASSERT_TRUE(again);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "velta-mails.sqlite.unreadable-1700000000"));
}

TEST(DbOpen, RunningTheSchemaBatchesTwiceChangesNothing) {
    TempDir dir;
    open_or_die(dir.db());
    Connection c = raw_connection(dir.db());
    std::string before = text_of(c, "SELECT group_concat(sql, ';') FROM sqlite_master");
    ASSERT_TRUE(db_create_base_schema(c).ok());
    ASSERT_TRUE(db_create_base_schema(c).ok());
    EXPECT_EQ(text_of(c, "SELECT group_concat(sql, ';') FROM sqlite_master"), before);
}

TEST(DbOpen, PlainFileIsConvertedWithItsRows) {
    TempDir dir;
    make_legacy(dir.db(), {.version = 5, .encrypted = false, .search_tables = true});
    ASSERT_TRUE(is_plain_sqlite_file(dir.db()));
    auto db = open_or_die(dir.db());
    ASSERT_TRUE(db);
    EXPECT_FALSE(is_plain_sqlite_file(dir.db()));
    EXPECT_EQ(std::filesystem::status(dir.db()).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(encryption_temp_path(dir.db())));
    EXPECT_EQ(encryption_temp_path(dir.db()).filename(), "velta-mails.sqlite.enc-migrate");
    with(*db, [](Connection& c) {
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_cache"), 4);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM accounts"), 1);
        EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion);
        // The search tables are not carried over; they come back empty.
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_search_meta"), 0);
    });
}

TEST(DbOpen, FileUnderAnotherKeyIsSetAsideNotDeleted) {
    // A file written under another key, with rows still only in its journal.
    TempDir source, dir;
    { open_or_die(source.db(), test_options(kOtherKey)); }
    {
        Connection writer = raw_connection(source.db(), &kOtherKey);
        exec(writer, "PRAGMA wal_autocheckpoint = 0; INSERT INTO vltr_settings VALUES ('only', 'in the journal');");
        for (std::string_view suffix : {"", "-wal", "-shm"})
            std::filesystem::copy_file(with_suffix(source.db(), suffix), with_suffix(dir.db(), suffix));
    }
    const std::string original = file_bytes(dir.db());
    const std::string journal = file_bytes(with_suffix(dir.db(), "-wal"));
    ASSERT_FALSE(journal.empty());

    const std::size_t mark = test::LogCapture::get().mark();
    auto db = open_or_die(dir.db());
    std::string log = test::LogCapture::get().since(mark);
    ASSERT_TRUE(db);

    const auto aside = dir.path() / "velta-mails.sqlite.unreadable-1700000000";
    EXPECT_EQ(file_bytes(aside), original);
    EXPECT_EQ(file_bytes(with_suffix(aside, "-wal")), journal);
    EXPECT_TRUE(std::filesystem::exists(with_suffix(aside, "-shm")));
    // Copied in with the usual modes; set aside, the files are the user's alone, like the new one.
    for (const auto& p : {aside, with_suffix(aside, "-wal"), with_suffix(aside, "-shm"), dir.db()})
        EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::mask,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << p;
    EXPECT_NE(log.find("cache illisible avec la clé courante — mise à l'écart et recréation d'un cache vierge"),
              std::string::npos);
    EXPECT_NE(log.find(aside.string()), std::string::npos) << log;
    EXPECT_NE(log.find("__cache_db_key_v1__"), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << "the key itself never reaches the log";
    with(*db, [](Connection& c) { EXPECT_EQ(int_of(c, "SELECT count(*) FROM vltr_settings"), 0); });

    // Put back under its own name, the old file opens with its key, journal included.
    TempDir restored;
    for (std::string_view suffix : {"", "-wal"})
        std::filesystem::copy_file(with_suffix(aside, suffix), with_suffix(restored.db(), suffix));
    Connection old = raw_connection(restored.db(), &kOtherKey);
    EXPECT_EQ(text_of(old, "SELECT value FROM vltr_settings WHERE key = 'only'"), "in the journal");
}

TEST(DbOpen, KeyThatIsNotHexIsRefusedBeforeTouchingTheFile) {
    TempDir dir;
    auto r = db_open(dir.db(), test_options("x'; DROP TABLE accounts; --"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid);
    EXPECT_FALSE(std::filesystem::exists(dir.db()));
}

TEST(DbOpen, LockedFileFailsBusyAndIsNotSetAside) {
    TempDir dir;
    { open_or_die(dir.db()); }
    Connection holder = raw_connection(dir.db());
    exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO vltr_settings VALUES ('k', 'v');");

    auto r = db_open(dir.db(), test_options());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_busy_or_locked(r.error())) << r.error().text();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "velta-mails.sqlite.unreadable-1700000000"));

    // Retries wait as the table says, then succeed once the holder lets go.
    std::vector<int> waits;
    auto opened = db_open_with_retries(
        [&] { return db_open(dir.db(), test_options()); }, kOpenRetryDelaysMs,
        [&](std::chrono::milliseconds d) {
            waits.push_back(static_cast<int>(d.count()));
            if (waits.size() == 2) holder.close();
        });
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(waits, (std::vector<int>{500, 1000}));
}

TEST(DbOpen, RetriesStopAfterTheTableAndOnOtherErrors) {
    int attempts = 0;
    std::vector<int> waits;
    auto busy = db_open_with_retries(
        [&]() -> Result<std::shared_ptr<Db>> {
            ++attempts;
            return AppError::database("database is locked", SQLITE_BUSY);
        },
        kOpenRetryDelaysMs, [&](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); });
    EXPECT_FALSE(busy.ok());
    EXPECT_EQ(attempts, 9);
    EXPECT_EQ(waits, (std::vector<int>(kOpenRetryDelaysMs.begin(), kOpenRetryDelaysMs.end())));

    attempts = 0;
    auto other = db_open_with_retries(
        [&]() -> Result<std::shared_ptr<Db>> {
            ++attempts;
            return AppError::database("disk I/O error", SQLITE_IOERR);
        },
        kOpenRetryDelaysMs, [](std::chrono::milliseconds) {});
    EXPECT_FALSE(other.ok());
    EXPECT_EQ(attempts, 1);
}

TEST(DbOpen, UnusableNewFileGivesTheLocalizedMessage) {
    // A directory where the file should be cannot become a database.
    TempDir dir;
    std::filesystem::create_directory(dir.db());
    auto r = db_open(dir.db(), test_options());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
}

struct VersionCase {
    std::int64_t version;
    Legacy legacy;
    std::uint64_t counted_steps;
    bool m1_body_kept;        // body_cached_at of the plain mail survives
    bool m1_thread_kept;
    std::int64_t search_meta_rows;  // after the open
    bool m2_body_reset = true;      // the signed mail's body is fetched again
};

class DbOpenFromVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DbOpenFromVersion, BringsTheFileToTheCurrentVersionAndRepeatsAsNoOp) {
    const VersionCase& k = GetParam();
    TempDir dir;
    make_legacy(dir.db(), k.legacy);
    {
        Connection c = raw_connection(dir.db());
        ASSERT_TRUE(db_create_base_schema(c).ok());
        EXPECT_EQ(*db_count_migration_steps(c), k.counted_steps);
    }
    std::vector<OpenProgress> reports;
    auto o = test_options();
    o.on_progress = [&](const OpenProgress& p) { reports.push_back(p); };
    auto db = open_or_die(dir.db(), o);
    ASSERT_TRUE(db);

    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().fraction, 0.0f);
    EXPECT_EQ(reports.back().phase, OpenProgress::Phase::Finishing);
    EXPECT_EQ(reports[reports.size() - 2].fraction, 1.0f);
    float last = 0;
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_GE(*reports[i].fraction, last);
        last = *reports[i].fraction;
    }

    with(*db, [&](Connection& c) {
        EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion);
        EXPECT_EQ(text_of(c, "SELECT body_cached_at FROM emails_cache WHERE id = 'm1'"),
                  k.m1_body_kept ? "10" : "NULL");
        EXPECT_EQ(text_of(c, "SELECT body_cached_at FROM emails_cache WHERE id = 'm2'"),
                  k.m2_body_reset ? "NULL" : "10");
        EXPECT_EQ(text_of(c, "SELECT thread_id FROM emails_cache WHERE id = 'm1'"),
                  k.m1_thread_kept ? "0123456789abcdef" : "NULL");
        EXPECT_EQ(text_of(c, "SELECT group_concat(coalesce(kind, '-'), ',') FROM (SELECT kind FROM "
                             "emails_cache ORDER BY uid)"),
                  "-,dsn,autoreply,dsn");
        EXPECT_EQ(text_of(c, "SELECT group_concat(coalesce(kind, '-'), ',') FROM (SELECT kind FROM "
                             "mail_extras ORDER BY uid)"),
                  "reaction,calendar-reply,-,");
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_search_meta"), k.search_meta_rows);
        if (k.search_meta_rows > 0) {
            EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'subject:hello'"), 1);
            // The full-text table is rebuilt with its prefix indexes, every
            // subject in its index form.
            EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'subject:re'"), 0);
            EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'hel*'"), 1);
        }
        EXPECT_EQ(*db_count_migration_steps(c), 0u);

        // Every step once more: nothing changes.
        std::string schema = text_of(c, "SELECT group_concat(sql, ';') FROM sqlite_master");
        auto changes = sqlite3_total_changes64(c.raw());
        MigrationProgress p;
        ASSERT_TRUE(db_create_base_schema(c).ok());
        ASSERT_TRUE(db_migrate_mail_extras_kind(c).ok());
        ASSERT_TRUE(db_migrate_accounts_columns(c).ok());
        ASSERT_TRUE(db_migrate_cache_columns(c, p).ok());
        ASSERT_TRUE(db_migrate_user_version(c, p).ok());
        ASSERT_TRUE(db_create_search_tables(c).ok());
        ASSERT_TRUE(db_migrate_thread_names(c, false, p).ok());
        ASSERT_TRUE(db_migrate_category_senders_origin(c).ok());
        ASSERT_TRUE(db_migrate_contacts_columns(c).ok());
        EXPECT_EQ(sqlite3_total_changes64(c.raw()), changes);
        EXPECT_EQ(text_of(c, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
        EXPECT_EQ(p.done_steps, 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DbOpenFromVersion,
    ::testing::Values(
        VersionCase{0, {.version = 0, .search_tables = true}, 4, false, false, 0},
        VersionCase{1, {.version = 1, .search_tables = true}, 4, false, false, 0},
        VersionCase{2, {.version = 2, .search_tables = true}, 4, false, false, 1},
        VersionCase{3, {.version = 3, .search_tables = true}, 5, true, false, 1},
        VersionCase{4, {.version = 4, .search_tables = true}, 4, true, false, 1},
        VersionCase{4, {.version = 4, .security_json = true, .thread_names = true, .search_tables = true},
                    2, true, true, 1, false}),
    [](const auto& info) { return "v" + std::to_string(info.param.version) + "_" + std::to_string(info.index); });

TEST(DbOpen, FailedVersionStepLeavesTheVersionAndRunsAgainNextTime) {
    TempDir dir;
    make_legacy(dir.db(), {.version = 4, .security_json = true, .thread_names = true, .search_tables = true});
    {
        Connection c = raw_connection(dir.db());
        exec(c, "CREATE TRIGGER no_kind BEFORE UPDATE OF kind ON emails_cache BEGIN SELECT RAISE(ABORT, 'refusé'); END;");
    }
    auto r = db_open(dir.db(), test_options());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("refusé"), std::string::npos);
    {
        Connection c = raw_connection(dir.db());
        EXPECT_EQ(int_of(c, "PRAGMA user_version"), 4);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_cache WHERE kind IS NOT NULL"), 0);
        exec(c, "DROP TRIGGER no_kind;");
    }
    auto db = open_or_die(dir.db());
    ASSERT_TRUE(db);
    with(*db, [](Connection& c) { EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion); });
}

// A store the previous build wrote: a table of how each folder was paged, an
// encrypted column, and recipients written by listings on rows without a
// body. It opens with the table gone and reads as the records say: a listed
// row is the summary's keys alone, a row without a body has no message to
// show, and listings still write over the old column.
TEST(DbOpen, AStoreOfThePreviousBuildOpensAndReadsAsTheRecordsSay) {
    TempDir dir;
    { open_or_die(dir.db()); }
    {
        Connection c = raw_connection(dir.db());
        exec(c, R"(
            ALTER TABLE emails_cache ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 0;
            CREATE TABLE folder_paging (account_id TEXT NOT NULL, folder TEXT NOT NULL, by_date INTEGER NOT NULL,
                PRIMARY KEY (account_id, folder)) WITHOUT ROWID;
            INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port,
                smtp_security, created_at) VALUES ('a1', 'a1@example.org', 'imap', 993, 'ssl', 'smtp', 465, 'ssl', 1);
            INSERT INTO folder_paging VALUES ('a1', 'INBOX', 1);
            INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, subject, received_at,
                to_json, encrypted) VALUES
              ('m1', 'a1', 'INBOX', 1, '<m1@x>', 'bob@example.org', 'Sealed', 200,
                  '[{"name":"Bea","addr":"bea@example.org"}]', 1),
              ('m2', 'a1', 'INBOX', 2, '<m2@x>', 'carl@example.org', 'Plain', 100,
                  '[{"name":null,"addr":"a1@example.org"}]', 0);
        )");
    }
    auto db = open_or_die(dir.db());
    ASSERT_TRUE(db);
    with(*db, [](Connection& c) { EXPECT_FALSE(names_of(c, "table").count("folder_paging")); });
    auto page = db_list_cached_emails(*db, "a1", "INBOX", 50, 0);
    ASSERT_TRUE(page.ok()) << page.error().text();
    EXPECT_EQ(json::to_text(*page),
              R"([{"uid":1,"folder":"INBOX","messageId":"<m1@x>","fromName":null,"fromAddr":"bob@example.org",)"
              R"("subject":"Sealed","snippet":null,"receivedAt":200,"seen":false,"flagged":false,"hasAttachments":false,)"
              R"("category":"primary"},)"
              R"({"uid":2,"folder":"INBOX","messageId":"<m2@x>","fromName":null,"fromAddr":"carl@example.org",)"
              R"("subject":"Plain","snippet":null,"receivedAt":100,"seen":false,"flagged":false,"hasAttachments":false,)"
              R"("category":"primary"}])");
    auto shown = db_get_cached_email(*db, "a1", "INBOX", 1);
    ASSERT_TRUE(shown.ok()) << shown.error().text();
    EXPECT_FALSE(*shown) << "a listed row has no body to show";
    EmailSummary again = (*page)[0];
    again.seen = true;
    EmailSummary fresh = (*page)[1];
    fresh.uid = 3;
    fresh.message_id = "<m3@x>";
    ASSERT_TRUE(db_upsert_email_summary(*db, "a1", "INBOX", again).ok());
    ASSERT_TRUE(db_upsert_email_summary(*db, "a1", "INBOX", fresh).ok());
    with(*db, [](Connection& c) {
        EXPECT_EQ(text_of(c, "SELECT group_concat(uid || ':' || seen, ',') FROM (SELECT uid, seen FROM emails_cache "
                             "ORDER BY uid)"),
                  "1:1,2:0,3:0");
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_cache WHERE uid = 3 AND to_json IS NULL"), 1);
    });
}

TEST(MigrationSteps, RowidRangesAreHalfOpenWindowsOf256) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    add_account(*db, "a1");
    struct Case { std::int64_t max_rowid; std::uint64_t changed; };
    for (Case k : {Case{256, 2}, Case{257, 3}}) {
        with(*db, [&](Connection& c) {
            exec(c, "DELETE FROM emails_cache;");
            for (std::int64_t rowid : {std::int64_t{1}, k.max_rowid / 2, k.max_rowid})
                ASSERT_TRUE(c.execute("INSERT INTO emails_cache (rowid, id, account_id, folder, uid, seen) "
                                      "VALUES (?1, ?2, 'a1', 'INBOX', ?1, 0)",
                                      {rowid, fmt::format("m{}", rowid)})
                                .ok());
            std::vector<float> seen;
            MigrationProgress p{[&](float f) { seen.push_back(f); }, 1, 0};
            auto n = db_cache_rowid_range(c, "seen = 1", "1", p);
            ASSERT_TRUE(n.ok());
            EXPECT_EQ(*n, 3u);
            EXPECT_EQ(seen.size(), k.max_rowid == 256 ? 1u : 2u);
            EXPECT_EQ(seen.back(), 1.0f);
        });
    }
    with(*db, [](Connection& c) {
        exec(c, "DELETE FROM emails_cache;");
        MigrationProgress p;
        EXPECT_EQ(*db_cache_rowid_range(c, "seen = 1", "1", p), 0u);
    });
}

TEST(MigrationSteps, FullTextTableGainsPrefixIndexesWithoutLosingEntriesOrEmbeddings) {
    TempDir dir;
    const int n = 300;  // more than one chunk
    {
        auto db = open_or_die(dir.db());
        add_account(*db, "a1");
        with(*db, [&](Connection& c) {
            for (int i = 1; i <= n; ++i)
                ASSERT_TRUE(c.execute("INSERT INTO emails_cache (id, account_id, folder, uid, subject, from_addr, "
                                      "body_text, body_html) VALUES (?1, 'a1', 'INBOX', ?2, 'Re: Quarterly', "
                                      "'ann@example.org', ?3, ?4)",
                                      {fmt::format("a1:INBOX:{}", i), i,
                                       i % 2 ? SqlParam(fmt::format("budget{}", i)) : SqlParam(nullptr),
                                       i % 2 ? SqlParam(nullptr) : SqlParam(fmt::format("<p>figures{}</p>", i))})
                                .ok());
            // The table as version 5 made it, entries written at 5.
            exec(c, R"(
                DROP TABLE emails_fts;
                CREATE VIRTUAL TABLE emails_fts USING fts5(subject, body, from_text,
                    tokenize = 'unicode61 remove_diacritics 2', content = '', contentless_delete = 1);
                INSERT INTO emails_search_meta (cache_id, rowid, indexed_at, queued_at)
                    SELECT id, rowid + 10, NULL, 5 FROM emails_cache;
                INSERT INTO emails_fts (rowid, subject, body, from_text)
                    SELECT rowid + 10, 'quarterly', 'old', '' FROM emails_cache;
                UPDATE emails_search_meta SET indexed_at = 7 WHERE cache_id = 'a1:INBOX:1';
                INSERT INTO emails_search_meta VALUES ('gone:INBOX:1', 9999, 7, 5);
                INSERT INTO email_labels VALUES ('gone:INBOX:1', 'l1', 'user'), ('a1:INBOX:2', 'l1', 'user');
                INSERT INTO email_sem VALUES ('gone:INBOX:1', x'00');
                -- Enough rows of mails gone that the removal takes several windows.
                WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 5000)
                    INSERT INTO emails_search_meta SELECT 'gone:more:' || i, 20000 + i, 7, 5 FROM k;
                WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 5000)
                    INSERT INTO email_labels SELECT 'gone:more:' || i, 'l1', 'user' FROM k;
                WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 5000)
                    INSERT INTO email_sem SELECT 'gone:more:' || i, x'00' FROM k;
                INSERT INTO email_labels VALUES ('a1:INBOX:3', 'l2', 'user');
                INSERT INTO email_sem VALUES ('a1:INBOX:3', x'00');
                PRAGMA user_version = 5;
            )");
            const std::vector<std::uint8_t> bytes(1024, 0);
            for (std::int64_t rowid : {std::int64_t{11}, std::int64_t{9999}, std::int64_t{22048},
                                       std::int64_t{22049}, std::int64_t{25000}})
                ASSERT_TRUE(c.execute("INSERT INTO emails_vec(rowid, embedding) VALUES (?1, ?2)", {rowid, bytes}).ok());
            // Not one of the numbered steps: the version stays.
            EXPECT_EQ(*db_count_migration_steps(c), 0u);
        });
    }
    auto mark = test::LogCapture::get().mark();
    std::vector<float> fractions;
    auto o = test_options();
    o.on_progress = [&](const OpenProgress& p) {
        if (p.fraction) fractions.push_back(*p.fraction);
    };
    auto db = open_or_die(dir.db(), o);
    ASSERT_TRUE(db);
    ASSERT_GE(fractions.size(), 3u);  // start, within the rebuild, end
    // The screen hears of the rebuild every few dozen mails, not once a chunk.
    EXPECT_GE(fractions.size(), static_cast<std::size_t>(n / 32));
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0f);
    with(*db, [&](Connection& c) {
        EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion);
        EXPECT_TRUE(*db_fts_has_prefix_index(c));
        // Every entry written again from the cache, under its rowid.
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'old'"), 0);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH '\"quar\"*'"), n);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'subject:re'"), 0);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'bu*'"), n / 2);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'figures2'"), 1);
        EXPECT_EQ(int_of(c, "SELECT rowid FROM emails_fts WHERE emails_fts MATCH 'budget3'"), 13);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_search_meta"), n);
        // The rebuild merges by hand; the index it leaves merges by itself again.
        EXPECT_EQ(int_of(c, "SELECT coalesce((SELECT v FROM emails_fts_config WHERE k = 'automerge'), 4)"), 4);
        EXPECT_EQ(int_of(c, "SELECT coalesce((SELECT v FROM emails_fts_config WHERE k = 'crisismerge'), 16)"), 16);
        // The embedding stays with its mail; what belonged to no cached mail is gone.
        EXPECT_EQ(text_of(c, "SELECT group_concat(rowid) FROM emails_vec"), "11");
        EXPECT_EQ(int_of(c, "SELECT indexed_at FROM emails_search_meta WHERE cache_id = 'a1:INBOX:1'"), 7);
        EXPECT_EQ(text_of(c, "SELECT group_concat(cache_id) FROM email_labels"), "a1:INBOX:2,a1:INBOX:3");
        EXPECT_EQ(text_of(c, "SELECT group_concat(cache_id) FROM email_sem"), "a1:INBOX:3");
        EXPECT_EQ(*db_count_migration_steps(c), 0u);
        MigrationProgress p;
        EXPECT_EQ(*db_rebuild_fts_with_prefix(c, p), 0u);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'emails_fts_next%'"), 0);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'emails_fts_old%'"), 0);
    });
    const std::string logged = test::LogCapture::get().since(mark);
    EXPECT_EQ(logged.find("étape(s) de mise à jour"), std::string::npos);
    EXPECT_NE(logged.find("recherche : ajout des index de préfixes, 300 mail(s)"), std::string::npos);
}

TEST(MigrationSteps, PrefixUpgradeCutShortLeavesTheOldTableAndStartsAgain) {
    TempDir dir;
    {
        auto db = open_or_die(dir.db());
        add_account(*db, "a1");
        with(*db, [&](Connection& c) {
            exec(c, R"(
                INSERT INTO emails_cache (id, account_id, folder, uid, subject, body_text)
                    VALUES ('a1:INBOX:1', 'a1', 'INBOX', 1, 'Quarterly', 'budget');
                DROP TABLE emails_fts;
                CREATE VIRTUAL TABLE emails_fts USING fts5(subject, body, from_text,
                    tokenize = 'unicode61 remove_diacritics 2', content = '', contentless_delete = 1);
                INSERT INTO emails_search_meta VALUES ('a1:INBOX:1', 1, 7, 5), ('gone:INBOX:1', 2, 7, 5);
                INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (1, 'quarterly', 'budget', '');
            )");
            // A rebuild that stopped after its first chunk, and a failing one.
            ASSERT_TRUE(c.execute_batch(db_fts_table_sql("emails_fts_next")).ok());
            exec(c, "INSERT INTO emails_fts_next (rowid, subject, body, from_text) VALUES (1, 'stale', 'stale', '');");
            exec(c, "CREATE TRIGGER no_swap BEFORE DELETE ON emails_search_meta BEGIN SELECT RAISE(ABORT, 'refusé'); "
                    "END;");
        });
    }
    EXPECT_FALSE(db_open(dir.db(), test_options()).ok());
    {
        Connection c = raw_connection(dir.db());
        EXPECT_FALSE(*db_fts_has_prefix_index(c));
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'budget'"), 1);
        exec(c, "DROP TRIGGER no_swap;");
    }
    auto db = open_or_die(dir.db());
    ASSERT_TRUE(db);
    with(*db, [](Connection& c) {
        EXPECT_TRUE(*db_fts_has_prefix_index(c));
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'bud*'"), 1);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'stale'"), 0);
        EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion);
    });
}

// The swap renames the old index aside and removes it afterwards; a
// removal cut short is finished by the next open, the index untouched.
TEST(MigrationSteps, RetiredFullTextTableLeftBehindIsRemovedOnOpen) {
    TempDir dir;
    {
        auto db = open_or_die(dir.db());
        with(*db, [](Connection& c) {
            exec(c, "INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (1, 'kept', 'kept', '');");
            ASSERT_TRUE(c.execute_batch(db_fts_table_sql("emails_fts_old")).ok());
            exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                    "INSERT INTO emails_fts_old (rowid, subject, body, from_text) SELECT i, 'old ' || i, 'old', '' FROM n;");
        });
    }
    auto db = open_or_die(dir.db());
    ASSERT_TRUE(db);
    with(*db, [](Connection& c) {
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'emails_fts_old%'"), 0);
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH 'kept'"), 1);
    });
}

TEST(DbOpen, FileOfTheFormerPrefixVersionOpensAsTheCurrentVersion) {
    TempDir dir;
    {
        auto db = open_or_die(dir.db());
        add_account(*db, "a1");
        with(*db, [](Connection& c) {
            exec(c, "INSERT INTO emails_cache (id, account_id, folder, uid, subject) VALUES ('m', 'a1', 'INBOX', 1, 'x');");
            exec(c, "PRAGMA user_version = 6;");
        });
    }
    auto mark = test::LogCapture::get().mark();
    std::vector<OpenProgress> reports;
    auto o = test_options();
    o.on_progress = [&](const OpenProgress& p) { reports.push_back(p); };
    auto db = open_or_die(dir.db(), o);
    ASSERT_TRUE(db);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(test::LogCapture::get().since(mark).find("étape(s)"), std::string::npos);
    with(*db, [](Connection& c) {
        EXPECT_EQ(int_of(c, "PRAGMA user_version"), 5);
        EXPECT_TRUE(*db_fts_has_prefix_index(c));
    });
}

// Ids of the old form (the key itself, possibly beginning with a control
// byte) are cleared once so the next pass names them again; ids already in
// the digest form, the key index and the rest of the row stay.
TEST(MigrationSteps, OldThreadIdsAreClearedOnce) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    add_account(*db, "a1");
    with(*db, [&](Connection& c) {
        exec(c, "DROP TABLE thread_id_form;"
                "INSERT INTO emails_cache (id, account_id, folder, uid, thread_id, subject) VALUES "
                "('m1', 'a1', 'INBOX', 1, 'm1@example.org', 's1'), "
                "('m2', 'a1', 'INBOX', 2, CAST(x'00' AS TEXT) || 'a1:INBOX:2', 's2'), "
                "('m3', 'a1', 'INBOX', 3, '0123456789abcdef', 's3'), "
                "('m4', 'a1', 'INBOX', 4, '0123456789ABCDEF', 's4'), "
                "('m5', 'a1', 'INBOX', 5, CAST(x'01' AS TEXT) || 'gm:123456789ab', 's5');"
                "INSERT INTO thread_names VALUES (7, 'm1', NULL);");
        MigrationProgress p;
        ASSERT_TRUE(db_migrate_thread_id_form(c, p).ok());
        EXPECT_EQ(text_of(c, "SELECT group_concat(coalesce(thread_id, '-') || '/' || subject, ',') FROM "
                             "(SELECT * FROM emails_cache ORDER BY uid)"),
                  "-/s1,-/s2,0123456789abcdef/s3,-/s4,-/s5");
        EXPECT_EQ(int_of(c, "SELECT count(*) FROM thread_names"), 1);
        EXPECT_EQ(p.done_steps, 1u);
        // Done once: an id written afterwards, whatever its form, is not touched again.
        exec(c, "UPDATE emails_cache SET thread_id = 'x' WHERE uid = 1");
        ASSERT_TRUE(db_migrate_thread_id_form(c, p).ok());
        EXPECT_EQ(text_of(c, "SELECT thread_id FROM emails_cache WHERE uid = 1"), "x");
        EXPECT_EQ(p.done_steps, 1u);
        EXPECT_FALSE(*db_thread_id_form_pending(c));
    });
}

TEST(MigrationSteps, ThreadNamesFirstCreationClearsThreadsOnlyWithoutSkip) {
    for (bool skip : {false, true}) {
        TempDir dir;
        auto db = open_or_die(dir.db());
        add_account(*db, "a1");
        with(*db, [&](Connection& c) {
            exec(c, "DROP TABLE thread_names; INSERT INTO emails_cache (id, account_id, folder, uid, thread_id) "
                    "VALUES ('m1', 'a1', 'INBOX', 1, 't1');");
            MigrationProgress p;
            ASSERT_TRUE(db_migrate_thread_names(c, skip, p).ok());
            EXPECT_EQ(text_of(c, "SELECT thread_id FROM emails_cache"), skip ? "t1" : "NULL");
            EXPECT_EQ(p.done_steps, skip ? 0u : 1u);
            // The trigger removes a mail's index rows with the mail.
            exec(c, "INSERT INTO thread_names VALUES (7, 'm1', NULL); DELETE FROM emails_cache;");
            EXPECT_EQ(int_of(c, "SELECT count(*) FROM thread_names"), 0);
        });
    }
}

}  // namespace
}  // namespace velta::storage

namespace velta::storage {
namespace {

TEST(VecExtension, LookedUpUnderThePrefixFirstAndEveryPathNamedWhenMissing) {
    testing::TempDir dir;
    const auto prefix = dir.path() / "prefix";
    const auto exe = prefix / "bin" / "corvane";
    const auto built_for = dir.path() / "usr" / "lib";
    const std::vector<std::filesystem::path> want = {prefix / "lib" / "corvane" / "vec0.so",
                                                     built_for / "corvane" / "vec0.so", prefix / "bin" / "vec0.so"};
    const auto candidates = vec_extension_candidates(exe, built_for);
    EXPECT_EQ(candidates, want);

    auto missing = find_vec_extension(candidates);
    ASSERT_FALSE(missing.ok());
    for (const auto& p : want) EXPECT_NE(missing.error().text().find(p.string()), std::string::npos) << p;

    // Beside the executable (a build folder), then the prefix's lib/ winning.
    for (const auto& at : {want[2], want[1], want[0]}) {
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at) << "x";
        auto found = find_vec_extension(candidates);
        ASSERT_TRUE(found.ok()) << found.error().text();
        EXPECT_EQ(*found, at);
    }
}

}  // namespace
}  // namespace velta::storage

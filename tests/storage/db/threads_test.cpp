// Thread keys, the key index, the threading passes and their small queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include "storage/db/thread_id_index.h"
#include "storage/db/thread_name_lookup.h"
#include "storage/db/threads.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Threads = FeatureTables;
using mail::ThreadRow;

const std::string kNul(1, '\0');

std::string tid(std::string_view key) { return mail::thread_id_of_key(key); }

ThreadRow row(std::string id, std::optional<std::string> mid, std::optional<std::string> subject = std::nullopt,
              std::optional<std::int64_t> at = std::nullopt) {
    ThreadRow r;
    r.id = std::move(id);
    r.message_id = std::move(mid);
    r.subject = std::move(subject);
    r.received_at = at;
    return r;
}

TEST(ThreadKeys, KeysSubjectsAndGrouping) {
    ThreadRow r = row("a1:INBOX:1", " <m@x> ");
    r.in_reply_to = "<p@x>";
    r.references = {"p@x", "<q@x>", " <> "};
    r.gm_thrid = " 123 ";
    EXPECT_EQ(mail::thread_keys_of(r), (std::vector<std::string>{"m@x", "p@x", "q@x", std::string("\x01gm:123", 7)}));
    EXPECT_EQ(mail::thread_keys_of(row("c", "<>")), (std::vector<std::string>{kNul + "c"}));

    EXPECT_EQ(mail::thread_subject_key(row("c", std::nullopt, "Re: [List] Fwd:  Hello  World")),
              (std::pair<std::string, bool>{"hello world", true}));
    EXPECT_EQ(mail::thread_subject_key(row("c", std::nullopt, "Re:")), std::nullopt);
    EXPECT_EQ(mail::thread_subject_key(row("c", std::nullopt, "Hello")), (std::pair<std::string, bool>{"hello", false}));

    // The window: exactly four days joins, one second more does not.
    std::vector<ThreadRow> rows = {row("a", "a@x", "Plan", 1000), row("b", std::nullopt, "Re: Plan", 1000 + 345600),
                                   row("c", std::nullopt, "Re: Plan", 1000 + 345601), row("d", "<>", "Other", 5)};
    auto ids = mail::assign_thread_ids(rows);
    // The orphan reply joins: the set's smallest key is b's own 0x00 key.
    EXPECT_EQ(ids["a"], tid(kNul + "b"));
    EXPECT_EQ(ids["b"], tid(kNul + "b"));
    EXPECT_EQ(ids["c"], tid(kNul + "c"));
    EXPECT_EQ(ids["d"], tid(kNul + "d"));
    EXPECT_TRUE(mail::assign_thread_ids({}).empty());
}

// The batch form normalises each distinct subject once: the orphan flag
// still comes from each row's own references, not from the first row
// seen with that subject.
TEST(ThreadKeys, SubjectKeysOfManyRowsAreThoseOfEachRow) {
    std::vector<ThreadRow> rows = {row("1", std::nullopt, "Re: Plan"), row("2", std::nullopt, "Re: Plan"),
                                   row("3", std::nullopt, "Re: Plan"), row("4", std::nullopt, "Plan"),
                                   row("5", std::nullopt, "Re:"),      row("6", std::nullopt),
                                   row("7", std::nullopt, "AW: Réunion"), row("8", std::nullopt, "AW: Réunion")};
    rows[1].in_reply_to = "<p@x>";
    rows[2].references = {"<>"};  // no usable reference: still an orphan
    rows[7].references = {"<q@x>"};
    const auto keys = mail::thread_subject_keys(rows);
    ASSERT_EQ(keys.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(keys[i], mail::thread_subject_key(rows[i])) << rows[i].id;
    EXPECT_EQ(keys[0], (std::pair<std::string, bool>{"plan", true}));
    EXPECT_EQ(keys[1], (std::pair<std::string, bool>{"plan", false}));
    EXPECT_NE(keys[6], keys[7]);
}

TEST(ThreadKeys, IdIsTheKeysDigestInHex) {
    // The first 8 bytes of SHA-256, high nibble first; every byte of the key counts.
    EXPECT_EQ(tid("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(tid(""), "e3b0c44298fc1c14");
    EXPECT_NE(tid(kNul + "a1:INBOX:1"), tid(kNul + "a1:INBOX:2"));
    EXPECT_NE(tid("M@x"), tid("m@x"));
    std::vector<ThreadRow> rows = {row("1", "<m@x>"), row("2", " m@x ")};
    rows[1].in_reply_to = "<other@x>";
    const auto ids = mail::assign_thread_ids(rows);
    EXPECT_EQ(ids.at("1"), tid("m@x"));
    EXPECT_EQ(ids.at("2"), tid("m@x"));
    // The result does not depend on the order of the rows.
    std::reverse(rows.begin(), rows.end());
    EXPECT_EQ(mail::assign_thread_ids(rows), ids);
}

TEST(ThreadKeys, HashCoversEveryByte) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    const unsigned char in[] = {0x61, 0x00, 0x62};
    SHA256(in, 3, d);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[i];
    EXPECT_EQ(thread_name_hash("a", "b"), static_cast<std::int64_t>(v));
    EXPECT_NE(thread_name_hash("a1", "m@x"), thread_name_hash("a2", "m@x"));
    // Keys that differ only after a 0x00 or 0x01 byte hash apart.
    EXPECT_NE(thread_name_hash("a", kNul + "x"), thread_name_hash("a", kNul + "y"));
}

TEST_F(Threads, IndexRows) {
    put_mail(*db, mail([](CachedMail& m) { m.uid = 1; m.received_at = 100; m.subject = "Hi"; m.gm_thrid = "7"; }));
    ThreadRow r = row("a1:INBOX:1", std::nullopt, "Hi", 100);
    r.gm_thrid = "7";
    with(*db, [&](Connection& c) {
        ASSERT_TRUE(index_thread_names(c, "a1", r).ok());
        ASSERT_TRUE(index_thread_names(c, "a1", r).ok());
    });
    // Own fallback key not indexed; Gmail key without time, subject key with it.
    EXPECT_EQ(count("SELECT count(*) FROM thread_names"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM thread_names WHERE at = 100"), 1);
    r.received_at.reset();
    with(*db, [&](Connection& c) { ASSERT_TRUE(index_thread_names(c, "a1", r).ok()); });
    EXPECT_EQ(count("SELECT count(*) FROM thread_names"), 1);
    sql("DELETE FROM emails_cache");
    EXPECT_EQ(count("SELECT count(*) FROM thread_names"), 0);
}

TEST_F(Threads, IncrementalPassMergesAndKeepsControlBytes) {
    EXPECT_EQ(*db_assign_threads_incremental(*db, "a1"), 0u);
    put_mail(*db, mail([](CachedMail& m) { m.uid = 1; m.message_id = "<b@x>"; m.received_at = 10; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 2; m.message_id = "<c@x>"; m.received_at = 20; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 3; m.received_at = 30; }));  // nothing links it
    put_mail(*db, mail([](CachedMail& m) { m.uid = 4; m.message_id = "<d@x>"; m.gm_thrid = "55"; }));
    EXPECT_EQ(*db_assign_threads_incremental(*db, "a1"), 4u);
    EXPECT_EQ(text("SELECT thread_id FROM emails_cache WHERE uid = 1"), tid("b@x"));
    // Conversations named by keys beginning with 0x00 and 0x01 hash the whole key.
    EXPECT_EQ(text("SELECT thread_id FROM emails_cache WHERE uid = 3"), tid(kNul + "a1:INBOX:3"));
    EXPECT_EQ(text("SELECT thread_id FROM emails_cache WHERE uid = 4"), tid(std::string("\x01gm:55", 6)));

    // A new reply naming both conversations merges them under the smallest key.
    put_mail(*db, mail([](CachedMail& m) { m.uid = 5; m.message_id = "<e@x>"; m.in_reply_to = "<c@x>"; m.thread_refs = R"(["<a@x>","b@x"])"; }));
    EXPECT_EQ(*db_assign_threads_incremental(*db, "a1"), 3u);
    EXPECT_EQ(count("SELECT count(*) FROM emails_cache WHERE thread_id = '" + tid("a@x") + "'"), 3);

    // A second pass while one runs returns at once.
    {
        std::lock_guard busy(db->threading_lock());
        put_mail(*db, mail([](CachedMail& m) { m.uid = 6; m.message_id = "<f@x>"; }));
        EXPECT_EQ(*db_assign_threads_incremental(*db, "a2"), 0u);
    }
    // A mail without Message-ID joins the Gmail conversation through its 0x01 key:
    // the lookup finds the stored id that begins with 0x01.
    put_mail(*db, mail([](CachedMail& m) { m.uid = 7; m.gm_thrid = "55"; }));
    EXPECT_GE(*db_assign_threads_incremental(*db, "a1"), 2u);
    EXPECT_EQ(text("SELECT hex(thread_id) FROM emails_cache WHERE uid = 7"),
              text("SELECT hex(thread_id) FROM emails_cache WHERE uid = 4"));
    EXPECT_EQ(count("SELECT count(*) FROM emails_cache WHERE uid IN (4, 7) AND thread_id = '" + tid(kNul + "a1:INBOX:7") + "'"), 2);

    auto sizes = *db_thread_sizes(*db, "a1", "INBOX", {1, 4, 99});
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].second, 3u);
    EXPECT_EQ(sizes[4], (std::pair<std::string, std::uint32_t>{tid(kNul + "a1:INBOX:7"), 2}));
}

// The conversation counts look rows up by (account, conversation id): the
// statements the passes and size queries really run must reach them through
// idx_emails_thread, not a scan of the cache.
int collect_sql(unsigned, void* ctx, void* stmt, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (text) static_cast<std::vector<std::string>*>(ctx)->push_back(text);
    return 0;
}

TEST_F(Threads, ConversationLookupsUseTheThreadIndex) {
    put_mail(*db, mail([](CachedMail& m) { m.uid = 1; m.message_id = "<m@x>"; m.received_at = 100; }));
    ASSERT_TRUE(db_assign_threads_incremental(*db, "a1").ok());
    put_mail(*db, mail([](CachedMail& m) { m.uid = 2; m.message_id = "<r@x>"; m.in_reply_to = "<m@x>"; }));
    std::vector<std::string> ran;
    with(*db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, collect_sql, &ran); });
    ASSERT_EQ(*db_assign_threads_incremental(*db, "a1"), 1u);
    auto sizes = db_thread_sizes(*db, "a1", "INBOX", {1});
    with(*db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); });
    ASSERT_TRUE(sizes.ok());
    EXPECT_EQ(sizes->at(1).second, 2u);

    int checked = 0;
    for (const auto& sql : ran) {
        if (sql.find("thread_id IN (") == std::string::npos && sql.find("t.thread_id = e.thread_id") == std::string::npos)
            continue;
        ++checked;
        std::string plan;
        with(*db, [&](Connection& c) {
            // Prepared only: the plan needs no parameter values.
            auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
            ASSERT_TRUE(st.ok()) << st.error().text();
            for (;;) {
                auto has = st->step();
                ASSERT_TRUE(has.ok()) << has.error().text();
                if (!*has) break;
                plan += *st->row().text(3) + "\n";
            }
        });
        EXPECT_NE(plan.find("idx_emails_thread"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("SCAN "), std::string::npos) << sql << "\n" << plan;
    }
    EXPECT_EQ(checked, 2);
}

TEST_F(Threads, FullPassAndGmailIds) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
        "INSERT INTO emails_cache (id, account_id, folder, uid, message_id) "
        "SELECT 'a1:INBOX:' || i, 'a1', 'INBOX', i, '<m' || (i % 7) || '@x>' FROM n");
    EXPECT_EQ(*db_assign_threads_incremental(*db, "a1"), 5001u);  // over the limit: the full pass
    EXPECT_EQ(count("SELECT count(DISTINCT thread_id) FROM emails_cache"), 7);
    EXPECT_EQ(count("SELECT count(DISTINCT cache_id) FROM thread_names"), 5001);

    EXPECT_EQ(*db_set_gmail_ids(*db, "a1", "INBOX", {{1, 11, 21}, {9999, 1, 1}}), 1u);
    EXPECT_EQ(text("SELECT coalesce(thread_id, 'NULL') FROM emails_cache WHERE uid = 1"), "NULL");  // first Gmail id
    sql("UPDATE emails_cache SET thread_id = 'm1@x' WHERE uid = 1");
    ASSERT_TRUE(db_set_gmail_ids(*db, "a1", "INBOX", {{1, 11, 21}}).ok());
    EXPECT_EQ(text("SELECT thread_id FROM emails_cache WHERE uid = 1"), "m1@x");  // same thread kept
    ASSERT_TRUE(db_set_gmail_ids(*db, "a1", "INBOX", {{1, 11, 22}}).ok());
    EXPECT_EQ(text("SELECT coalesce(thread_id, 'NULL') FROM emails_cache WHERE uid = 1"), "NULL");
}

// The full pass writes a mail's key rows only when they differ from the
// stored ones: afterwards the index must hold exactly what indexing every
// mail anew gives, stale rows replaced and missing ones added.
// 5,200 mails (over the incremental limit) linked by In-Reply-To and
// References, some with Gmail ids, subjects and dates.
constexpr std::string_view kLinkedMails =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5200) "
    "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, in_reply_to, thread_refs, gm_thrid, "
    "subject, received_at) SELECT 'a1:INBOX:' || i, 'a1', 'INBOX', i, CASE WHEN i % 11 THEN '<m' || i || '@x>' END, "
    "CASE WHEN i % 3 = 1 AND i > 1 THEN '<m' || (i - 1) || '@x>' END, "
    "CASE WHEN i % 3 = 2 THEN json_array('<m' || (i / 2) || '@x>', 'm' || (i / 2) || '@x') END, "
    "CASE WHEN i % 7 = 0 THEN CAST(i % 13 AS TEXT) END, CASE WHEN i % 5 THEN 'Re: Topic ' || (i % 40) END, "
    "CASE WHEN i % 17 THEN 1000 + i * 600 END FROM n";

TEST_F(Threads, FullPassLeavesTheIndexOfEveryMail) {
    sql(kLinkedMails);
    ASSERT_EQ(*db_assign_threads_incremental(*db, "a1"), 5200u);  // full pass
    // Stale rows on some mails, rows removed from others; conversations cleared.
    sql("UPDATE thread_names SET at = 1 WHERE cache_id IN ('a1:INBOX:5', 'a1:INBOX:4100') AND at IS NOT NULL;"
        "INSERT OR IGNORE INTO thread_names VALUES (42, 'a1:INBOX:6', NULL);"
        "DELETE FROM thread_names WHERE cache_id IN ('a1:INBOX:7', 'a1:INBOX:3000');"
        "UPDATE emails_cache SET thread_id = NULL;");
    ASSERT_EQ(*db_assign_threads_incremental(*db, "a1"), 5200u);
    auto snapshot = [&] {
        return text("SELECT group_concat(cache_id || '/' || h || '/' || coalesce(at, 'n'), ' ') FROM "
                    "(SELECT * FROM thread_names ORDER BY cache_id, h)");
    };
    const std::string after_pass = snapshot();
    const std::string ids = text("SELECT group_concat(hex(thread_id), ' ') FROM (SELECT thread_id FROM emails_cache ORDER BY id)");

    sql("DELETE FROM thread_names");
    with(*db, [&](Connection& c) {
        auto rows = c.query_all(std::string("SELECT ") + std::string(kThreadRowColumns) + " FROM emails_cache", {},
                                thread_row_from_row);
        ASSERT_TRUE(rows.ok());
        // One transaction: one commit per mail made this test take minutes under the sanitizers.
        exec(c, "BEGIN");
        for (const auto& r : *rows) ASSERT_TRUE(index_thread_names(c, "a1", r).ok());
        exec(c, "COMMIT");
        auto expected = mail::assign_thread_ids(*rows);
        std::size_t matching = 0;
        for (const auto& r : *rows) matching += r.thread_id == expected[r.id];
        EXPECT_EQ(matching, rows->size());
    });
    EXPECT_EQ(after_pass, snapshot());
    EXPECT_GT(count("SELECT count(*) FROM thread_names WHERE at IS NOT NULL"), 3000);
    EXPECT_EQ(ids, text("SELECT group_concat(hex(thread_id), ' ') FROM (SELECT thread_id FROM emails_cache ORDER BY id)"));
}

// The full pass hands its work without the database to other threads in
// parts: what it writes must be exactly what one thread writes, row for row.
TEST_F(Threads, FullPassInPartsWritesWhatOneThreadWrites) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the pass does not split";
    sql(kLinkedMails);
    // Subjects that take the general path (accents, a full-width colon) as well.
    sql("UPDATE emails_cache SET subject = CASE WHEN uid % 3 THEN 'RÉF : Thème ' || (uid % 40) "
        "ELSE 'Réponseï¼ Thème ' || (uid % 40) END WHERE uid % 4 = 0");
    auto keys = [&] {
        return text("SELECT group_concat(cache_id || '/' || h || '/' || coalesce(at, 'n'), ' ') FROM "
                    "(SELECT * FROM thread_names ORDER BY cache_id, h)");
    };
    auto ids = [&] { return text("SELECT group_concat(hex(thread_id), ' ') FROM (SELECT thread_id FROM emails_cache ORDER BY id)"); };
    ASSERT_EQ(*db_assign_threads_incremental(*db, "a1"), 5200u);  // one thread
    const std::string one_keys = keys(), one_ids = ids();
    EXPECT_GT(count("SELECT count(DISTINCT thread_id) FROM emails_cache"), 100);

    sql("DELETE FROM thread_names; UPDATE emails_cache SET thread_id = NULL;");
    asio::thread_pool pool(3);
    std::atomic<int> handed{0};
    const RunBeside beside = [&](std::function<void()> job) {
        ++handed;
        asio::post(pool, std::move(job));
    };
    ASSERT_EQ(*db_assign_threads_incremental(*db, "a1", beside), 5200u);
    pool.join();
    EXPECT_GE(handed.load(), 1);
    EXPECT_EQ(keys(), one_keys);
    EXPECT_EQ(ids(), one_ids);
}

// The full pass lowers the journal's sync level and turns the automatic
// checkpoint off while it runs: both must come back, or every later write
// of the session runs with them.
TEST_F(Threads, FullPassGivesBackTheJournalSettings) {
    sql("PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = 1234;");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
        "INSERT INTO emails_cache (id, account_id, folder, uid, message_id) "
        "SELECT 'a1:INBOX:' || i, 'a1', 'INBOX', i, '<m' || (i % 7) || '@x>' FROM n");
    ASSERT_EQ(*db_assign_threads_incremental(*db, "a1"), 5001u);  // over the limit: the full pass
    EXPECT_EQ(count("PRAGMA synchronous"), 2);
    EXPECT_EQ(count("PRAGMA wal_autocheckpoint"), 1234);
    EXPECT_EQ(count("SELECT count(DISTINCT thread_id) FROM emails_cache"), 7);
}

// A large full pass drops the key rows' lookup index and, over most of the
// store, the cache's conversation-id index while it writes, and builds them
// again at its end, on success and on failure alike; a pass killed in
// between leaves them to the next open. Without them, every candidate lookup
// of the incremental pass and of the unread counts would scan the whole key
// index, and every conversation query the whole cache.
class PassIndexes : public FeatureTables {
protected:
    std::vector<std::string> ran;  // the statements of the last pass()
    const std::vector<std::string> kBoth{std::string(kThreadNameLookupIndex), std::string(kThreadIdIndex)};
    static constexpr std::string_view kLookup =
        "SELECT DISTINCT e.thread_id FROM thread_names n CROSS JOIN emails_cache e ON e.id = n.cache_id "
        "WHERE n.h = ?1 AND n.at BETWEEN ?2 AND ?3 AND e.account_id = ?4 AND e.thread_id IS NOT NULL";

    void fill(int mails) {
        sql(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                        "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, in_reply_to, subject, "
                        "received_at) SELECT 'a1:INBOX:' || i, 'a1', 'INBOX', i, '<m' || i || '@x>', CASE WHEN i % 3 "
                        "THEN '<m' || (i - 1) || '@x>' END, 'Topic ' || (i % 50), 1000 + i FROM n",
                        mails));
    }
    bool present(std::string_view name) {
        return count(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", name)) == 1;
    }
    bool present() { return present(kThreadNameLookupIndex) && present(kThreadIdIndex); }
    std::string plan() { return plan_of(kLookup); }
    std::string plan_of(std::string_view query) {
        std::string out;
        with(*db, [&](Connection& c) {
            auto st = c.prepare("EXPLAIN QUERY PLAN " + std::string(query));
            ASSERT_TRUE(st.ok()) << st.error().text();
            for (;;) {
                auto has = st->step();
                ASSERT_TRUE(has.ok()) << has.error().text();
                if (!*has) break;
                out += *st->row().text(3) + "\n";
            }
        });
        return out;
    }
    // Runs a full pass, recording the indexes it dropped on the way and
    // whether it tested rows one by one.
    Result<std::uint64_t> pass(std::vector<std::string>& dropped, bool* tested_rows = nullptr) {
        ran.clear();
        with(*db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, collect_sql, &ran); });
        auto n = [&] {
            std::unique_lock lock(db->threading_lock());
            return db_assign_threads_full(*db, "a1");
        }();
        with(*db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); });
        dropped.clear();
        for (const auto& s : ran)
            if (s.starts_with("DROP INDEX IF EXISTS ")) dropped.push_back(s.substr(21));
        if (tested_rows)
            *tested_rows = std::any_of(ran.begin(), ran.end(),
                                       [](const std::string& s) { return s.starts_with("SELECT 1 FROM emails_cache WHERE id"); });
        return n;
    }
};

TEST_F(PassIndexes, BackAfterTheFullPass) {
    fill(4500);
    std::vector<std::string> dropped;
    bool tested_rows = true;
    auto written = pass(dropped, &tested_rows);
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(*written, 4500u);
    EXPECT_EQ(dropped, kBoth);
    EXPECT_FALSE(tested_rows);  // nothing else wrote: every row is as read
    ASSERT_TRUE(present());
    EXPECT_NE(plan().find("idx_thread_names_h"), std::string::npos) << plan();
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");  // the rebuilt indexes hold every row
    // The ids go in many per statement; each must find its mail by id, not
    // scan the cache.
    const auto update = std::find_if(ran.begin(), ran.end(), [](const std::string& s) {
        return s.starts_with("UPDATE emails_cache SET thread_id = v.column2");
    });
    ASSERT_NE(update, ran.end());
    const std::string update_plan = plan_of(*update);
    EXPECT_EQ(update_plan.find("SCAN emails_cache"), std::string::npos) << update_plan;

    // A second pass finds every id and key row as it would write them and
    // writes none; with no id to change it keeps both indexes.
    const auto changes = count("SELECT total_changes()");
    written = pass(dropped);
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(*written, 0u);
    EXPECT_EQ(count("SELECT total_changes()"), changes);
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(present());
}

TEST_F(PassIndexes, BackAfterAFailedPass) {
    fill(4500);
    // The chunk holding this mail fails: the pass stops with an error after
    // the first chunks were committed.
    sql("CREATE TRIGGER fail_one BEFORE UPDATE OF thread_id ON emails_cache WHEN new.id = 'a1:INBOX:4100' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<std::string> dropped;
    EXPECT_FALSE(pass(dropped).ok());
    EXPECT_EQ(dropped, kBoth);
    EXPECT_TRUE(present());
    EXPECT_GT(count("SELECT count(*) FROM emails_cache WHERE thread_id IS NOT NULL"), 0);
}

// The pass leaves out its test per row while nothing else wrote since its
// read. Another connection changes two mails just before the second chunk:
// from then on every row is tested again, and those two are neither indexed
// nor given a conversation, in that chunk or a later one.
struct WriteBeforeChunk {
    Connection* other = nullptr;
    int begins = 0;
    bool failed = false;
};

int write_before_second_chunk(unsigned, void* ctx, void* stmt, void*) {
    auto* w = static_cast<WriteBeforeChunk*>(ctx);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // The first transaction drops the indexes, the second is the first chunk.
    if (!sql || std::string_view(sql) != "BEGIN IMMEDIATE" || ++w->begins != 3) return 0;
    w->failed = !w->other->execute_batch("UPDATE emails_cache SET subject = 'Changed' WHERE id IN "
                                         "('a1:INBOX:3000', 'a1:INBOX:4100')").ok();
    return 0;
}

TEST_F(PassIndexes, MailsChangedBetweenChunksAreLeftToTheNextPass) {
    fill(4500);
    Connection other = raw_connection(dir.db());
    WriteBeforeChunk hook{&other};
    with(*db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, write_before_second_chunk, &hook); });
    auto written = [&] {
        std::unique_lock lock(db->threading_lock());
        return db_assign_threads_full(*db, "a1");
    }();
    with(*db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); });
    ASSERT_FALSE(hook.failed);
    ASSERT_GE(hook.begins, 3);
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(*written, 4498u);
    EXPECT_EQ(count("SELECT count(*) FROM emails_cache WHERE thread_id IS NULL"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM emails_cache WHERE thread_id IS NULL AND subject = 'Changed'"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM thread_names WHERE cache_id IN ('a1:INBOX:3000', 'a1:INBOX:4100')"), 0);
    EXPECT_EQ(count("SELECT count(DISTINCT cache_id) FROM thread_names"), 4498);
}

TEST_F(PassIndexes, NextOpenRestoresItAfterAKilledPass) {
    fill(10);
    sql(fmt::format("{};{}", kDropThreadNameLookup, kDropThreadIdIndex));  // what a pass killed mid-way leaves
    ASSERT_FALSE(present(kThreadNameLookupIndex));
    ASSERT_FALSE(present(kThreadIdIndex));
    db.reset();
    db = open_or_die(dir.db());
    ASSERT_TRUE(db);
    EXPECT_TRUE(present());
    EXPECT_NE(plan().find("idx_thread_names_h"), std::string::npos) << plan();
}

// Rebuilding an index costs a sort of all its rows in the store: a pass
// drops only what its share of the store makes worth it.
TEST_F(PassIndexes, PassDropsWhatItsShareOfTheStoreWarrants) {
    struct Case {
        int mails, other_account;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {100, 0, {}},  // under two chunks
        {4500, 4400, kBoth},
        {4500, 4600, {std::string(kThreadNameLookupIndex)}},  // under half of the store
        {4500, 36100, {}},                                   // under an eighth
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} mails beside {}", c.mails, c.other_account));
        sql("DELETE FROM emails_cache");
        fill(c.mails);
        if (c.other_account)
            sql(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO "
                            "emails_cache (id, account_id, folder, uid) SELECT 'a2:INBOX:' || i, 'a2', 'INBOX', i FROM n",
                            c.other_account));
        std::vector<std::string> dropped;
        auto written = pass(dropped);
        ASSERT_TRUE(written.ok()) << written.error().text();
        EXPECT_EQ(*written, static_cast<std::uint64_t>(c.mails));
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_TRUE(present());
    }
}

TEST(MergedEntries, Counts) {
    using Records = std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>;
    EXPECT_EQ(merged_entry_count({"A", "A", "B"}, {}), 1u);
    EXPECT_EQ(merged_entry_count({"A", "B"}, Records{{{}, {"A", "B"}}}), 2u);
    EXPECT_EQ(merged_entry_count({}, Records{{{}, {}}, {{}, {}}}), 0u);
    EXPECT_EQ(merged_entry_count({}, Records{{{"k"}, {}}, {{"k"}, {}}}), 1u);
    EXPECT_EQ(merged_entry_count({kNul + "x", std::string("\x01gm:1", 5)}, Records{{{}, {kNul + "x"}}}), 1u);
}

}  // namespace
}  // namespace velta::storage

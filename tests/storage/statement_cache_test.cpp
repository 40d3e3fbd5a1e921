// Reuse of prepared statements inside a connection: a reused statement must
// behave exactly like a fresh one (no leftover bindings, reads, or schema),
// and nothing may outlive the connection.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/sqlite.h"
#include "storage/storage_test_support.h"

namespace velta::storage {
namespace {

using testing::exec;
using testing::int_of;
using testing::TempDir;

// Each call opens a separate in-memory database, so one test's tables and statements can't reach
// another's.
Connection memory_db() {
    auto c = Connection::open(":memory:", 20);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
}

// The Statement goes out of scope on return, so the pointer is for comparing identity, not for
// stepping: equal pointers from two calls mean the same prepared statement served both.
sqlite3_stmt* raw_of(Connection& c, std::string_view sql) {
    auto st = c.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    return st.ok() ? st->raw() : nullptr;
}

// Walks SQLite's own list of statements on the handle, so it sees cached and held ones alike, and
// one dropped without being finalized would show up too. The multiset keeps duplicates, so two
// statements with the same text count as 2.
std::multiset<std::string> statements_alive(sqlite3* db) {
    std::multiset<std::string> out;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) out.insert(sqlite3_sql(s));
    return out;
}

TEST(StatementCache, SameTextReusedSequentiallyButNestedUseGetsItsOwn) {
    Connection c = memory_db();
    exec(c, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    const std::string_view sql = "SELECT x FROM t ORDER BY x";
    sqlite3_stmt* first = raw_of(c, sql);
    // The first call has already let its statement go, so the same text must get the same one
    // back.
    EXPECT_EQ(raw_of(c, sql), first);

    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    auto outer = c.for_each_row(sql, {}, [&](const Row& o) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(std::int64_t a, o.int64(0));
        // The outer loop is still stepping its statement here. If a nested prepare got that one,
        // using it would move or reset the outer loop's position.
        EXPECT_NE(raw_of(c, sql), o.raw());
        VELTA_ASSIGN_OR_RETURN(auto inner, c.query_all(sql, {}, col0_int64));
        for (std::int64_t b : inner) pairs.emplace_back(a, b);
        return ok();
    });
    ASSERT_TRUE(outer.ok()) << outer.error().text();
    ASSERT_EQ(pairs.size(), 9u);
    // Three outer rows times three inner rows, in order: i = 5 gives 5 / 3 + 1 = 2 and 5 % 3 + 1 =
    // 3, the pair (2, 3). A shared statement would cut the loops short or mix up the order.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, static_cast<std::int64_t>(i / 3 + 1));
        EXPECT_EQ(pairs[i].second, static_cast<std::int64_t>(i % 3 + 1));
    }
    // The nested duplicates were finalized; only the one cached statement remains.
    EXPECT_EQ(statements_alive(c.raw()).count(std::string(sql)), 1u);
}

TEST(StatementCache, StatementLeftMidIterationEndsItsRead) {
    TempDir dir;
    // WAL needs a real file, and the reader and writer must be two connections to it for an open
    // snapshot to matter.
    const auto path = dir.path() / "wal.db";
    auto reader = Connection::open(path, 20);
    auto writer = Connection::open(path, 20);
    ASSERT_TRUE(reader.ok() && writer.ok());
    // The journal mode is stored in the database file, so setting it through the reader puts the
    // writer in WAL mode too.
    exec(*reader, "PRAGMA journal_mode = WAL; CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3);");

    // Each way leaves its statement with rows still pending.
    auto leave_mid_iteration = [&](int way) {
        if (way == 0) {
            // Takes one row of three and returns, with the statement still positioned on it unless
            // it is reset.
            ASSERT_TRUE(reader->query_opt("SELECT x FROM t ORDER BY x", {}, col0_int64).ok());
        } else if (way == 1) {
            ASSERT_TRUE(reader->exists("SELECT x FROM t", {}).ok());
        } else {
            // Stepped by hand once, then let go when st leaves its scope, so here ending the read
            // falls to the Statement's own cleanup.
            auto st = reader->prepare("SELECT x FROM t ORDER BY x DESC");
            ASSERT_TRUE(st.ok());
            ASSERT_TRUE(*st->step());
        }
    };
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        leave_mid_iteration(way);
        // With a null schema name SQLite reports the highest transaction state over all attached
        // databases, so NONE means no read is open anywhere on this connection.
        EXPECT_EQ(sqlite3_txn_state(reader->raw(), nullptr), SQLITE_TXN_NONE);
        // A statement is busy when it was stepped but neither ran to its end nor was reset.
        // Looking at them one by one lets a failure name the SQL at fault.
        for (sqlite3_stmt* s = sqlite3_next_stmt(reader->raw(), nullptr); s; s = sqlite3_next_stmt(reader->raw(), s))
            EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
        // A read still open would keep the old snapshot and miss this row.
        exec(*writer, "INSERT INTO t VALUES (10)");
        // Three rows at the start plus one insert per pass: 4 for way 0, 5 for way 1, 6 for way 2.
        EXPECT_EQ(int_of(*reader, "SELECT count(*) FROM t"), 4 + way);
        // ... and a checkpoint could not get past it.
        auto cp = writer->query_row("PRAGMA wal_checkpoint(TRUNCATE)", {}, col0_int64);
        ASSERT_TRUE(cp.ok());
        EXPECT_EQ(*cp, 0) << "checkpoint blocked";
    }
}

TEST(StatementCache, SchemaChangedBetweenUsesIsSeen) {
    Connection c = memory_db();
    exec(c, "CREATE TABLE s(a INTEGER); INSERT INTO s VALUES (1);");
    // The star is expanded into columns when the statement is compiled, so a cached statement has
    // to be recompiled after a schema change to give the right shape.
    const std::string_view sql = "SELECT * FROM s";
    auto shape = [&]() -> Result<std::vector<std::string>> {
        return c.query_row(sql, {}, [](const Row& r) -> Result<std::vector<std::string>> {
            std::vector<std::string> cols;
            // Columns are counted inside the row callback, once the statement has been stepped,
            // because that is when SQLite recompiles for a changed schema. A count taken before
            // could still describe the old table.
            for (int i = 0; i < sqlite3_column_count(r.raw()); ++i) {
                const auto* v = sqlite3_column_text(r.raw(), i);
                // SQLite owns the text and may release it at the next step or reset, so it is
                // copied into a string here.
                cols.push_back(std::string(sqlite3_column_name(r.raw(), i)) + "=" +
                               (v ? reinterpret_cast<const char*>(v) : "NULL"));
            }
            return cols;
        });
    };
    ASSERT_EQ(*shape(), (std::vector<std::string>{"a=1"}));

    struct Case { const char* change; std::vector<std::string> want; };
    // The cases build on one another and must stay in this order: the rename works on column z,
    // which exists only after the second case recreates the table.
    const Case cases[] = {
        {"ALTER TABLE s ADD COLUMN b TEXT DEFAULT 'new'", {"a=1", "b=new"}},
        {"DROP TABLE s; CREATE TABLE s(z TEXT); INSERT INTO s VALUES ('recreated');", {"z=recreated"}},
        {"ALTER TABLE s RENAME COLUMN z TO y", {"y=recreated"}},
    };
    for (const Case& k : cases) {
        exec(c, k.change);
        auto got = shape();
        ASSERT_TRUE(got.ok()) << k.change << ": " << got.error().text();
        EXPECT_EQ(*got, k.want) << k.change;
    }
    // With the table gone, the cached statement must fail as a fresh prepare would, rather than
    // answer from its old compiled form.
    exec(c, "DROP TABLE s");
    auto gone = shape();
    ASSERT_FALSE(gone.ok());
    EXPECT_NE(gone.error().text().find("no such table"), std::string::npos) << gone.error().text();
}

TEST(StatementCache, BoundedWithLeastRecentlyUsedDropped) {
    Connection c = memory_db();
    const std::string hot = "SELECT 'hot'";
    sqlite3_stmt* hot_st = raw_of(c, hot);
    // 300 different texts pass through, with the hot one used again at i = 0, 10, 20 and so on, so
    // ten others come between two uses. Dropping by age of insertion would lose it, while dropping
    // by last use keeps it.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(int_of(c, "SELECT " + std::to_string(i)), i);
        if (i % 10 == 0) {
            EXPECT_EQ(raw_of(c, hot), hot_st) << "used every ten texts, yet dropped at " << i;
        }
    }
    auto alive = statements_alive(c.raw());
    // The count comes from SQLite, so dropped statements must really be finalized, not just
    // forgotten by the cache.
    EXPECT_LE(alive.size(), StatementCache::kDefaultCapacity);
    EXPECT_EQ(alive.count("SELECT 0"), 0u);
    EXPECT_EQ(alive.count("SELECT 299"), 1u);

    // More statements held at once than the cache keeps: all work, and the
    // surplus is finalized when let go.
    std::vector<Statement> held;
    // Texts 1000 to 1099 were not used above, so each prepare has to compile a new statement while
    // the earlier ones are still held.
    for (int i = 0; i < 100; ++i) {
        auto st = c.prepare("SELECT " + std::to_string(1000 + i));
        ASSERT_TRUE(st.ok());
        held.push_back(std::move(*st));
    }
    // Stepping starts after all 100 are prepared, which shows that making a later one did not
    // finalize or take over an earlier one.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(*held[static_cast<std::size_t>(i)].step());
        EXPECT_EQ(*held[static_cast<std::size_t>(i)].row().int64(0), 1000 + i);
    }
    held.clear();
    EXPECT_LE(statements_alive(c.raw()).size(), StatementCache::kDefaultCapacity);
}

TEST(StatementCache, ReuseStartsFromNothingTheLastUseLeft) {
    Connection c = memory_db();
    exec(c, "CREATE TABLE t(a INTEGER UNIQUE, b TEXT)");
    const std::string_view insert = "INSERT INTO t(a, b) VALUES (?1, ?2)";
    // Leaves 1 and "one" bound on the statement that later uses of this text may get back.
    ASSERT_TRUE(c.execute(insert, {1, "one"}).ok());

    // Only ?1 bound by hand: ?2 must be NULL, not the last use's "one".
    {
        auto st = c.prepare(insert);
        ASSERT_TRUE(st.ok());
        // Binds through the raw handle, past the wrapper's own binding. sqlite3_reset leaves
        // bindings in place, so ?2 is NULL only if they were cleared separately.
        sqlite3_bind_int64(st->raw(), 1, 2);
        // An INSERT without RETURNING gives no row, so a step that ran to its end yields false.
        ASSERT_FALSE(*st->step());
    }
    EXPECT_EQ(int_of(c, "SELECT count(*) FROM t WHERE a = 2 AND b IS NULL"), 1);

    // A failed run leaves the statement usable for the next one.
    auto dup = c.execute(insert, {1, "again"});
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().text().find("UNIQUE"), std::string::npos);
    ASSERT_TRUE(c.execute(insert, {3, "three"}).ok());
    // Rows 1, 2 and 3; the rejected duplicate added nothing.
    EXPECT_EQ(int_of(c, "SELECT count(*) FROM t"), 3);

    // Bound, stepped, then let go unbound-by-the-caller: the next user sees NULL.
    ASSERT_EQ(*c.query_row("SELECT ?1 IS NULL", {7}, col0_int64), 0);
    // The same text as the query above, which bound 7. With nothing bound now the answer must turn
    // from 0 to 1.
    auto st = c.prepare("SELECT ?1 IS NULL");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->row().int64(0), 1);
}

TEST(StatementCache, MovedConnectionKeepsItsStatements) {
    Connection a = memory_db();
    const std::string_view sql = "SELECT 42";
    sqlite3_stmt* cached = raw_of(a, sql);
    // One statement sits in the cache and this one is still held during the move, so both kinds
    // have to follow the connection.
    auto out = a.prepare("SELECT 43");
    ASSERT_TRUE(out.ok());
    sqlite3_stmt* out_raw = out->raw();

    Connection b = std::move(a);
    // The same pointer means the cached statement moved along and was not compiled again.
    EXPECT_EQ(raw_of(b, sql), cached);
    *out = Statement();  // handed back into the cache that moved with b
    EXPECT_EQ(raw_of(b, "SELECT 43"), out_raw);
    EXPECT_EQ(int_of(b, sql), 42);
}

// Everything SQLite allocated for the connection is freed by each way it
// closes, including with statements cached or still held: a statement left
// unfinalized would keep the whole connection alive.
TEST(StatementCache, ClosingFreesEveryStatement) {
    { Connection warm = memory_db(); exec(warm, "CREATE TABLE w(x)"); }
    // Makes a connection with several statements behind it: five different count texts, expected
    // to give 2, 3, 4, 5 and 6.
    auto used = [] {
        Connection c = memory_db();
        exec(c, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2);");
        for (int i = 0; i < 5; ++i) EXPECT_EQ(int_of(c, "SELECT count(*) + " + std::to_string(i) + " FROM t"), 2 + i);
        return c;
    };
    enum Way { Close, Destroy, MoveAssign, HeldPastClose };
    for (Way way : {Close, Destroy, MoveAssign, HeldPastClose}) {
        SCOPED_TRACE(way);
        // Taken after the warm-up connection above, so SQLite's one-time allocations are not
        // mistaken for a leak. The figure covers the whole process, so no other connection may
        // open or close during a pass.
        const sqlite3_int64 before = sqlite3_memory_used();
        {
            Connection c = used();
            // Declared after c and so destroyed before it. In the HeldPastClose pass c is closed
            // by then, and this destructor gives up the last statement.
            Statement held;
            if (way == HeldPastClose) {
                auto st = c.prepare("SELECT x FROM t");
                ASSERT_TRUE(st.ok());
                ASSERT_TRUE(*st->step());
                held = std::move(*st);
            }
            if (way == Close || way == HeldPastClose) c.close();
            // The assignment itself must close the connection c held, since the memory check below
            // runs before the scope ends.
            if (way == MoveAssign) c = Connection();
            if (way == HeldPastClose) {
                EXPECT_GT(sqlite3_memory_used(), before) << "the held statement keeps the connection until it goes";
            } else if (way != Destroy) {
                EXPECT_EQ(sqlite3_memory_used(), before);
            }
        }
        // The check for Destroy, whose connection closes with the scope, and the second half of
        // HeldPastClose, whose statement has just gone.
        EXPECT_EQ(sqlite3_memory_used(), before);
    }
}

}  // namespace
}  // namespace velta::storage

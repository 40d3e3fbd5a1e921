#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/fts_rank.h"
#include "storage/search_scope.h"
#include "mail_fixture.h"

namespace velta::storage::testing {
namespace {

class FtsRankTest : public MailDbTest {
protected:
    // velta_bm25 and FTS5's bm25 side by side for every match; how many.
    std::size_t expect_same_rank(const std::string& expression) {
        std::size_t rows = 0;
        with(db(), [&](Connection& c) {
            ASSERT_TRUE(db_register_fts_rank(c).ok());
            auto st = c.prepare("SELECT rowid, velta_bm25(emails_fts), bm25(emails_fts) FROM emails_fts WHERE "
                                "emails_fts MATCH ?1");
            ASSERT_TRUE(st.ok()) << st.error().text();
            ASSERT_TRUE(st->bind({expression}).ok());
            for (;;) {
                auto has = st->step();
                ASSERT_TRUE(has.ok()) << has.error().text();
                if (!*has) break;
                ++rows;
                EXPECT_EQ(sqlite3_column_double(st->raw(), 1), sqlite3_column_double(st->raw(), 2))
                    << expression << " row " << sqlite3_column_int64(st->raw(), 0);
            }
        });
        return rows;
    }
};

// Rows of many lengths; "common" in every row (its lengths come from the
// connection's copy), "rare" in a few (looked up row by row).
TEST_F(FtsRankTest, SameValueAsFts5Bm25AndFollowsWrites) {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO emails_fts (rowid, subject, body, from_text) SELECT i, 'note ' || (i % 13), "
        "substr('common common common ', 1, 7 * (i % 3 + 1)) || replace(hex(zeroblob(i % 40)), '00', 'x ') || "
        "CASE WHEN i % 97 = 0 THEN ' rare' ELSE '' END, 'ann' FROM n");
    const struct {
        std::string expression;
        std::size_t rows;
    } cases[] = {
        {"\"common\"*", 2500}, {"\"comm\"*", 2500}, {"\"rare\"*", 25}, {"\"common\"* \"rare\"*", 25},
        {"\"common\"* \"note\"*", 2500},
    };
    for (const auto& c : cases) EXPECT_EQ(expect_same_rank(c.expression), c.rows) << c.expression;

    // Lengths change, a row goes, one comes: the copy is read again.
    run("DELETE FROM emails_fts WHERE rowid IN (5, 6);"
        "INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (5, 'note', 'common ' || "
        "replace(hex(zeroblob(300)), '00', 'y '), ''), (2600, 'common', 'common', 'common');");
    EXPECT_EQ(expect_same_rank("\"common\"*"), 2500u);
    run("DELETE FROM emails_fts WHERE rowid = 7");
    EXPECT_EQ(expect_same_rank("\"common\"*"), 2499u);
}

// velta_bm25 of every match of `expression` (in `scope` when given), by rowid.
std::map<std::int64_t, double> velta_bm25_per_row(Connection& c, const std::string& expression,
                                                  const SearchScope* scope) {
    std::map<std::int64_t, double> per_row;
    EXPECT_TRUE(c.for_each_row("SELECT rowid, velta_bm25(emails_fts) FROM emails_fts WHERE emails_fts MATCH ?1",
                               {expression}, [&](const Row& r) -> Result<> {
                                   if (!scope || scope->contains(*r.int64(0)))
                                       per_row[*r.int64(0)] = sqlite3_column_double(r.raw(), 1);
                                   return ok();
                               })
                    .ok());
    return per_row;
}

// A scope of every third rowid of the 2,500-row fixtures below.
SearchScope every_third_rowid() {
    SearchScope scope;
    scope.mails = 900;
    scope.base = 0;
    scope.bits.assign(2700, false);
    for (std::size_t i = 0; i < scope.bits.size(); i += 3) scope.bits[i] = true;
    return scope;
}

// A one-phrase query ranked after its walk, by the term-frequency part and
// the walk's count of matches, gives every row velta_bm25's value to the
// last bit, in scope or not, on both sides of the rows from which the
// lengths come from the copy, and again after writes. Many rows tie.
TEST_F(FtsRankTest, OnePhraseRankPutTogetherAfterTheWalkIsVeltaBm25s) {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO emails_fts (rowid, subject, body, from_text) SELECT i, 'note ' || (i % 13), "
        "substr('common common common ', 1, 7 * (i % 3 + 1)) || replace(hex(zeroblob(i % 40)), '00', 'x ') || "
        "CASE WHEN i % 97 = 0 THEN ' rare' ELSE '' END, 'ann' FROM n");
    const SearchScope every_third = every_third_rowid();

    auto check = [&](const std::string& expression, const SearchScope* scope, std::size_t expected_hits) {
        SCOPED_TRACE(expression + (scope ? ", scoped" : ""));
        with(db(), [&](Connection& c) {
            ASSERT_TRUE(db_register_fts_rank(c).ok());
            const std::map<std::int64_t, double> per_row = velta_bm25_per_row(c, expression, nullptr);
            auto st = c.prepare("SELECT rowid, velta_bm25_tf(emails_fts, ?2, ?3) FROM emails_fts WHERE emails_fts "
                                "MATCH ?1");
            ASSERT_TRUE(st.ok()) << st.error().text();
            FtsTfWalk walk;
            ASSERT_EQ(sqlite3_bind_text(st->raw(), 1, expression.c_str(), -1, SQLITE_TRANSIENT), SQLITE_OK);
            ASSERT_EQ(sqlite3_bind_pointer(st->raw(), 2, &walk, kFtsTfWalkPointer, nullptr), SQLITE_OK);
            if (scope) {
                ASSERT_EQ(sqlite3_bind_pointer(st->raw(), 3, const_cast<SearchScope*>(scope), kFtsScopePointer, nullptr),
                          SQLITE_OK);
            }
            std::map<std::int64_t, double> tf;
            for (;;) {
                auto has = st->step();
                ASSERT_TRUE(has.ok()) << has.error().text();
                if (!*has) break;
                const std::int64_t rowid = sqlite3_column_int64(st->raw(), 0);
                if (scope && !scope->contains(rowid)) {
                    EXPECT_EQ(sqlite3_column_type(st->raw(), 1), SQLITE_NULL) << rowid;
                    continue;
                }
                tf[rowid] = sqlite3_column_double(st->raw(), 1);
            }
            st->reset();
            EXPECT_EQ(walk.hits, static_cast<std::int64_t>(per_row.size()));
            EXPECT_EQ(per_row.size(), expected_hits);
            const double idf = fts_phrase_idf(walk.rows, walk.hits);
            std::size_t in_scope = 0;
            for (const auto& [rowid, rank] : per_row) {
                if (scope && !scope->contains(rowid)) continue;
                ++in_scope;
                ASSERT_TRUE(tf.count(rowid)) << rowid;
                EXPECT_EQ(fts_one_phrase_bm25(idf, tf[rowid]), rank) << rowid;
            }
            EXPECT_EQ(tf.size(), in_scope);
        });
    };
    const struct {
        std::string expression;
        std::size_t hits;
    } cases[] = {{"\"common\"*", 2500}, {"\"comm\"*", 2500}, {"\"rare\"*", 25}, {"\"note\"*", 2500}, {"\"absent\"*", 0}};
    for (const auto& c : cases)
        for (const SearchScope* scope : std::initializer_list<const SearchScope*>{nullptr, &every_third})
            check(c.expression, scope, c.hits);

    run("DELETE FROM emails_fts WHERE rowid IN (5, 6);"
        "INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (5, 'note', 'common ' || "
        "replace(hex(zeroblob(300)), '00', 'y '), ''), (2600, 'common', 'common', 'common');");
    check("\"common\"*", nullptr, 2500);
}

// The AND of several phrases, each walked alone and the walks intersected,
// gives the rows velta_bm25 ranks in the AND query itself and each row's
// value to the last bit: rows holding only some of the phrases, many ties,
// in scope or not, the phrases in either order or repeated, and again
// after writes (lengths read again from the copy for many rows, from the
// size records for few).
TEST_F(FtsRankTest, AndOfPhrasesRankPutTogetherAfterTheWalksIsVeltaBm25s) {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO emails_fts (rowid, subject, body, from_text) SELECT i, 'note ' || (i % 13) || "
        "CASE WHEN i % 2 = 0 THEN ' half' ELSE '' END, "
        "substr('common common common ', 1, 7 * (i % 3 + 1)) || replace(hex(zeroblob(i % 40)), '00', 'x ') || "
        "CASE WHEN i % 97 = 0 THEN ' rare' ELSE '' END || CASE WHEN i % 5 = 0 THEN ' fifth fifths' ELSE '' END, "
        "'ann' FROM n");
    const SearchScope every_third = every_third_rowid();

    auto check = [&](const std::vector<std::string>& phrases, const SearchScope* scope, std::size_t expected_rows) {
        std::string expression;
        for (const auto& p : phrases) expression += (expression.empty() ? "" : " ") + p;
        SCOPED_TRACE(expression + (scope ? ", scoped" : ""));
        with(db(), [&](Connection& c) {
            ASSERT_TRUE(db_register_fts_rank(c).ok());
            const std::map<std::int64_t, double> per_row = velta_bm25_per_row(c, expression, scope);
            EXPECT_EQ(per_row.size(), expected_rows);
            auto put_together = fts_and_ranked_rows(c, phrases, scope);
            ASSERT_TRUE(put_together.has_value());
            ASSERT_EQ(put_together->size(), per_row.size());
            std::int64_t previous = 0;
            for (const FtsRankedRow& row : *put_together) {
                EXPECT_LT(previous, row.rowid);
                previous = row.rowid;
                auto it = per_row.find(row.rowid);
                ASSERT_NE(it, per_row.end()) << row.rowid;
                EXPECT_EQ(row.rank, it->second) << row.rowid;
            }
        });
    };
    const struct {
        std::vector<std::string> phrases;
        std::size_t rows, in_scope;
    } cases[] = {
        {{"\"common\"*", "\"rare\"*"}, 25, 8},
        {{"\"rare\"*", "\"common\"*"}, 25, 8},
        {{"\"common\"*", "\"note\"*"}, 2500, 833},
        {{"\"half\"*", "\"comm\"*", "\"fifth\"*"}, 250, 83},
        {{"\"fifth\"*", "\"half\"*", "\"rare\"*", "\"note\"*"}, 2, 0},
        {{"\"half\"*", "\"half\"*"}, 1250, 416},
        {{"\"note 3\"*", "\"fifth\"*"}, 38, 13},
        {{"\"rare\"*", "\"fifth\"*", "\"half\"*", "\"x\"*"}, 2, 0},
        {{"\"rare\"*"}, 25, 8},
    };
    for (const auto& c : cases) {
        check(c.phrases, nullptr, c.rows);
        check(c.phrases, &every_third, c.in_scope);
    }

    // Lengths change, rows go and come: the copy is stale for the next walks.
    const char* writes[] = {
        "DELETE FROM emails_fts WHERE rowid IN (5, 6, 970);"
        "INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (5, 'note half', 'common fifth ' || "
        "replace(hex(zeroblob(300)), '00', 'y '), ''), (2600, 'half', 'common rare fifth', 'common');",
        "DELETE FROM emails_fts WHERE rowid = 10",
    };
    run(writes[0]);
    check({"\"common\"*", "\"rare\"*"}, nullptr, 25);
    check({"\"fifth\"*", "\"common\"*"}, nullptr, 500);
    run(writes[1]);
    check({"\"common\"*", "\"half\"*"}, &every_third, 415);
    check({"\"common\"*", "\"note\"*"}, nullptr, 2497);
}

// A phrase that matches nothing leaves the query to the AND itself: FTS5
// drops a phrase without tokens from an AND, so its walk's empty answer
// would not be the AND's.
TEST_F(FtsRankTest, AndOfPhrasesLeavesAPhraseWithoutMatchesToTheQuery) {
    run("INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (1, 'a', 'common rare', ''), "
        "(2, 'b', 'common', '')");
    with(db(), [&](Connection& c) {
        ASSERT_TRUE(db_register_fts_rank(c).ok());
        const std::vector<std::string> absent{"\"common\"*", "\"absent\"*"}, no_token{"\"common\"*", "\"-\"*"},
            alone{"\"absent\"*"};
        EXPECT_FALSE(fts_and_ranked_rows(c, absent, nullptr).has_value());
        EXPECT_FALSE(fts_and_ranked_rows(c, no_token, nullptr).has_value());
        auto none = fts_and_ranked_rows(c, alone, nullptr);
        ASSERT_TRUE(none.has_value());
        EXPECT_TRUE(none->empty());
        // What the AND answers for the phrase without tokens, which the caller then ranks.
        EXPECT_EQ(*c.query_row("SELECT count(*) FROM emails_fts WHERE emails_fts MATCH '\"common\"* \"-\"*'", {},
                               [](const Row& r) { return r.int64(0); }),
                  2);
    });
}

TEST_F(FtsRankTest, TermFrequencyRankRefusesQueriesOfMorePhrases) {
    run("INSERT INTO emails_fts (rowid, subject, body, from_text) VALUES (1, 'a', 'common rare', '')");
    with(db(), [&](Connection& c) {
        ASSERT_TRUE(db_register_fts_rank(c).ok());
        FtsTfWalk walk;
        for (const char* expression : {"\"common\"* \"rare\"*", "\"common\"* OR \"rare\"*"}) {
            auto st = c.prepare("SELECT velta_bm25_tf(emails_fts, ?2, NULL) FROM emails_fts WHERE emails_fts MATCH ?1");
            ASSERT_TRUE(st.ok());
            ASSERT_EQ(sqlite3_bind_text(st->raw(), 1, expression, -1, SQLITE_TRANSIENT), SQLITE_OK);
            ASSERT_EQ(sqlite3_bind_pointer(st->raw(), 2, &walk, kFtsTfWalkPointer, nullptr), SQLITE_OK);
            EXPECT_FALSE(st->step().ok()) << expression;
            st->reset();
        }
    });
}

}  // namespace
}  // namespace velta::storage::testing

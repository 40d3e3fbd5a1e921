#include <gtest/gtest.h>

#include "storage/fts_rank.h"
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

}  // namespace
}  // namespace velta::storage::testing

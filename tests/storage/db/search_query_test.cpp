/*
 * Runs mail search end to end against a test database and checks which mails come back, with what
 * score and from which half of the search. The usual path is to cache a mail, index it in a batch,
 * embed what the queue hands out and then query; cases that need bulk data or only one half write
 * to the tables directly. Full text is worth up to 0.7 of a score and vector closeness up to 0.3,
 * which is where the expected numbers come from. The VectorIndex cases at the end use the
 * in-memory index alone, without a database.
 */
#include <gtest/gtest.h>

#include "text/text_embedder.h"
#include "storage/db/search_index.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/search_query.h"
#include "storage/vector_index.h"
#include <algorithm>
#include <cmath>
#include "../mail_fixture.h"

namespace velta::storage::testing {
namespace {

// The ASSERT macros in the void helpers leave only the helper, not the test that called it, so a
// failed setup step is reported but the test body still runs on.
class SearchQueryTest : public MailDbTest {
protected:
    // Caches, indexes and embeds the mail.
    void add(MailRow m) {
        insert_mail(db(), m);
        // Indexing comes before embedding because the queue is expected to hand out mails that
        // already have a search entry.
        ASSERT_TRUE(db_search_index_batch(db()).ok());
        embed_queue();
    }
    // Embeds up to 1000 queued mails in one pass. The queued_at read with an item is handed back
    // with its vector, and each write has to report true.
    void embed_queue() {
        auto items = db_search_queue_batch(db(), 1000);
        ASSERT_TRUE(items.ok());
        for (const auto& item : *items) {
            // The subject goes in twice so that it weighs more than the body. Subject "hello", an
            // empty sender and body "world" give "hello\nhello\n\nworld"; a missing subject adds
            // nothing and a missing body counts as empty.
            std::string text = (item.subject ? *item.subject + "\n" + *item.subject + "\n" : "") + item.sender_text +
                               "\n" + item.body.value_or("");
            ASSERT_TRUE(*db_put_email_embedding(db(), item.cache_id, item.queued_at,
                                                search::embedding_to_bytes(search::embed_text(text))));
        }
    }
    // A failed search is recorded as a test failure and turned into an empty list, so callers can
    // go on to check sizes without touching an error result. The error text is only read when the
    // check fails.
    std::vector<SearchHit> search(std::string query, std::optional<std::string> account = std::nullopt,
                                  std::optional<std::string> folder = std::nullopt,
                                  std::optional<std::uint32_t> limit = std::nullopt) {
        auto r = db_search_emails(db(), SearchRequest{std::move(query), std::move(account), std::move(folder), limit});
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? *r : std::vector<SearchHit>{};
    }
    // The uid doubles as the receive time, so a higher uid is a later mail. The folder keeps its
    // default, which the tests address as INBOX.
    static MailRow mail(std::string account, std::uint32_t uid, std::string subject, std::string body) {
        MailRow m;
        m.account = std::move(account);
        m.uid = uid;
        m.subject = std::move(subject);
        m.body_text = std::move(body);
        m.received_at = uid;
        return m;
    }
};

// Quoting makes operator words and punctuation harmless to the full-text syntax, and the star lets
// each word match as a prefix. In "n°2024-17" the degree sign and the dash separate words, giving
// n, 2024 and 17, while the superscript in "été²" stays part of its word. Text without any word
// gives an empty expression.
TEST(SearchFtsExpression, EveryWordIsAQuotedPrefixTerm) {
    struct Case {
        std::string_view query, expression;
    } cases[] = {
        {"re: Facture n°2024-17", R"("re"* "Facture"* "n"* "2024"* "17"*)"},
        {"cats OR dogs", R"("cats"* "OR"* "dogs"*)"},
        {"NOT AND", R"("NOT"* "AND"*)"},
        {"\"quoted\" (x)", R"("quoted"* "x"*)"},
        {"été²", R"("été²"*)"},
        {"!?,. --", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(search_fts_expression(c.query), c.expression) << c.query;
}

TEST_F(SearchQueryTest, BlankQueriesFindNothingAndPunctuationOnlyTheVectorHalf) {
    add(mail("a1", 1, "hello", "world"));
    add(mail("a1", 2, "other", "words"));
    // Two vectors are stored, so an empty answer shows that a blank query stops before the vector
    // half too.
    for (std::string q : {"", "   \t"}) EXPECT_TRUE(search(q).empty()) << q;
    // No full-text term: the zero vector lies at distance 1 from every mail
    // (the stored vectors are quantized, hence the tolerance).
    for (std::string q : {"?!", "!!!", "--- ..."}) {
        SCOPED_TRACE(q);
        auto hits = search(q);
        ASSERT_EQ(hits.size(), 2u);
        for (const auto& h : hits) {
            EXPECT_EQ(h.matched_by, SearchMode::Vec);
            // Distance 1 earns half of the vector share: 0.5 times 0.3 is 0.15.
            EXPECT_NEAR(h.score, 0.15f, 1e-3f);
        }
    }
}

TEST_F(SearchQueryTest, MergesFullTextAndVectorScores) {
    add(mail("a1", 1, "Quarterly invoice", "Please find the invoice attached"));
    add(mail("a1", 2, "Lunch", "Shall we meet at noon"));
    auto hits = search("invoice");
    // Fatal on purpose, since hits[0] is read next.
    ASSERT_FALSE(hits.empty());
    const SearchHit& best = hits[0];
    EXPECT_EQ(best.summary.uid, 1u);
    EXPECT_EQ(best.account_id, "a1");
    EXPECT_EQ(best.matched_by, SearchMode::Both);  // the only full-text row scores 1
    // The full-text share is already 0.7 for a row scoring 1, so anything above it has to come
    // from the vector share.
    EXPECT_GT(best.score, 0.7f);
    EXPECT_LE(best.score, 1.0f);
    // The lunch mail has no word starting with "invoice", so it can only come in through its
    // vector and stays within 0.3.
    for (std::size_t i = 1; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].matched_by, SearchMode::Vec);
        EXPECT_LE(hits[i].score, 0.3f);
        EXPECT_GE(hits[i - 1].score, hits[i].score);
    }
}

// Full-text ranks are stretched over the result: the best row gets 1 and the worst 0, so with two
// rows the scores are 0.7 and 0.0. A score of zero is still a hit and must not be dropped.
TEST_F(SearchQueryTest, FullTextScoresSpanBestToWorst) {
    add(mail("a1", 1, "report", "report report report report"));
    add(mail("a1", 2, "other", "a long body that mentions the report only once among many other words here"));
    // Emptied before the first search, which is when the in-memory vectors are loaded.
    run("DELETE FROM emails_vec");  // full text alone
    auto hits = search("report");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].summary.uid, 1u);
    EXPECT_FLOAT_EQ(hits[0].score, 0.7f);
    EXPECT_FLOAT_EQ(hits[1].score, 0.0f);
    EXPECT_EQ(hits[1].matched_by, SearchMode::Fts);
}

// Matches far beyond the row limit, of many ranks and many ties: with or
// without a scope, the hits are the best-ranked rows in scope, best first,
// equal ranks in index order, for one word and for several (some rows
// holding only some of them; U+0345 is a letter to the query builder and
// no token to the index).
TEST_F(SearchQueryTest, FullTextKeepsTheBestRankedRowsInScope) {
    // The memo count runs from 1 to 7 and the filler count from 0 to 10, so bodies repeat every 77
    // uids: 1 and 78 hold the same text. With 300 mails each body occurs at least three times,
    // which produces the ties.
    for (std::uint32_t uid = 1; uid <= 300; ++uid) {
        std::string body;
        for (std::uint32_t i = 0; i < uid % 7 + 1; ++i) body += "memo ";
        for (std::uint32_t i = 0; i < uid % 11; ++i) body += "filler" + std::to_string(i) + " ";
        // Even uids give a2 150 mails, multiples of three give Archive 100, and both conditions
        // for a1 in Archive leave 50, so even the narrowest scope holds more than the ten rows
        // asked for.
        MailRow m = mail(uid % 2 ? "a1" : "a2", uid, "note", body);
        m.folder = uid % 3 ? "INBOX" : "Archive";
        insert_mail(db(), m);
    }
    ASSERT_TRUE(db_search_index_batch(db()).ok());
    struct Scope {
        std::optional<std::string> account, folder;
        std::string where;
    };
    // The expression is spelled out by hand because the reference query below goes straight to the
    // index, without the query builder.
    const struct {
        const char* query;
        const char* expression;
    } queries[] = {
        {"memo", "\"memo\"*"},
        {"memo note", "\"memo\"* \"note\"*"},
        {"filler3 memo", "\"filler3\"* \"memo\"*"},
        {"memo filler fill", "\"memo\"* \"filler\"* \"fill\"*"},
        {"memo \u0345", "\"memo\"* \"\u0345\"*"},
    };
    for (const auto& q : queries)
        for (const Scope& scope : {Scope{std::nullopt, std::nullopt, "1"}, Scope{"a2", std::nullopt, "c.account_id = 'a2'"},
                                   Scope{std::nullopt, "Archive", "c.folder = 'Archive'"},
                                   Scope{"a1", "Archive", "c.account_id = 'a1' AND c.folder = 'Archive'"}}) {
            SCOPED_TRACE(std::string(q.query) + ", " + scope.where);
            std::vector<std::uint32_t> expected;
            // The reference answer sorts every match in scope with plain SQL and cuts at ten. The
            // rowid as second key fixes the order of equal ranks, without which the comparison
            // would not be repeatable.
            with(db(), [&](Connection& c) {
                auto rows = c.query_all(
                    "SELECT c.uid FROM emails_fts f JOIN emails_search_meta m ON m.rowid = f.rowid JOIN emails_cache c "
                    "ON c.id = m.cache_id WHERE emails_fts MATCH ?1 AND " + scope.where +
                        " ORDER BY f.rank, f.rowid LIMIT 10",
                    {std::string(q.expression)},
                    [](const Row& r) -> Result<std::uint32_t> { return static_cast<std::uint32_t>(*r.int64(0)); });
                ASSERT_TRUE(rows.ok());
                expected = *rows;
            });
            // A full page is required, otherwise two empty lists would count as agreement.
            ASSERT_EQ(expected.size(), 10u);
            std::vector<std::uint32_t> got;
            for (const auto& h : search(q.query, scope.account, scope.folder, 10)) {
                // These mails were indexed but never embedded, so there is no vector share to
                // reorder them.
                EXPECT_EQ(h.matched_by, SearchMode::Fts);
                got.push_back(h.summary.uid);
            }
            EXPECT_EQ(got, expected);
        }
}

TEST_F(SearchQueryTest, OperatorWordsAreSearchedAsWords) {
    add(mail("a1", 1, "cats OR dogs", "NOT sure AND maybe"));
    add(mail("a1", 2, "cats", "only cats here"));
    // Without this the second mail would also come back as a vector-only hit and the count of one
    // would not hold.
    run("DELETE FROM emails_vec");
    auto hits = search("cats OR dogs");
    // Read as an operator, OR would match both mails; read as a word it is required, and only the
    // first mail has it. A bare NOT would even be a syntax error in the full-text language.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].summary.uid, 1u);
    EXPECT_EQ(search("NOT").size(), 1u);
    EXPECT_EQ(search("and").size(), 1u);
}

TEST_F(SearchQueryTest, ScopeAppliesBeforeTheRowLimits) {
    // 60 strong matches elsewhere, one weak match in scope: the full-text
    // LIMIT and the neighbour count must not be spent outside the scope.
    for (std::uint32_t uid = 1; uid <= 60; ++uid) insert_mail(db(), mail("a1", uid, "invoice invoice", "invoice"));
    MailRow in_scope = mail("a2", 7, "misc", "long text with a single invoice mention among many other words");
    in_scope.folder = "Archive";
    insert_mail(db(), in_scope);
    // A single batch covers all 61 mails, and the embeddings follow, so both halves have the crowd
    // to contend with.
    ASSERT_TRUE(db_search_index_batch(db()).ok());
    embed_queue();
    for (auto [account, folder] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"a2", std::nullopt},
                                   {std::nullopt, "Archive"}, {"a2", "Archive"}}) {
        // With a limit of 1, a scope applied after the cut would leave nothing, as the stronger
        // matches in a1 would take the only place.
        auto hits = search("invoice", account, folder, 1);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].account_id, "a2");
        EXPECT_EQ(hits[0].summary.folder, "Archive");
        EXPECT_EQ(hits[0].matched_by, SearchMode::Both);
        EXPECT_GT(hits[0].score, 0.7f);  // best full-text row in scope scores 1
    }
    // Both the account and the folder exist, but no mail has the two together, so the filters must
    // combine as AND.
    EXPECT_TRUE(search("invoice", "a1", "Archive").empty());
}

TEST_F(SearchQueryTest, ScopeHeldBetweenSearchesFollowsWrites) {
    // The scope's rowids are kept from one search to the next; mail that
    // enters or leaves the scope in between must count at once.
    add(mail("a1", 1, "invoice", "first"));
    add(mail("a2", 2, "invoice", "elsewhere"));
    ASSERT_EQ(search("invoice", "a1", "INBOX").size(), 1u);
    add(mail("a1", 3, "invoice", "second"));
    auto hits = search("invoice", "a1", "INBOX");
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& h : hits) EXPECT_EQ(h.account_id, "a1");
    // Another scope in between, then back: each answers its own mails.
    EXPECT_EQ(search("invoice", "a2", "INBOX").size(), 1u);
    EXPECT_EQ(search("invoice", "a1", "INBOX").size(), 2u);
    // This changes the folder by plain SQL, past the mail writing functions and without
    // reindexing. The held rowids must still be found stale, or uid 3 would stay a hit.
    with(db(), [](Connection& c) { exec(c, "UPDATE emails_cache SET folder = 'Archive' WHERE uid = 3"); });
    hits = search("invoice", "a1", "INBOX");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].summary.uid, 1u);
}

TEST_F(SearchQueryTest, ScopedVectorSearchReachesBeyondTheNeighbourLimit) {
    // 4100 identical vectors outside the scope crowd out the nearest neighbours.
    const auto crowd = search::embedding_to_bytes(search::embed_text("zebra"));
    with(db(), [&](Connection& c) {
        exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4100) "
                "INSERT INTO emails_cache (id, account_id, folder, uid, subject, body_cached_at) "
                "SELECT 'a1:INBOX:' || i, 'a1', 'INBOX', i, 'zebra', 1 FROM n");
        // The uid serves as rowid here, and the full-text and vector rows below use the same
        // number, so the tables join up for each mail.
        exec(c, "INSERT INTO emails_search_meta (cache_id, rowid, indexed_at, queued_at) "
                "SELECT id, uid, 1, 1 FROM emails_cache");
        exec(c, "INSERT INTO emails_fts (rowid, subject, body, from_text) SELECT uid, 'zebra', '', '' FROM emails_cache");
        ASSERT_TRUE(c.execute("INSERT INTO emails_vec (rowid, embedding) SELECT rowid, ?1 FROM emails_search_meta",
                              {crowd})
                        .ok());
    });
    add(mail("a2", 1, "savanna", "giraffe"));
    auto hits = search("zebra", "a2");
    // The a2 mail shares no word with the query and lies further away than the whole crowd. It can
    // only appear if the neighbour search itself is limited to the scope, not if the scope filters
    // a finished list of neighbours.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].account_id, "a2");
    EXPECT_EQ(hits[0].matched_by, SearchMode::Vec);
}

TEST_F(SearchQueryTest, WideScopesAreCheckedRowByRow) {
    // More mails in scope than are gathered into a set first.
    with(db(), [&](Connection& c) {
        // Odd numbers go to a1 and even ones to a2, so INBOX holds 20100 mails and each account
        // 10050 of them.
        exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20100) "
                "INSERT INTO emails_cache (id, account_id, folder, uid, subject, body_cached_at) "
                "SELECT CASE WHEN i % 2 THEN 'a1' ELSE 'a2' END || ':INBOX:' || i, CASE WHEN i % 2 THEN 'a1' ELSE "
                "'a2' END, 'INBOX', i, 'zebra', 1 FROM n");
    });
    ASSERT_TRUE(db_search_index_batch(db()).ok());
    for (std::string account : {"a1", "a2"}) {
        auto hits = search("zebra", std::nullopt, "INBOX", 3);
        EXPECT_EQ(hits.size(), 3u);
        hits = search("zebra", account, "INBOX", 3);
        ASSERT_EQ(hits.size(), 3u);
        // The subject is the same everywhere, so only the account tells a right hit from a wrong
        // one.
        for (const auto& h : hits) EXPECT_EQ(h.account_id, account);
    }
}

TEST_F(SearchQueryTest, LimitsAndSummaryFields) {
    for (std::uint32_t uid = 1; uid <= 5; ++uid) add(mail("a1", uid, "alpha", "alpha body"));
    // A limit of 0 is raised to 1 instead of giving an empty answer, and one above the number of
    // matches returns them all.
    EXPECT_EQ(search("alpha", std::nullopt, std::nullopt, 0).size(), 1u);
    EXPECT_EQ(search("alpha", std::nullopt, std::nullopt, 3).size(), 3u);
    EXPECT_EQ(search("alpha", std::nullopt, std::nullopt, 500).size(), 5u);
    // Text that is not JSON must cost the mail its references only, not its place in the results.
    run("UPDATE emails_cache SET thread_refs = 'not json', category_user = 'promotions', kind = 'dsn', "
        "thread_id = 't1', seen = 1 WHERE uid = 1");
    // The blank after the array checks that trailing space does not spoil the parsing. This row
    // has no category_user, so its category is expected to be "primary".
    run("UPDATE emails_cache SET thread_refs = '[\"<a@b>\"] ' WHERE uid = 2");
    for (const auto& hit : search("alpha")) {
        if (hit.summary.uid == 1) {
            EXPECT_TRUE(hit.summary.references.empty());
            EXPECT_EQ(hit.summary.category, "promotions");
            EXPECT_EQ(hit.summary.kind, "dsn");
            EXPECT_EQ(hit.summary.thread_id, "t1");
            EXPECT_TRUE(hit.summary.seen);
        } else if (hit.summary.uid == 2) {
            EXPECT_EQ(hit.summary.references, std::vector<std::string>{"<a@b>"});
            EXPECT_EQ(hit.summary.category, "primary");
        }
        EXPECT_TRUE(hit.summary.labels.empty());
    }
}

TEST_F(SearchQueryTest, UnreadableMailsGiveTheirPlaceToTheNext) {
    // Summaries are read for the kept hits only; one that cannot be read
    // must not leave the answer short while other matches remain.
    for (std::uint32_t uid = 1; uid <= 4; ++uid) add(mail("a1", uid, "ledger", "ledger"));
    // The uids become the texts 'x1' and 'x2', which cannot be read as numbers, while the search
    // rows still match. With a limit of 2, uids 3 and 4 have to fill both places.
    run("UPDATE emails_cache SET uid = 'x' || uid WHERE uid IN (1, 2)");
    auto hits = search("ledger", std::nullopt, std::nullopt, 2);
    ASSERT_EQ(hits.size(), 2u);
    std::vector<std::uint32_t> uids{hits[0].summary.uid, hits[1].summary.uid};
    // The four mails hold the same text, so the order of the two survivors is left open.
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 4}));
}

TEST_F(SearchQueryTest, MailsLeftOutOfTheCacheAreNotHits) {
    add(mail("a1", 1, "orphan", "orphan"));
    run("DELETE FROM emails_cache");  // as an account's cascade leaves the search rows behind
    EXPECT_TRUE(search("orphan").empty());
}

}  // namespace
}  // namespace velta::storage::testing

namespace velta::storage::testing {
namespace {

// Unit vectors on the same axis are at distance 0, on different axes at the square root of 2,
// about 1.414. After the second upsert of rowid 1 the rows sit on axes 2, 1 and 0, so rowid 3 is
// the exact match for axis 0 and the other two tie. Replacing keeps the count at three.
TEST(VectorIndexCopy, NearestInScopeAndErase) {
    VectorIndex index;
    auto unit = [](std::size_t axis) {
        std::vector<float> v(VectorIndex::kDimension, 0.0f);
        v[axis] = 1.0f;
        return v;
    };
    index.upsert(1, "a1", "INBOX", unit(0));
    index.upsert(2, "a1", "Archive", unit(1));
    index.upsert(3, "a2", "INBOX", unit(0));
    index.upsert(1, "a1", "INBOX", unit(2));  // replaced
    auto all = index.nearest(unit(0), 10, std::nullopt, std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].rowid, 3);
    EXPECT_NEAR(all[0].distance, 0.0f, 1e-6);
    EXPECT_NEAR(all[1].distance, std::sqrt(2.0f), 1e-5);
    EXPECT_EQ(index.nearest(unit(0), 10, std::string("a1"), std::string("Archive")).size(), 1u);
    EXPECT_TRUE(index.nearest(unit(0), 10, std::string("nobody"), std::nullopt).empty());
    index.erase(1);
    // Erasing a rowid that is not there changes nothing, and the size below stays at 2.
    index.erase(42);
    auto left = index.nearest(unit(1), 1, std::nullopt, std::nullopt);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rowid, 2);
    EXPECT_EQ(index.size(), 2u);
}

// Scanned in shares and merged, the copy answers as when scanned whole:
// the same neighbours in the same order, ties at the cut included.
TEST(VectorIndexCopy, SharesMergedAnswerAsTheWholeCopy) {
    VectorIndex index;
    for (std::int64_t rowid = 1; rowid <= 101; ++rowid) {
        std::vector<float> v(VectorIndex::kDimension, 0.0f);
        v[static_cast<std::size_t>(rowid % 4)] = 1.0f;  // four distances, many ties
        v[7] = static_cast<float>(rowid % 3) * 0.25f;
        // 101 is prime, so multiplying by 3 gives each row its own rowid from 1000 to 1100, but
        // not in insertion order. A tie settled by insertion order would therefore show.
        index.upsert(rowid * 3 % 101 + 1000, rowid % 2 ? "a1" : "a2", "INBOX", v);
    }
    std::vector<float> query(VectorIndex::kDimension, 0.0f);
    query[1] = 1.0f;
    for (const std::optional<std::string>& account : {std::optional<std::string>{}, std::optional<std::string>{"a2"}})
        for (std::size_t k : {1u, 10u, 26u, 200u}) {
            const auto whole = index.nearest(query, k, account, std::nullopt);
            // The pair names the share and the number of shares. Each share is asked for the full
            // k, since all the nearest rows may lie in one of them.
            const auto merged = VectorIndex::merge_nearest(
                {index.nearest(query, k, account, std::nullopt, {0, 2}), index.nearest(query, k, account, std::nullopt, {1, 2})},
                k);
            ASSERT_EQ(merged.size(), whole.size()) << k;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(merged[i].rowid, whole[i].rowid) << k << " " << i;
                // Compared exactly, without tolerance: splitting the scan must not change how a
                // distance is computed.
                EXPECT_EQ(merged[i].distance, whole[i].distance) << k << " " << i;
            }
        }
}

TEST_F(SearchQueryTest, VectorCopyFollowsTheWriters) {
    add(mail("a1", 1, "giraffe", "savanna"));
    add(mail("a1", 2, "penguin", "ice"));
    auto hits = search("giraffe savanna");  // loads the copy
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].matched_by, SearchMode::Vec);
    // Serves as the baseline: the same mail has to score higher once its text fits the query.
    const float unrelated = hits[1].score;
    // A rewritten mail gets its new embedding in the copy.
    with(db(), [&](Connection& c) {
        ASSERT_TRUE(db_write_search_entry(c, "a1:INBOX:2", std::string("giraffe"), std::string("savanna"), "", 5).ok());
    });
    // The cached row gets the same words as the search entry before the queue is drained, so no
    // part still speaks of penguins when the new vector is made.
    run("UPDATE emails_cache SET subject = 'giraffe', body_text = 'savanna' WHERE uid = 2");
    embed_queue();
    hits = search("giraffe savanna");
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& h : hits) EXPECT_EQ(h.matched_by, SearchMode::Both);
    EXPECT_GT(hits[1].score, unrelated);
    // A deleted mail leaves the copy.
    ASSERT_TRUE(db_delete_cached_email(db(), "a1", "INBOX", 1).ok());
    hits = search("giraffe savanna");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].summary.uid, 2u);
    // Clearing empties the copy with the table.
    ASSERT_TRUE(db_clear_search_index(db()).ok());
    hits = search("giraffe savanna");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matched_by, SearchMode::Fts);
}

}  // namespace
}  // namespace velta::storage::testing

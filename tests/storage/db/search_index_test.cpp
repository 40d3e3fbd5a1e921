/*
 * Checks the full-text index, the embedding queue and the vector tables kept beside the mail
 * cache. Writing an entry fills emails_fts and a row in emails_search_meta, whose indexed_at is
 * NULL for as long as an embedding is due. The queue hands out such rows with their queued_at
 * stamp, and storing the embedding hands the stamp back, so a text rewritten in between refuses
 * the outdated vector. A batch call creates entries for cached bodies that lack one, and clearing
 * builds the index anew. The semantic vectors in email_sem are separate and have their own list of
 * pending mails.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "text/text_embedder.h"
#include "storage/db/search_index.h"
#include "../mail_fixture.h"
#include "../query_plans.h"

namespace velta::storage::testing {
namespace {

class SearchIndexTest : public MailDbTest {
protected:
    // Writes an entry without needing a cached mail behind it, so tests can create orphans and
    // choose the stamp. A failed ASSERT leaves the lambda and not the calling test, but the test
    // is still marked as failed.
    void write_entry(std::string_view id, std::optional<std::string> subject, std::optional<std::string> body,
                     std::string_view sender, std::int64_t at) {
        with(db(), [&](Connection& c) {
            auto r = db_write_search_entry(c, id, subject, body, sender, at);
            ASSERT_TRUE(r.ok()) << r.error().text();
        });
    }
    // The expression goes between single quotes in the SQL, so it must not contain one. A column
    // prefix such as "subject:" works.
    std::int64_t matches(std::string_view expr) {
        return count(fmt::format("SELECT COUNT(*) FROM emails_fts WHERE emails_fts MATCH '{}'", expr));
    }
    std::vector<std::uint8_t> embedding(std::string_view text) {
        return search::embedding_to_bytes(search::embed_text(text));
    }
};

// A mail with no subject, body or sender still gets its row in both tables. Without them the
// catch-up would find it lacking an entry again on each run.
TEST_F(SearchIndexTest, EmptyMailIsIndexedAndQueued) {
    write_entry("a1:INBOX:1", std::nullopt, std::nullopt, "", 100);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE cache_id = 'a1:INBOX:1' AND indexed_at IS NULL "
                    "AND queued_at = 100"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts"), 1);
}

TEST_F(SearchIndexTest, RewriteKeepsRowidReplacesTextAndMovesQueueStampForward) {
    write_entry("a1:INBOX:1", std::string("Re: Quarterly report"), std::string("numbers"), "Ann ann@x.org", 100);
    const auto rowid = count("SELECT rowid FROM emails_search_meta");
    // Plays the finished embedding, so the rewrite has to set indexed_at back to NULL for the new
    // text to be embedded.
    run("UPDATE emails_search_meta SET indexed_at = 150");
    write_entry("a1:INBOX:1", std::string("Budget"), std::string("figures"), "Ann", 200);
    EXPECT_EQ(count("SELECT rowid FROM emails_search_meta"), rowid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NULL AND queued_at = 200"), 1);
    EXPECT_EQ(matches("numbers"), 0);
    EXPECT_EQ(matches("figures"), 1);
    // Same second again: the stamp still moves, so an embedding read at 200 is stale.
    write_entry("a1:INBOX:1", std::string("Budget"), std::string("final figures"), "Ann", 200);
    // The stamp has to be higher than the old one even if the clock has not moved: 200 written
    // over 200 gives 201.
    EXPECT_EQ(count("SELECT queued_at FROM emails_search_meta"), 201);
}

TEST_F(SearchIndexTest, FailedEntryLookupIsAnErrorAndWritesNothing) {
    // A text where the entry's row number belongs makes the lookup's row read fail.
    run("INSERT INTO emails_search_meta(cache_id, rowid, indexed_at, queued_at) VALUES ('a1:INBOX:1', 'x', 5, 5)");
    with(db(), [&](Connection& c) {
        // A failed lookup must not be taken for "no entry yet", which would lead to a second
        // insert. The old row therefore keeps its stamp 5 and the full-text table stays empty.
        auto r = db_write_search_entry(c, "a1:INBOX:1", std::string("Subject"), std::string("body"), "Ann", 100);
        EXPECT_FALSE(r.ok());
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta"), 1);
    EXPECT_EQ(count("SELECT queued_at FROM emails_search_meta"), 5);
}

TEST_F(SearchIndexTest, SubjectIsIndexedInItsIndexForm) {
    // The reply and forward prefixes are dropped before indexing. Otherwise a search for "fwd"
    // would hit every forwarded mail.
    write_entry("a1:INBOX:1", std::string("Re: Fwd: Invoice"), std::nullopt, "", 1);
    EXPECT_EQ(matches("subject:invoice"), 1);
    EXPECT_EQ(matches("subject:fwd"), 0);
}

TEST_F(SearchIndexTest, BatchIndexesCachedBodiesInChunks) {
    EXPECT_EQ(*db_search_index_batch(db()), 0u);
    // Two full chunks and a partial one, so the batch has to carry on across chunk borders and
    // also finish the remainder.
    const int n = static_cast<int>(kSearchIndexChunk) * 2 + 17;
    for (int i = 1; i <= n; ++i) {
        MailRow m;
        m.uid = static_cast<std::uint32_t>(i);
        m.subject = "mail " + std::to_string(i);
        // Odd UIDs have a plain text, even ones just HTML, so the batch has to take the text out
        // of the markup for half the mails.
        if (i % 2) m.body_text = "plain words";
        else m.body_html = "<p>html &amp; words</p>";
        insert_mail(db(), m);
    }
    MailRow header_only;
    header_only.uid = 100000;
    header_only.with_body = false;
    insert_mail(db(), header_only);
    // Attached after the first, empty run, so a pending signal can come only from the batch that
    // follows.
    auto wake = std::make_shared<IndexWakeup>();
    db().set_index_wakeup(wake);
    auto r = db_search_index_batch(db());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, static_cast<std::uint64_t>(n));
    EXPECT_TRUE(wake->take_pending());
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NULL"), n);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE cache_id = 'a1:INBOX:100000'"), 0);
    // n is odd, so the integer division gives exactly the number of even UIDs, those with the HTML
    // body.
    EXPECT_EQ(matches("html"), n / 2);
    EXPECT_EQ(*db_search_index_batch(db()), 0u);
    // Taking the signal above has cleared it, and a batch that finds nothing must not raise it
    // again, or the embedding side would be woken for no work.
    EXPECT_FALSE(wake->take_pending());
}

// The catch-up runs at every start: with a big cache and nothing (or little)
// to do it must walk indexes, never the cached rows with their bodies.
TEST_F(SearchIndexTest, CatchUpFindsPendingMailsThroughIndexesAmongIndexedOnes) {
    const int n = static_cast<int>(kSearchIndexChunk) * 2 + 5;
    for (int i = 1; i <= n; ++i) {
        MailRow m;
        m.uid = static_cast<std::uint32_t>(i);
        // Every third mail is left without an entry and every seventh has no cached body. To be
        // indexed are the multiples of 3 that are not multiples of 7: 3, 6 and 9 are, 21 is not.
        m.body_text = i % 3 == 0 ? "pending words" : "indexed words";
        m.with_body = i % 7 != 0;
        insert_mail(db(), m);
        if (i % 3 != 0) write_entry(cache_id_of(m), std::nullopt, m.body_text, "", 50);
    }
    Result<std::uint64_t> r = std::uint64_t{0};
    // Records the SQL the batch really runs, so the plans checked below belong to those statements
    // and not to copies that could drift apart.
    const auto ran = statements_run(db(), [&] { r = db_search_index_batch(db()); });
    ASSERT_TRUE(r.ok()) << r.error().text();
    int pending = 0;
    for (int i = 1; i <= n; ++i) pending += i % 3 == 0 && i % 7 != 0;
    EXPECT_EQ(*r, static_cast<std::uint64_t>(pending));
    // The entries written above carry the stamp 50, so any other stamp marks one made by the
    // batch.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE queued_at <> 50"), pending);
    EXPECT_EQ(matches("pending"), pending);
    EXPECT_EQ(*db_search_index_batch(db()), 0u);

    int walks = 0;
    for (const auto& sql : ran) {
        if (sql.find("FROM emails_cache") == std::string::npos) continue;
        const std::string plan = query_plan(db(), sql);
        // NOT EXISTS marks the statement that looks for mails without an entry. A covering index
        // answers it without opening the cache rows, which hold the bodies.
        if (sql.find("NOT EXISTS") != std::string::npos) {
            ++walks;
            EXPECT_NE(plan.find("COVERING INDEX idx_emails_body_cached_id"), std::string::npos) << sql << "\n" << plan;
        }
        EXPECT_FALSE(scans_a_table(plan)) << sql << "\n" << plan;
        // A temporary B-tree is how SQLite sorts when no index supplies the order; the cost would
        // grow with the cache.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
    // Without this the loop would pass without having checked anything if the statement were
    // worded differently.
    EXPECT_GE(walks, 1);
}

TEST_F(SearchIndexTest, ClearingQueuesEveryCachedBodyAgain) {
    for (std::uint32_t uid : {1u, 2u}) {
        MailRow m;
        m.uid = uid;
        m.body_text = "hello";
        insert_mail(db(), m);
    }
    // Has no cached body, so it gets no entry and the counts below stay at 2 with three mails
    // cached.
    MailRow header_only;
    header_only.uid = 3;
    header_only.with_body = false;
    insert_mail(db(), header_only);
    ASSERT_TRUE(db_search_index_batch(db()).ok());
    auto items = *db_search_queue_batch(db(), 16);
    for (const auto& item : items) ASSERT_TRUE(*db_put_email_embedding(db(), item.cache_id, item.queued_at, embedding("hello")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 2);
    // Returns the number of mails queued again. The vectors go as well, since each belongs to an
    // entry that is now waiting for a new one.
    EXPECT_EQ(*db_clear_search_index(db()), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NULL"), 2);
}

TEST_F(SearchIndexTest, RebuildKeepsTheOldIndexAnsweringUntilTheSwapAndAFailureKeepsIt) {
    for (std::uint32_t uid : {1u, 2u}) {
        MailRow m;
        m.uid = uid;
        m.subject = "Re: Quarterly";
        m.body_text = "hello";
        insert_mail(db(), m);
    }
    ASSERT_TRUE(db_search_index_batch(db()).ok());
    const auto first = *db_search_queue_batch(db(), 16);
    for (const auto& item : first)
        ASSERT_TRUE(*db_put_email_embedding(db(), item.cache_id, item.queued_at, embedding("hello")));

    // Cut short after its first chunk: nothing of the old index is lost.
    auto failed = db_clear_search_index(db(), [](std::uint64_t) -> Result<> { return AppError::message("disk full"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(matches("hello"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NOT NULL"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_rebuild%'"), 0);

    // Between chunks the old index answers, and a mail cached meanwhile is
    // in the new one.
    std::int64_t seen_during = -1;
    auto rebuilt = db_clear_search_index(db(), [&](std::uint64_t) -> Result<> {
        seen_during = matches("hello");
        MailRow late;
        late.uid = 3;
        late.body_text = "hello late";
        insert_mail(db(), late);
        return ok();
    });
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().text();
    // The two original mails and the one cached during the rebuild. The callback itself still
    // counted 2, because the old index answers until the swap.
    EXPECT_EQ(*rebuilt, 3u);
    EXPECT_EQ(seen_during, 2);
    EXPECT_EQ(matches("hello"), 3);
    EXPECT_EQ(matches("subject:re"), 0);
    // The vectors are not carried over: all three mails are queued for embedding, including the
    // two that were embedded before.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NULL"), 3);
    // The index on pending entries must exist under its usual name after the swap, or later
    // rebuilds and queries could not rely on it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_search_meta_pending'"), 1);
    // Every queued mail can take its vector in the swapped-in tables.
    const auto queued = *db_search_queue_batch(db(), 16);
    for (const auto& item : queued)
        EXPECT_TRUE(*db_put_email_embedding(db(), item.cache_id, item.queued_at, embedding("hello")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 3);
}

TEST_F(SearchIndexTest, QueueGivesOldestFirstAndSkipsEmbedded) {
    for (std::uint32_t uid : {1u, 2u, 3u}) {
        MailRow m;
        m.uid = uid;
        m.subject = "s" + std::to_string(uid);
        m.body_html = "<b>bold</b> text";
        m.from_name = "Ann";
        m.from_addr = "ann@x.org";
        insert_mail(db(), m);
    }
    // The stamps 30, 10 and 20 make the queue order 2, 3, 1, which differs from the UID order. The
    // entry without a mail has the oldest stamp, 5, and would come first if it were not skipped.
    write_entry("a1:INBOX:1", std::string("s1"), std::string("x"), "", 30);
    write_entry("a1:INBOX:2", std::string("s2"), std::string("x"), "", 10);
    write_entry("a1:INBOX:3", std::string("s3"), std::string("x"), "", 20);
    write_entry("gone:INBOX:9", std::nullopt, std::nullopt, "", 5);  // no cached mail behind it
    auto items = *db_search_queue_batch(db(), 2);
    ASSERT_EQ(items.size(), 2u);
    // The body and sender come from the cached mail and not from the entry, which was written with
    // "x" and no sender. The HTML arrives as plain text.
    EXPECT_EQ(items[0], (SearchQueueItem{"a1:INBOX:2", "s2", "bold text", "Ann ann@x.org", 10}));
    EXPECT_EQ(items[1].cache_id, "a1:INBOX:3");
    ASSERT_TRUE(*db_put_email_embedding(db(), "a1:INBOX:2", 10, embedding("x")));
    items = *db_search_queue_batch(db(), 16);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].cache_id, "a1:INBOX:3");
}

TEST_F(SearchIndexTest, EmbeddingOfAnOlderTextIsNotWritten) {
    write_entry("a1:INBOX:1", std::string("old"), std::nullopt, "", 100);
    auto stale = (*db_search_queue_batch(db(), 1));
    ASSERT_TRUE(stale.empty());  // no cached mail yet: the queue joins the cache
    MailRow m;
    m.subject = "old";
    insert_mail(db(), m);
    auto items = *db_search_queue_batch(db(), 1);
    ASSERT_EQ(items.size(), 1u);
    // Written with the same time 100, but the stamp moves on to 101. The item fetched before still
    // carries 100, so its embedding is refused: the call succeeds, returns false and leaves the
    // mail queued.
    write_entry("a1:INBOX:1", std::string("new"), std::nullopt, "", 100);  // rewritten while embedding
    auto put = db_put_email_embedding(db(), "a1:INBOX:1", items[0].queued_at, embedding("old"));
    ASSERT_TRUE(put.ok());
    EXPECT_FALSE(*put);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NULL"), 1);

    items = *db_search_queue_batch(db(), 1);
    ASSERT_TRUE(*db_put_email_embedding(db(), "a1:INBOX:1", items[0].queued_at, embedding("new")));
    // Storing again under the same stamp is accepted and replaces the vector, so there is still
    // one row.
    ASSERT_TRUE(*db_put_email_embedding(db(), "a1:INBOX:1", items[0].queued_at, embedding("new")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NOT NULL"), 1);

    // An id without an entry is an error, unlike the plain false for an outdated stamp, so a
    // caller can tell the two apart.
    auto missing = db_put_email_embedding(db(), "a1:INBOX:404", 1, embedding("x"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), Connection::no_rows_error().text());
}

TEST_F(SearchIndexTest, SemanticVectorsAreCountedForCachedMailsOnly) {
    EXPECT_EQ(*db_vector_counts(db()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    for (std::uint32_t uid : {1u, 2u, 3u}) {
        MailRow m;
        m.uid = uid;
        m.received_at = uid * 10;
        m.subject = "s";
        insert_mail(db(), m);
    }
    // A vector for a mail that is not cached is stored without complaint, but the counts below
    // leave it out.
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", {1, 2, 3, 4}}, {"gone:X:1", {0, 0, 0, 0}}}).ok());
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", {9, 9, 9, 9}}}).ok());
    EXPECT_EQ(text("SELECT hex(vec) FROM email_sem WHERE cache_id = 'a1:INBOX:1'"), "09090909");
    // The first number is the cached mails with a vector, the second those without: UID 1 against
    // UIDs 2 and 3.
    EXPECT_EQ(*db_vector_counts(db()), (std::pair<std::int64_t, std::int64_t>{1, 2}));
    auto pending = *db_mails_without_vector(db(), 500);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].cache_id, "a1:INBOX:3");  // newest first
    EXPECT_EQ(pending[1].cache_id, "a1:INBOX:2");
    EXPECT_EQ(pending[0].subject, "s");
    // Saving an empty list is a valid call that does nothing.
    ASSERT_TRUE(db_save_email_vector(db(), {}).ok());
}

}  // namespace
}  // namespace velta::storage::testing

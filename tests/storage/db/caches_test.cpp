/*
 * Runs the storage calls for pictures, avatars, image tokens, cache statistics and cached mail
 * against the fixture's database, then checks both the returned values and the raw tables. Tests
 * write through the db_ functions, and through plain SQL where they need a particular row. Results
 * carry an error state, which a leading * unwraps. The last test follows one chain: mail is cached
 * and labelled, the cache is cleared, and a new sync decides by UIDVALIDITY whether the labels
 * return.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/avatar.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "storage/db/cache_stats.h"
#include "storage/db/folder_validity.h"
#include "storage/db/image_cache.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/mail_labels.h"
#include "storage/db/search_index.h"
#include "../mail_fixture.h"

namespace velta::storage::testing {
namespace {

class CachesTest : public MailDbTest {
protected:
    // A failed ASSERT here returns from put alone; the calling test goes on with the picture
    // missing.
    void put(std::string hash, std::size_t size, std::int64_t at) {
        ASSERT_TRUE(db_put_cached_image(db(), hash, "https://img/" + hash, "image/png", Bytes(size, 7), at).ok());
    }
};

// Trimming adds up sizes from the newest picture to the oldest, keeps rows while the running total
// fits, and returns the bytes left. The totals are c 500, b 800, a 1200, so budget 900 keeps b and
// c. Budget 499 keeps nothing, although b alone would fit, because older rows count on top of c.
// Zero and negative budgets leave the table as it is.
TEST_F(CachesTest, TrimKeepsTheNewestRunWithinTheBudget) {
    struct Case {
        std::int64_t budget;
        std::int64_t left;
        std::string kept;
    } cases[] = {
        {900, 800, "b,c"}, {700, 500, "c"}, {1200, 1200, "a,b,c"}, {0, 1200, "a,b,c"}, {-5, 1200, "a,b,c"}, {499, 0, ""},
    };
    for (const auto& c : cases) {
        run("DELETE FROM image_cache");
        put("a", 400, 1);
        put("b", 300, 2);
        put("c", 500, 3);
        EXPECT_EQ(*db_trim_image_cache(db(), c.budget), c.left) << c.budget;
        EXPECT_EQ(text("SELECT COALESCE(group_concat(url_hash), '') FROM (SELECT url_hash FROM image_cache ORDER BY 1)"),
                  c.kept)
            << c.budget;
    }
    // Equal times: ascending hash decides the running total.
    run("DELETE FROM image_cache");
    // y goes in first so that insertion order cannot explain the result: x counts first with 100,
    // y brings the total to 200, over 150, and is dropped.
    put("y", 100, 5);
    put("x", 100, 5);
    EXPECT_EQ(*db_trim_image_cache(db(), 150), 100);
    EXPECT_EQ(text("SELECT url_hash FROM image_cache"), "x");
}

TEST_F(CachesTest, ImagesReplaceWholeAndBrokenRowsAreMisses) {
    EXPECT_FALSE(db_get_cached_image(db(), "h"));
    EXPECT_EQ(*db_image_cache_totals(db()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    put("h", 10, 1);
    // A second put under the same key replaces every column, so the ten old bytes no longer count
    // in the totals.
    ASSERT_TRUE(db_put_cached_image(db(), "h", "https://other", "image/gif", Bytes{1, 2, 3}, 9).ok());
    auto img = db_get_cached_image(db(), "h");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->mime, "image/gif");
    EXPECT_EQ(img->bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(text("SELECT url || ' ' || size || ' ' || fetched_at FROM image_cache"), "https://other 3 9");
    // This row holds text where a blob belongs and claims size 4. Reading it is a miss, yet the
    // totals add up the size column: two rows, 3 + 4 = 7.
    run("INSERT INTO image_cache VALUES ('t', 'u', 'image/png', 'text, not a blob', 4, 1)");
    EXPECT_FALSE(db_get_cached_image(db(), "t"));
    EXPECT_EQ(*db_image_cache_totals(db()), (std::pair<std::int64_t, std::int64_t>{2, 7}));
    EXPECT_EQ(*db_image_cache_size(db()), 7);
}

// A lookup has three outcomes: no row, a row without mime and bytes that records when no picture
// was found, and a row with a picture. The middle one tells a known absence from an address not
// yet looked up.
TEST_F(CachesTest, AvatarsRecordPicturesAndTheirAbsence) {
    EXPECT_FALSE(*db_get_avatar(db(), "ann@x.org"));
    ASSERT_TRUE(db_put_avatar(db(), "ann@x.org", std::nullopt, 100).ok());
    auto none = *db_get_avatar(db(), "ann@x.org");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->mime);
    EXPECT_FALSE(none->bytes);
    EXPECT_EQ(none->fetched_at, 100);
    ASSERT_TRUE(db_put_avatar(db(), "ann@x.org", CachedImage{"image/jpeg", {9}}, 200).ok());
    auto pic = *db_get_avatar(db(), "ann@x.org");
    EXPECT_EQ(pic->mime, "image/jpeg");
    EXPECT_EQ(pic->bytes, Bytes{9});
    put("h", 10, 1);
    // One call empties pictures and avatars. It returns 0 although one of each was stored, so the
    // result is not a count of removed rows.
    EXPECT_EQ(*db_clear_image_caches(db()), 0);
    EXPECT_FALSE(*db_get_avatar(db(), "ann@x.org"));
    EXPECT_EQ(*db_image_cache_size(db()), 0);
}

// A token stays in the first week that stored it, hence counts of 2 and 1. Taking a token removes
// it, so the third take from week 10 finds none.
TEST_F(CachesTest, TokensOfTheWeek) {
    ASSERT_TRUE(db_add_image_token(db(), 10, {"t1", "t2"}).ok());
    ASSERT_TRUE(db_add_image_token(db(), 11, {"t2", "t3"}).ok());  // t2 keeps week 10
    ASSERT_TRUE(db_add_image_token(db(), 11, {}).ok());
    EXPECT_EQ(*db_count_image_tokens(db(), 10), 2);
    EXPECT_EQ(*db_count_image_tokens(db(), 11), 1);
    std::set<std::string> taken;
    for (int i = 0; i < 2; ++i) taken.insert(**db_take_image_token(db(), 10));
    EXPECT_EQ(taken, (std::set<std::string>{"t1", "t2"}));
    EXPECT_FALSE(*db_take_image_token(db(), 10));
    ASSERT_TRUE(db_add_image_token(db(), 9, {"old"}).ok());
    // The bound is exclusive: week 9 goes, week 11 itself stays.
    ASSERT_TRUE(db_delete_old_image_tokens(db(), 11).ok());
    EXPECT_EQ(text("SELECT group_concat(token) FROM img_tokens"), "t3");
}

// The address is trimmed and lower-cased before it is hashed, so spelling variants share one URL.
// With d=404 in the query, Gravatar answers 404 for an unknown address instead of sending a
// default picture.
TEST(AvatarLookup, UrlOfTheNormalisedAddressAndItsPolicy) {
    const std::string url = api::avatar_url("ann@example.org");
    EXPECT_EQ(api::avatar_url("  Ann@Example.ORG\t"), url);
    EXPECT_NE(api::avatar_url("bob@example.org"), url);
    EXPECT_EQ(api::avatar_url("abc"),
              "https://gravatar.com/avatar/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad?s=128&d=404");

    const net::FetchPolicy p = api::avatar_fetch_policy();
    EXPECT_EQ(p.user_agent, "Corvane");
    EXPECT_EQ(p.timeout, std::chrono::seconds(10));
    EXPECT_EQ(p.max_body_bytes, 524288u);
    EXPECT_EQ(p.allowed_ports, (std::vector<std::uint16_t>{80, 443}));
    EXPECT_EQ(p.max_redirects, 5u);
    ASSERT_TRUE(p.address_filter);
    EXPECT_FALSE((*p.address_filter)(boost::asio::ip::make_address("10.0.0.5")));
    EXPECT_TRUE((*p.address_filter)(boost::asio::ip::make_address("93.184.216.34")));

    set_ui_language(UiLanguage::German);
    EXPECT_EQ(api::avatar_client_error("x").text(), "HTTP-Client: x");
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(api::avatar_client_error("x").text(), "client HTTP: x");
}

TEST_F(CachesTest, StatisticsCountMailsBodiesImagesAndFiles) {
    auto empty = *db_cache_stats(db());
    EXPECT_EQ(empty.emails + empty.bodies + empty.images + empty.image_bytes, 0);
    // total_bytes is the size on disk: the database file plus its write-ahead log and
    // shared-memory file. Either companion may be absent; file_size then sets ec instead of
    // throwing, and nothing is added.
    const auto base = dir_.db().string();
    std::uint64_t expected = 0;
    for (std::string suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        auto n = std::filesystem::file_size(base + suffix, ec);
        if (!ec) expected += n;
    }
    EXPECT_EQ(empty.total_bytes, expected);
    EXPECT_GT(empty.total_bytes, 0u);

    for (std::uint32_t uid = 1; uid <= 5; ++uid) {
        MailRow m;
        m.uid = uid;
        m.with_body = uid <= 2;
        insert_mail(db(), m);
    }
    put("h", 40, 1);
    auto stats = *db_cache_stats(db());
    // The file size varies, so total_bytes is set to 0 before the JSON text is compared.
    EXPECT_EQ(json::to_text(CacheStats{stats.emails, stats.bodies, stats.images, stats.image_bytes, 0}),
              R"({"emails":5,"bodies":2,"images":1,"imageBytes":40,"totalBytes":0})");
    EXPECT_EQ(*db_cache_body_counts(db(), "a1"), (std::pair<std::int64_t, std::int64_t>{5, 2}));
    EXPECT_EQ(*db_cache_body_counts(db(), "a2"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(CachesTest, ClearingSparesPop3MailAndTakesTheRestButNotItsLabelsOrVectors) {
    run("UPDATE accounts SET protocol = 'pop3' WHERE id = 'a2'");
    for (std::string account : {"a1", "a2"}) {
        MailRow m;
        m.account = account;
        m.body_text = "words";
        insert_mail(db(), m);
    }
    // Both mails are indexed and given an embedding first, so that the search tables hold rows of
    // both accounts before the clearing.
    ASSERT_TRUE(db_search_index_batch(db()).ok());
    auto items = db_search_queue_batch(db(), 10);
    ASSERT_TRUE(items.ok());
    for (const auto& item : *items)
        ASSERT_TRUE(*db_put_email_embedding(db(), item.cache_id, item.queued_at, Bytes(1024, 0)));
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", {1}}, {"a2:INBOX:1", {2}}}).ok());
    run("INSERT INTO email_labels VALUES ('a1:INBOX:1', 'l', 'user'), ('a2:INBOX:1', 'l', 'user')");
    run("INSERT INTO folders_cache VALUES ('a1', '[]', 1), ('a2', '[]', 1)");

    ASSERT_TRUE(db_clear_mail_cache(db()).ok());
    for (std::string table : {"emails_cache", "emails_search_meta"})
        EXPECT_EQ(text(fmt::format("SELECT group_concat(x) FROM (SELECT {} AS x FROM {})",
                                   table == "emails_cache" ? "id" : "cache_id", table)),
                  "a2:INBOX:1")
            << table;
    // The user's labels and the vectors wait for the mail to come back.
    for (std::string table : {"email_sem", "email_labels"})
        EXPECT_EQ(text(fmt::format("SELECT group_concat(cache_id) FROM (SELECT cache_id FROM {} ORDER BY cache_id)",
                                   table)),
                  "a1:INBOX:1,a2:INBOX:1")
            << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 1);
    // Folder lists go for both accounts, the POP3 one included.
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders_cache"), 0);
    ASSERT_TRUE(db_clear_mail_cache(db()).ok());
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_cache"), 1);
}

// What a sync does with a folder: checks its UIDVALIDITY, then writes the
// summaries of UIDs 1 and 2; answers the labels the listing then shows.
std::map<std::uint32_t, std::vector<std::string>> sync_inbox(Db& db, std::uint64_t validity) {
    // The check must precede the writes, because it drops what belonged to a former folder of the
    // same name. EXPECT is used here since ASSERT needs a function returning void.
    EXPECT_TRUE(db_check_folder_uidvalidity(db, "a1", "INBOX", validity).ok());
    for (std::uint32_t uid : {1u, 2u}) {
        EmailSummary s;
        s.uid = uid;
        s.folder = "INBOX";
        s.message_id = "<m" + std::to_string(uid) + "@test>";
        s.subject = "subject";
        s.received_at = 1700000000 + uid;
        EXPECT_TRUE(db_upsert_email_summary(db, "a1", "INBOX", s).ok());
    }
    auto labels = db_get_email_labels(db, "a1", "INBOX", {1, 2});
    EXPECT_TRUE(labels.ok());
    return labels.ok() ? *labels : std::map<std::uint32_t, std::vector<std::string>>{};
}

// Labels and vectors hang on an id made of account, folder and UID, so they can outlast the cached
// mail. Under validity 7 the label on UID 1 shows again; under 8 the same UIDs mean other
// messages.
TEST_F(CachesTest, UserLabelsComeBackWithTheNextSyncButNotIntoARecreatedFolder) {
    using Labels = std::map<std::uint32_t, std::vector<std::string>>;
    EXPECT_EQ(sync_inbox(db(), 7), Labels{});
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", true).ok());
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 2, "work", false).ok());
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", {1}}}).ok());
    // A folder whose name extends this one keeps its own.
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX:old", 1, "work", true).ok());

    ASSERT_TRUE(db_clear_mail_cache(db()).ok());
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_cache"), 0);
    EXPECT_EQ(sync_inbox(db(), 7), (Labels{{1, {"work"}}}));

    // The folder recreated: other messages under the same UIDs inherit nothing.
    ASSERT_TRUE(db_clear_mail_cache(db()).ok());
    // The mail cache is empty here, so the stale labels cannot be found through emails_cache rows.
    // The value 7 must also outlive the clearing, or 8 could not be told from a first visit.
    EXPECT_EQ(sync_inbox(db(), 8), Labels{});
    EXPECT_EQ(text("SELECT group_concat(cache_id) FROM email_labels"), "a1:INBOX:old:1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_sem"), 0);
}

}  // namespace
}  // namespace velta::storage::testing

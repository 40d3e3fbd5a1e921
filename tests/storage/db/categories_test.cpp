// Category sources, the effective category and the rule pass.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/db/categories.h"
#include "storage/storage_test_support.h"

namespace velta::storage {
namespace {

using namespace testing;

// Each test starts with the same three mails, whose differences matter. m1 and m3 share a sender
// in different letter case, m2 has an empty Message-ID and the only attachment, and m3 has NULL
// for name, subject and snippet.
class Categories : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_or_die(dir.db());
        ASSERT_TRUE(db);
        add_account(*db, "a1");
        with(*db, [](Connection& c) {
            exec(c, R"(
                INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, from_name, subject, snippet, has_attachments)
                VALUES ('m1', 'a1', 'INBOX', 1, '<m1@x>', 'News@Shop.example', 'Shop', 'Soldes', 'promo du jour', 0),
                       ('m2', 'a1', 'INBOX', 2, '', 'bob@example.org', 'Bob Martin', 'Facture 12', 'votre facture', 1),
                       ('m3', 'a1', 'INBOX', 3, '<m3@x>', 'news@shop.example', NULL, NULL, NULL, 0);
            )");
        });
    }
    std::string effective(std::uint32_t uid) {
        auto m = db_get_effective_categories(*db, "a1", "INBOX", {uid});
        return m.ok() && m->count(uid) ? m->at(uid) : "<none>";
    }
    std::string cell(std::string_view sql) {
        std::string out;
        with(*db, [&](Connection& c) { out = text_of(c, sql); });
        return out;
    }
    TempDir dir;
    std::shared_ptr<Db> db;
};

// Sources are added from weakest to strongest without removing the earlier ones, so each step
// shows that the new source wins: the default "primary", then automatic, model, sender, rule and
// user choice.
TEST_F(Categories, EffectiveCategoryPrecedence) {
    EXPECT_EQ(effective(1), "primary");
    ASSERT_TRUE(db_set_gmail_categories(*db, "a1", "INBOX", {{1, "promotions"}}).ok());
    EXPECT_EQ(effective(1), "primary") << "Gmail's category never shows";
    // The result counts changed mails, not submitted ones: the same value written a second time
    // gives 0.
    EXPECT_EQ(*db_set_auto_category(*db, "a1", "INBOX", {{1, "notifications"}}), 1u);
    EXPECT_EQ(*db_set_auto_category(*db, "a1", "INBOX", {{1, "notifications"}}), 0u);
    EXPECT_EQ(effective(1), "notifications");
    ASSERT_TRUE(db_set_model_category(*db, {{"m1", "newsletters"}}).ok());
    EXPECT_EQ(effective(1), "newsletters");
    // The sender is trimmed and lower-cased, and it is matched against from_addr regardless of
    // case, so this one entry covers both m1 and m3.
    ASSERT_TRUE(db_set_sender_category(*db, "  NEWS@shop.example ", "promotions", false).ok());
    EXPECT_EQ(effective(1), "promotions");
    with(*db, [](Connection& c) { exec(c, "UPDATE emails_cache SET category_rule = 'primary' WHERE id = 'm1';"); });
    EXPECT_EQ(effective(1), "primary");
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 1, "notifications").ok());
    EXPECT_EQ(effective(1), "notifications");

    auto rows = *db_effective_categories(*db, "a1", "INBOX");
    ASSERT_EQ(rows.size(), 3u);
    auto m3 = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.uid == 3; });
    EXPECT_EQ(m3->sender, "news@shop.example");
    EXPECT_EQ(m3->subject, "");
    // m3 has no rule or user choice of its own; the sender entry made for m1's address decides
    // here.
    EXPECT_EQ(m3->category, "promotions");
}

// The example's id is built from the account and the Message-ID without its angle brackets: <m1@x>
// becomes category:a1:m1@x.
TEST_F(Categories, UserChoiceIsKeptAsAnExampleTiedToTheMessageId) {
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 1, "newsletters").ok());
    EXPECT_EQ(cell("SELECT data FROM model_examples WHERE id = 'category:a1:m1@x'"),
              R"({"account":"a1","category":"newsletters","kind":"category","messageId":"m1@x"})");
    // A row stored by an earlier version in another key order is the same decision.
    with(*db, [](Connection& c) {
        exec(c, R"(UPDATE model_examples SET has_vec = 1,
                   data = '{"kind":"category","account":"a1","messageId":"m1@x","category":"newsletters"}';)");
    });
    // The stored data is compared by content and not as text. A plain text comparison would see a
    // change in key order and lose has_vec.
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 1, "newsletters").ok());
    EXPECT_EQ(cell("SELECT has_vec FROM model_examples"), "1") << "the same decision keeps its vector";
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 1, std::nullopt).ok());
    EXPECT_EQ(cell("SELECT count(*) FROM model_examples"), "0");
    // Clearing a choice that is already gone succeeds.
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 1, std::nullopt).ok());
    // A mail with an empty Message-ID still gets its choice, without an example.
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 2, "promotions").ok());
    EXPECT_EQ(effective(2), "promotions");
    EXPECT_EQ(cell("SELECT count(*) FROM model_examples"), "0");
}

// Choosing a category for a sender clears the per-mail choices on that sender's mails, m1 and m3,
// together with their examples. Otherwise the stronger user choice would go on hiding the new
// sender category.
TEST_F(Categories, SenderChoiceReplacesPerMailChoicesAndKeepsOrigins) {
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 1, "primary").ok());
    ASSERT_TRUE(db_set_user_category(*db, "a1", "INBOX", 3, "primary").ok());
    ASSERT_TRUE(db_set_sender_category(*db, " News@Shop.Example ", "promotions", false).ok());
    EXPECT_EQ(cell("SELECT group_concat(coalesce(category_user, '-')) FROM emails_cache"), "-,-,-");
    EXPECT_EQ(cell("SELECT count(*) FROM model_examples"), "0");
    EXPECT_EQ(cell("SELECT sender || ' ' || category || ' ' || origin FROM category_senders"),
              "news@shop.example promotions local");
    ASSERT_TRUE(db_set_sender_category(*db, "news@shop.example", "newsletters", true).ok());
    EXPECT_EQ(cell("SELECT category || ' ' || origin FROM category_senders"), "newsletters local");

    ASSERT_TRUE(db_set_sender_category(*db, "g@x.example", "promotions", true).ok());
    // "archive" is handled as a removal, and this entry's origin is gmail, so it stays. A synced
    // category does overwrite it and turns the origin into sync.
    ASSERT_TRUE(db_set_sender_category_sync(*db, "G@X.EXAMPLE", "archive").ok());
    EXPECT_EQ(cell("SELECT origin FROM category_senders WHERE sender = 'g@x.example'"), "gmail")
        << "a synced removal never removes an entry taken from Gmail";
    ASSERT_TRUE(db_set_sender_category_sync(*db, "G@X.EXAMPLE", "notifications").ok());
    EXPECT_EQ(cell("SELECT category || ' ' || origin FROM category_senders WHERE sender = 'g@x.example'"),
              "notifications sync");
    ASSERT_TRUE(db_set_sender_category_sync(*db, "news@shop.example", std::nullopt).ok());
    EXPECT_EQ(*db_list_category_senders(*db), (std::vector<std::string>{"g@x.example"}));

    with(*db, [](Connection& c) {
        exec(c, "INSERT INTO category_senders VALUES ('old@x', 'primary', 1, NULL), ('gm@x', 'primary', 1, 'gmail');");
    });
    EXPECT_EQ(db_non_gmail_sender_categories(*db)->size(), 2u);
    ASSERT_TRUE(db_mark_sender_origin_sync(*db).ok());
    EXPECT_EQ(cell("SELECT origin FROM category_senders WHERE sender = 'old@x'"), "sync");
}

// Condition values are trimmed and compared without regard to case, and a domain may begin with @.
// r1 needs both conditions and fits m2 alone; r2 needs one and fits m1 and m3 by domain. That
// gives 3 matches.
TEST_F(Categories, RulePassWritesEveryMailAndCountsMatches) {
    using search::Condition;
    using search::Rule;
    std::vector<Rule> rules = {
        Rule{"r1", "all", {Condition{"subject", " FACTURE "}, Condition{"attachment", ""}}, "notifications"},
        Rule{"r2", "any", {Condition{"domain", "@SHOP.example"}, Condition{"from", "nobody"}}, "promotions"},
    };
    EXPECT_EQ(*db_apply_category_rules(*db, rules), 3u);
    EXPECT_EQ(cell("SELECT group_concat(coalesce(category_rule, '-')) FROM emails_cache"),
              "promotions,notifications,promotions");
    // A pass that changes nothing still counts every match.
    EXPECT_EQ(*db_apply_category_rules(*db, rules), 3u);
    std::swap(rules[0].category, rules[1].category);
    EXPECT_EQ(*db_apply_category_rules(*db, rules), 3u);
    EXPECT_EQ(cell("SELECT group_concat(coalesce(category_rule, '-')) FROM emails_cache"),
              "notifications,promotions,notifications");
    // An empty rule list still runs over the mails and clears category_rule, so no category of a
    // deleted rule lingers.
    EXPECT_EQ(*db_apply_category_rules(*db, {}), 0u);
    EXPECT_EQ(cell("SELECT count(*) FROM emails_cache WHERE category_rule IS NOT NULL"), "0");
    // Rules on the snippet alone, then on the sender alone.
    EXPECT_EQ(*db_apply_category_rules(*db, {Rule{"r3", "all", {Condition{"body", "PROMO"}}, "newsletters"}}), 1u);
    EXPECT_EQ(cell("SELECT group_concat(coalesce(category_rule, '-')) FROM emails_cache"), "newsletters,-,-");
    // "martin" occurs in m2's display name and not in its address, so "from" looks at both.
    EXPECT_EQ(*db_apply_category_rules(*db, {Rule{"r4", "any", {Condition{"from", "martin"}}, "primary"}}), 1u);
    EXPECT_EQ(cell("SELECT group_concat(coalesce(category_rule, '-')) FROM emails_cache"), "-,primary,-");
}

TEST_F(Categories, EffectiveCategoriesInChunksOf400) {
    with(*db, [](Connection& c) {
        for (int uid = 10; uid < 411; ++uid)
            ASSERT_TRUE(c.execute("INSERT INTO emails_cache (id, account_id, folder, uid) VALUES (?1, 'a1', 'Big', ?2)",
                                  {fmt::format("b{}", uid), uid}).ok());
    });
    // UIDs 10 to 410 are 401 values, and 9999 makes 402. With chunks of 400 the first ends at 409,
    // so 410 is found only if the second chunk is read and merged into the same map.
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 10; uid < 411; ++uid) uids.push_back(uid);
    uids.push_back(9999);  // not cached: absent
    auto map = *db_get_effective_categories(*db, "a1", "Big", uids);
    EXPECT_EQ(map.size(), 401u);
    EXPECT_EQ(map.at(410), "primary");
    // An empty request gives an empty map and not an error.
    EXPECT_TRUE(db_get_effective_categories(*db, "a1", "Big", {})->empty());
}

// The trigger aborts the deletion of model labels, which makes the reset fail partway. The
// email_sem row must still be there afterwards, so all the deletions have to share one
// transaction.
TEST_F(Categories, ResetsRunTogether) {
    with(*db, [](Connection& c) {
        exec(c, R"(
            INSERT INTO email_sem VALUES ('m1', x'00');
            INSERT INTO email_labels VALUES ('m1', 'work', 'model'), ('m1', 'mine', 'user'), ('m3', 'mine', 'off');
            UPDATE emails_cache SET category_model = 'promotions', category_user = 'primary';
            INSERT INTO model_examples VALUES ('category:a1:<m1@x>', 'category', NULL, 'a1', '<m1@x>', '{}', 0),
                                              ('label:mine:a1:<m1@x>', 'label', 'mine', 'a1', '<m1@x>', '{}', 0);
            CREATE TRIGGER refuse BEFORE DELETE ON email_labels WHEN old.source = 'model' BEGIN SELECT RAISE(ABORT, 'non'); END;
        )");
    });
    EXPECT_FALSE(db_reset_model_state(*db).ok());
    EXPECT_EQ(cell("SELECT count(*) FROM email_sem"), "1") << "nothing of a failed reset stays";
    with(*db, [](Connection& c) { exec(c, "DROP TRIGGER refuse;"); });
    ASSERT_TRUE(db_reset_model_state(*db).ok());
    // cell returns text, so + joins the three counts: "000" means that each one is zero.
    EXPECT_EQ(cell("SELECT count(*) FROM email_sem") + cell("SELECT count(*) FROM email_labels WHERE source = 'model'") +
                  cell("SELECT count(*) FROM emails_cache WHERE category_model IS NOT NULL"),
              "000");

    // The argument names the example whose decision is undone. m1 loses its user category, while
    // m3, which has no example, keeps its own. After the second call m1's "mine" label and both
    // examples are gone, and m3's "off" row remains.
    ASSERT_TRUE(db_reset_user_categories_from_examples(*db, "category:a1:<m1@x>").ok());
    EXPECT_EQ(cell("SELECT coalesce(category_user, '-') FROM emails_cache WHERE id = 'm1'"), "-");
    EXPECT_EQ(cell("SELECT category_user FROM emails_cache WHERE id = 'm3'"), "primary");
    ASSERT_TRUE(db_reset_user_categories_from_examples(*db, "label:mine:a1:<m1@x>").ok());
    EXPECT_EQ(cell("SELECT group_concat(cache_id || ':' || source) FROM email_labels"), "m3:off");
    EXPECT_EQ(cell("SELECT count(*) FROM model_examples"), "0");
}

}  // namespace
}  // namespace velta::storage

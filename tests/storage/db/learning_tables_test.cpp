/*
 * Tests how decisions about mails, labels and categories, become training examples and find their
 * way back to the mails. A decision changes the cached mail or its label row and also writes a row
 * in model_examples, keyed by kind, label, account and bare Message-ID. Backfill creates examples
 * from decisions already in the cache, and apply writes examples back onto cached mails, so a
 * decision outlives the cache row. Further tests cover the merge of old keys when a store is
 * opened, the checks on synced examples, pruning, and the vectors that training reads. Many tests
 * write rows with SQL first to reach states that the functions themselves do not produce.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "json/parse.h"
#include "json/writer.h"
#include "search/label_definitions.h"
#include "storage/db/categories.h"
#include "storage/db/mail_labels.h"
#include "storage/db/model_examples.h"
#include "storage/db/search_index.h"
#include "storage/db/settings.h"
#include "../mail_fixture.h"

namespace velta::storage::testing {
namespace {

// Bad JSON is reported as a failure but does not stop the test; the caller then gets a default
// value.
json::Value js(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

class LearningTest : public MailDbTest {
protected:
    MailRow cached(std::uint32_t uid, std::optional<std::string> message_id, std::int64_t received = 0) {
        MailRow m;
        m.uid = uid;
        m.message_id = std::move(message_id);
        // Without a time, the uid serves as the received time, so a higher uid is also the newer
        // mail. A received time of 0 cannot be asked for.
        m.received_at = received ? received : uid;
        insert_mail(db(), m);
        return m;
    }
    // Returns the stored JSON, a space and has_vec in one string, so that one comparison covers
    // both. The id is put into the SQL as it is and must not contain a single quote.
    std::string data_of(std::string_view id) {
        return text(fmt::format("SELECT data || ' ' || has_vec FROM model_examples WHERE id = '{}'", id));
    }
};

TEST_F(LearningTest, LabelDecisionsAndTheirExamples) {
    cached(1, "<m1@x>");
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", true).ok());
    // The key uses the bare m1@x although the cache holds <m1@x>. The trailing 0 is has_vec.
    EXPECT_EQ(data_of("label:work:a1:m1@x"),
              R"({"account":"a1","kind":"label","label":"work","messageId":"m1@x","on":true} 0)");
    // The same decision again keeps a vector the example carries.
    run("UPDATE model_examples SET has_vec = 1, data = json_set(data, '$.vec', 'AAAA')");
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", true).ok());
    // The flag set by hand above survives, since the same decision leaves the example's vector in
    // place.
    EXPECT_EQ(count("SELECT has_vec FROM model_examples"), 1);
    // A changed decision loses it.
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", false).ok());
    // The whole text is compared, so this also shows that the vec field is gone from the JSON and
    // not just the flag cleared.
    EXPECT_EQ(data_of("label:work:a1:m1@x"),
              R"({"account":"a1","kind":"label","label":"work","messageId":"m1@x","on":false} 0)");
    // Turning a label off keeps a row with source off instead of deleting it. That row records the
    // user's refusal, which the model must respect, while the label no longer shows on the mail.
    EXPECT_EQ(text("SELECT source FROM email_labels"), "off");
    EXPECT_TRUE(db_get_email_labels(db(), "a1", "INBOX", {1})->empty());
    // The model never overrides the user.
    ASSERT_TRUE(db_set_model_labels(db(), "work", {"a1:INBOX:1"}).ok());
    EXPECT_EQ(text("SELECT source FROM email_labels"), "off");

    // Not cached, or no Message-ID: the label row alone.
    cached(2, "");
    // The empty Message-ID of uid 2 gives no key for an example, and uid 99 has no cached mail to
    // take one from.
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 2, "work", true).ok());
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 99, "work", true).ok());
    // The three rows are the off row of uid 1 and the new rows of uids 2 and 99. Only uid 1 has an
    // example.
    EXPECT_EQ(count("SELECT COUNT(*) FROM email_labels"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples"), 1);
}

// The cache may hold a mail's Message-ID with or without its angle brackets
// (a store of an older version, a POP3 import); one decision on the mail is
// one example, keyed by the bare id, and the last decision is what comes back.
TEST_F(LearningTest, OneDecisionIsOneExampleWhicheverFormTheCacheHolds) {
    // Rewrites the Message-ID of every cached row, which is fine here because the test holds a
    // single mail.
    auto cache_form = [&](std::string_view id) { run(fmt::format("UPDATE emails_cache SET message_id = '{}'", id)); };
    // Backfill runs first, so decisions found only in the cache become examples before apply
    // writes examples onto the mails.
    auto smart_run = [&] {
        ASSERT_TRUE(db_backfill_model_examples(db()).ok());
        ASSERT_TRUE(db_apply_model_examples(db()).ok());
    };
    cached(1, "m1@x");
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", true).ok());
    ASSERT_TRUE(db_set_user_category(db(), "a1", "INBOX", 1, std::string("promotions")).ok());
    // The first decisions were stored while the cache held the bare form. From here on the same
    // mail carries brackets, so a key taken directly from the cache would create a second pair of
    // examples.
    cache_form("<m1@x>");
    smart_run();
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", false).ok());
    ASSERT_TRUE(db_set_user_category(db(), "a1", "INBOX", 1, std::string("newsletters")).ok());
    smart_run();
    // The inner query sorts before group_concat joins, which makes the joined text predictable.
    // Two ids mean one example for each kind.
    EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM model_examples ORDER BY id)"),
              "category:a1:m1@x label:work:a1:m1@x");
    EXPECT_EQ(data_of("label:work:a1:m1@x"),
              R"({"account":"a1","kind":"label","label":"work","messageId":"m1@x","on":false} 0)");

    // The mail leaves the cache and comes back in either form.
    for (std::string_view form : {"m1@x", "<m1@x>"}) {
        SCOPED_TRACE(form);
        // The examples are not deleted, so they are the only source from which the next run can
        // restore the label and the category.
        run("DELETE FROM emails_cache; DELETE FROM email_labels;");
        cached(1, std::string(form));
        smart_run();
        // A refusal comes back as well: the restored label row has source off, not just a missing
        // label.
        EXPECT_EQ(text("SELECT source FROM email_labels WHERE cache_id = 'a1:INBOX:1'"), "off");
        EXPECT_EQ(text("SELECT category_user FROM emails_cache"), "newsletters");
    }
    // Taking the category away takes its example, whatever form is cached.
    ASSERT_TRUE(db_set_user_category(db(), "a1", "INBOX", 1, std::nullopt).ok());
    // The loop ended with the bracketed form in the cache, while the example is stored under the
    // bare id, so the removal has to convert the id too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples WHERE kind = 'category'"), 0);
}

// A store written before the examples were keyed by the bare id holds a
// decision under both forms: the upgrade keeps one, the last written.
TEST_F(LearningTest, DuplicateExamplesAreMergedOnUpgradeTheLatestWinning) {
    // Without example_key_form the store counts as not yet upgraded, so the next opening merges
    // the keys. The rows are inserted in order of writing: for the label the bracketed row comes
    // last, for the category the bare one. The winner can therefore not be chosen by its form.
    run(R"(
        DROP TABLE IF EXISTS example_key_form;
        INSERT INTO model_examples (id, kind, label_id, account_id, message_id, data) VALUES
          ('label:work:a1:m1@x', 'label', 'work', 'a1', 'm1@x',
           '{"account":"a1","kind":"label","label":"work","messageId":"m1@x","on":true}'),
          ('label:work:a1:<m1@x>', 'label', 'work', 'a1', '<m1@x>',
           '{"account":"a1","kind":"label","label":"work","messageId":"<m1@x>","on":false}'),
          ('category:a1:<m1@x>', 'category', NULL, 'a1', '<m1@x>',
           '{"account":"a1","category":"promotions","kind":"category","messageId":"<m1@x>"}'),
          ('category:a1:m1@x', 'category', NULL, 'a1', 'm1@x',
           '{"account":"a1","category":"newsletters","kind":"category","messageId":"m1@x"}'),
          ('label:work:a2:<m2@x>', 'label', 'work', 'a2', '<m2@x>',
           '{"account":"a2","kind":"label","label":"work","messageId":"<m2@x>","on":true,"vec":"AAAA"}');
        UPDATE model_examples SET has_vec = 1 WHERE id = 'label:work:a2:<m2@x>';
    )");
    // The store is released before the same path is opened again, because the merge happens on
    // opening.
    db_.reset();
    db_ = open_or_die(dir_.db());
    ASSERT_TRUE(db_);
    // The lone a2 example has nothing to merge with, but its id and message_id still lose their
    // brackets, and it keeps has_vec.
    EXPECT_EQ(text("SELECT group_concat(id || ' ' || message_id || ' ' || has_vec, ', ') FROM (SELECT * FROM "
                   "model_examples ORDER BY id)"),
              "category:a1:m1@x m1@x 0, label:work:a1:m1@x m1@x 0, label:work:a2:m2@x m2@x 1");
    // The value on:false comes from the bracketed row, which was written last, and messageId
    // inside the JSON is rewritten to match the key.
    EXPECT_EQ(text("SELECT data FROM model_examples WHERE id = 'label:work:a1:m1@x'"),
              R"({"account":"a1","kind":"label","label":"work","messageId":"m1@x","on":false})");
    EXPECT_EQ(text("SELECT json_extract(data, '$.category') FROM model_examples WHERE kind = 'category'"),
              "newsletters");
    // Rewriting messageId inside the JSON must leave the vector beside it as it was.
    EXPECT_EQ(text("SELECT json_extract(data, '$.messageId') || ' ' || json_extract(data, '$.vec') FROM "
                   "model_examples WHERE account_id = 'a2'"),
              "m2@x AAAA");
}

// The upgrade keeps each kept example where it was in the order of writes,
// so the prune keeps the newest; an example already stored under the key
// that the upgrade cannot read gives way to the merged decision, written
// earlier or later, the store opening either way.
TEST_F(LearningTest, TheUpgradeKeepsRecencyAndSettlesAnExistingKey) {
    // The row order is the order of writes. For far it is <z>, <a>, a, b, where the two forms of a
    // must become one row. For a1, the unreadable row under the bare key is written before its
    // bracketed partner for old@x and after it for new@x, so both orders are covered.
    run(R"(
        DROP TABLE IF EXISTS example_key_form;
        INSERT INTO model_examples (id, kind, label_id, account_id, message_id, data) VALUES
          ('category:far:<z@x>', 'category', NULL, 'far', '<z@x>',
           '{"account":"far","category":"promotions","kind":"category","messageId":"<z@x>"}'),
          ('category:far:<a@x>', 'category', NULL, 'far', '<a@x>',
           '{"account":"far","category":"promotions","kind":"category","messageId":"<a@x>"}'),
          ('category:far:a@x', 'category', NULL, 'far', 'a@x',
           '{"account":"far","category":"newsletters","kind":"category","messageId":"a@x"}'),
          ('category:far:b@x', 'category', NULL, 'far', 'b@x',
           '{"account":"far","category":"newsletters","kind":"category","messageId":"b@x"}'),
          ('category:a1:old@x', 'category', NULL, 'a1', 'old@x', CAST(x'ff' AS TEXT)),
          ('category:a1:<old@x>', 'category', NULL, 'a1', '<old@x>',
           '{"account":"a1","category":"notifications","kind":"category","messageId":"<old@x>"}'),
          ('category:a1:<new@x>', 'category', NULL, 'a1', '<new@x>',
           '{"account":"a1","category":"promotions","kind":"category","messageId":"<new@x>"}'),
          ('category:a1:new@x', 'category', NULL, 'a1', 'new@x', CAST(x'ff' AS TEXT));
    )");
    db_.reset();
    db_ = open_or_die(dir_.db());
    ASSERT_TRUE(db_);
    // z stays first although its key was rewritten, and a takes the place of its later row. If the
    // upgrade inserted renamed rows anew, z would move to the end and pass for the newest.
    EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM model_examples WHERE account_id = 'far' "
                   "ORDER BY rowid)"),
              "category:far:z@x category:far:a@x category:far:b@x");
    // With a limit of 2, one of the three far examples goes, and it is z, the oldest. Accounts in
    // the last argument are not pruned.
    EXPECT_EQ(*db_prune_model_examples(db(), 2, {"a1"}), 1u);
    EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM model_examples WHERE account_id = 'far' "
                   "ORDER BY id)"),
              "category:far:a@x category:far:b@x");
    // One example per key, the latest readable decision.
    EXPECT_EQ(text("SELECT group_concat(id || ' ' || message_id || ' ' || COALESCE(json_extract(CASE WHEN "
                   "json_valid(data) THEN data END, '$.category'), '?'), ', ') FROM (SELECT * FROM model_examples "
                   "WHERE account_id = 'a1' ORDER BY id)"),
              "category:a1:new@x new@x promotions, category:a1:old@x old@x notifications");
}

// An example pulled from a device of an older version, with the brackets,
// is stored under the key, where the device's own decision on the mail is.
TEST_F(LearningTest, ASyncedExampleIsStoredUnderTheKey) {
    cached(1, "<m1@x>");
    // The device's own decision is stored first, under the bare key, so the bracketed example
    // saved next has to land on the same row.
    ASSERT_TRUE(db_set_user_category(db(), "a1", "INBOX", 1, std::string("promotions")).ok());
    ASSERT_TRUE(db_save_model_example(
                    db(), "category:a1:<m1@x>",
                    js(R"({"account":"a1","category":"newsletters","kind":"category","messageId":"<m1@x>"})"))
                    .ok());
    ASSERT_TRUE(db_save_model_example(
                    db(), "label:work:a1:<m1@x>",
                    js(R"({"account":"a1","kind":"label","label":"work","messageId":"<m1@x>","on":true})"))
                    .ok());
    // Two rows for three decisions: the synced category replaced the local one. The id, the
    // message_id column and the messageId in the JSON all hold the bare form.
    EXPECT_EQ(text("SELECT group_concat(id || ' ' || message_id || ' ' || json_extract(data, '$.messageId'), ', ') "
                   "FROM (SELECT * FROM model_examples ORDER BY id)"),
              "category:a1:m1@x m1@x m1@x, label:work:a1:m1@x m1@x m1@x");
    // The incoming example wins over the promotions choice made on this device.
    EXPECT_EQ(text("SELECT json_extract(data, '$.category') FROM model_examples WHERE kind = 'category'"),
              "newsletters");
}

TEST_F(LearningTest, VisibleLabelsAndModelChoices) {
    cached(1, "<m1@x>");
    cached(2, "<m2@x>");
    // For one label, the call gives the complete set of mails the model has chosen; mails missing
    // from a later set lose their model row.
    ASSERT_TRUE(db_set_model_labels(db(), "a", {"a1:INBOX:1", "a1:INBOX:2"}).ok());
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "B", true).ok());
    // The user confirms a label that the model had set. From then on, a new model run can no
    // longer remove it.
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "a", true).ok());  // model row becomes user
    auto labels = *db_get_email_labels(db(), "a1", "INBOX", {1, 2, 3});
    // Uid 3 has no labels and therefore no entry, not an empty one. B comes before a because
    // capitals sort first in byte order.
    EXPECT_EQ(labels, (std::map<std::uint32_t, std::vector<std::string>>{{1, {"B", "a"}}, {2, {"a"}}}));
    // An empty set withdraws the model's label from uid 2, but uid 1 keeps a, since that row now
    // belongs to the user.
    ASSERT_TRUE(db_set_model_labels(db(), "a", {}).ok());
    labels = *db_get_email_labels(db(), "a1", "INBOX", {1, 2});
    EXPECT_EQ(labels, (std::map<std::uint32_t, std::vector<std::string>>{{1, {"B", "a"}}}));
}

TEST_F(LearningTest, PruningFollowsReadablePreferencesOnly) {
    cached(1, "<m1@x>");
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "keep", true).ok());
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "drop", true).ok());
    // Adds label rows and examples together. Two labels on one mail give 2 + 2 = 4, and one
    // surviving label gives 2.
    auto labels_left = [&] { return count("SELECT COUNT(*) FROM email_labels") + count("SELECT COUNT(*) FROM model_examples"); };
    // The result tells whether the preferences could be used as a list of defined labels. False
    // means that nothing was erased.
    EXPECT_FALSE(*search::prune_undefined_labels(db()));  // no preferences yet
    // Cut-off JSON, and below it an array where an object is expected, must not be taken for an
    // empty list of labels, or the user's decisions would be erased.
    ASSERT_TRUE(db_set_setting(db(), "prefs", "{\"labels\": [trunc").ok());
    EXPECT_FALSE(*search::prune_undefined_labels(db()));
    ASSERT_TRUE(db_set_setting(db(), "prefs", "[]").ok());
    EXPECT_FALSE(*search::prune_undefined_labels(db()));
    EXPECT_EQ(labels_left(), 4);
    // A single bad entry, with a number as id or no id at all, is skipped and does not make the
    // list unusable.
    ASSERT_TRUE(db_set_setting(db(), "prefs", R"({"labels":[{"id":"keep"},{"id":7},{"name":"x"}]})").ok());
    EXPECT_TRUE(*search::prune_undefined_labels(db()));
    EXPECT_EQ(text("SELECT group_concat(label_id) FROM email_labels"), "keep");
    // The examples of a removed label go with its rows. Otherwise a later apply could bring the
    // label back to the mails.
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples WHERE label_id = 'drop'"), 0);
    // Preferences not yet holding any labels (a device before its first
    // sync) erase nothing.
    for (const char* prefs : {R"({"theme":"dark"})", R"({"labels":null})"}) {
        // A missing labels member and a null one are treated alike: both mean that the labels are
        // unknown, so the pair for keep stays.
        ASSERT_TRUE(db_set_setting(db(), "prefs", prefs).ok());
        EXPECT_FALSE(*search::prune_undefined_labels(db())) << prefs;
        EXPECT_EQ(labels_left(), 2) << prefs;
    }
    // An actual empty list, unlike null, says that no label is defined, so the last rows are
    // erased too.
    ASSERT_TRUE(db_set_setting(db(), "prefs", R"({"labels":[]})").ok());
    EXPECT_TRUE(*search::prune_undefined_labels(db()));
    EXPECT_EQ(labels_left(), 0);

    // One character over the longest id that is accepted for training, which is 64.
    std::string long_id(65, 'x');
    auto ids = search::label_ids_from_prefs(js(R"({"labels":[{"id":")" + long_id + R"("},{"id":"ok"}]})"));
    EXPECT_EQ(*ids, std::vector<std::string>{"ok"});
}

TEST_F(LearningTest, LabelsPastTheCapOrWithLongIdsKeepTheirRows) {
    cached(1, "<m1@x>");
    const std::string long_id(65, 'x');
    std::string labels = R"({"id":")" + long_id + R"("})";
    // Builds 102 entries: the long id, then l0 to l99, then late. The long id is unusable for
    // training, so late is the 101st usable one and falls past the cap of one hundred.
    for (int i = 0; i < 100; ++i) labels += R"(,{"id":"l)" + std::to_string(i) + R"("})";
    labels += R"(,{"id":"late"})";
    // Of the three labels set on the mail, only gone is missing from the preferences.
    for (const std::string& id : {long_id, std::string("late"), std::string("gone")})
        ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, id, true).ok());
    ASSERT_TRUE(db_set_setting(db(), "prefs", R"({"labels":[)" + labels + "]}").ok());
    EXPECT_TRUE(*search::prune_undefined_labels(db()));
    // Only gone is erased. Pruning looks at whether a label is defined, not at whether it can be
    // trained on, so the limits of training do not cost the user any decisions.
    EXPECT_EQ(text("SELECT group_concat(label_id, ',') FROM (SELECT label_id FROM email_labels ORDER BY label_id)"),
              "late," + long_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples"), 2);
    // Trained on: the first hundred with ids that fit, neither of the two.
    auto trained = *search::label_ids_from_prefs(js(R"({"labels":[)" + labels + "]}"));
    // Exactly one hundred shows that the long id is skipped without using up a place.
    EXPECT_EQ(trained.size(), 100u);
    EXPECT_EQ(std::count(trained.begin(), trained.end(), "late"), 0);
}

TEST(ModelExampleSync, RefusesInconsistentExamples) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    const std::string label64(64, 'l'), label65(65, 'l');
    // The id of an example must agree with its data, so an example of account a under category:b
    // is refused. The value of on must be a real boolean, neither the text true nor missing, and a
    // category must be a known name in the exact case. Other kinds and an empty account are
    // refused as well. A vec that is not a string does not refuse the example; it only leaves
    // has_vec at 0.
    struct Case {
        std::string id, data;
        bool accepted;
        std::int64_t has_vec = 0;
    } cases[] = {
        {"label:" + label64 + ":a:<m>", R"({"kind":"label","label":")" + label64 + R"(","account":"a","messageId":"<m>","on":true})", true},
        {"label:" + label65 + ":a:<m>", R"({"kind":"label","label":")" + label65 + R"(","account":"a","messageId":"<m>","on":true})", false},
        {"label:l:a:<m>", R"({"kind":"label","label":"l","account":"a","messageId":"<m>","on":"true"})", false},
        {"label:l:a:<m>", R"({"kind":"label","label":"l","account":"a","messageId":"<m>"})", false},
        {"category:a:<m>", R"({"kind":"category","account":"a","messageId":"<m>","category":"Primary"})", false},
        {"category:a:<m>", R"({"kind":"category","account":"a","messageId":"<m>","category":"archive"})", false},
        {"category:b:<m>", R"({"kind":"category","account":"a","messageId":"<m>","category":"primary"})", false},
        {"category:a:<m>", R"({"kind":"category","account":"a","messageId":"<m>","category":"primary","vec":"AA=="})", true, 1},
        {"category:x:a:<n>", R"({"kind":"category","label":"x","account":"a","messageId":"<n>","category":"promotions","vec":[1]})", true, 0},
        {"other:a:<m>", R"({"kind":"other","account":"a","messageId":"<m>"})", false},
        {"category::<m>", R"({"kind":"category","account":"","messageId":"<m>","category":"primary"})", false},
    };
    for (const auto& c : cases) {
        auto r = db_save_model_example(*db, c.id, js(c.data));
        EXPECT_EQ(r.ok(), c.accepted) << c.id << " " << c.data;
        if (!r.ok()) {
            // Every refusal gives the same text, so a caller cannot tell from it which rule was
            // broken.
            EXPECT_EQ(r.error().text(), "invalid: example");
            continue;
        }
        // Stored under the key: the Message-ID without its brackets.
        std::string keyed = c.id;
        // Removes every angle bracket in the id, which is enough here because they occur only
        // around the Message-ID.
        std::erase_if(keyed, [](char ch) { return ch == '<' || ch == '>'; });
        with(*db, [&](Connection& conn) {
            EXPECT_EQ(int_of(conn, fmt::format("SELECT has_vec FROM model_examples WHERE id = '{}'", keyed)), c.has_vec);
        });
    }
    // The three accepted cases are the 64-character label, category:a and category:x:a, each under
    // its own key.
    EXPECT_EQ(db_model_example_ids(*db)->size(), 3u);
    EXPECT_EQ(**db_model_example_account(*db, "category:a:m"), "a");
    EXPECT_FALSE(*db_model_example_account(*db, "nope"));
}

TEST_F(LearningTest, PruningKeepsTheNewestExamplesOfOtherAccounts) {
    // Rows are numbered from 1 to 5001 in order of insertion, so 1 is the oldest. The broken row
    // is added last and is the newest one of the far account.
    with(db(), [&](Connection& c) {
        exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
                "INSERT INTO model_examples (id, kind, account_id, message_id, data) "
                "SELECT 'category:far:' || i, 'category', 'far', i, '{}' FROM n");
        exec(c, "INSERT INTO model_examples (id, kind, account_id, message_id, data) VALUES "
                "('category:a1:x', 'category', 'a1', 'x', '{}'), ('broken', 'category', 'far', 'y', 'not json')");
    });
    // The far account holds 5002 rows, the unreadable one included, so a limit of 5000 removes the
    // two oldest. The a1 row is neither counted nor removed.
    EXPECT_EQ(*db_prune_model_examples(db(), 5000, {"a1"}), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples WHERE id IN ('category:far:1', 'category:far:2')"), 0);
    // 5001 + 2 inserted rows less the 2 removed leave 5001.
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples"), 5001);
    // The limit applies before unreadable rows are dropped. The newest two are broken and
    // category:far:5001, so one remains, and no older row fills the gap.
    auto outside = *db_model_examples_outside(db(), 2, {"a1"});
    ASSERT_EQ(outside.size(), 1u);  // the newest row is unreadable and left out
    EXPECT_EQ(outside[0].first, "category:far:5001");
    EXPECT_EQ(db_examples_of_accounts(db(), {"a1"})->size(), 1u);
}

TEST_F(LearningTest, BackfillApplyAndVectorsRoundTrip) {
    cached(1, "<m1@x>");
    cached(2, "<m2@x>");
    // Uid 3 gets a category below but has no Message-ID, so no example can be keyed for it.
    cached(3, std::nullopt);
    run("UPDATE emails_cache SET category_user = 'newsletters' WHERE uid IN (1, 3)");
    // The user row and the off row are both decisions of the user; the model row is not, and must
    // not become an example.
    run("INSERT INTO email_labels VALUES ('a1:INBOX:1', 'work', 'user'), ('a1:INBOX:2', 'work', 'off'), "
        "('a1:INBOX:2', 'auto', 'model')");
    // The three are the category and the work label of m1, and the refused work label of m2.
    EXPECT_EQ(*db_backfill_model_examples(db()), 3u);
    // Stored with their keys in ascending order.
    EXPECT_EQ(text("SELECT data FROM model_examples WHERE id = 'category:a1:m1@x'"),
              R"({"account":"a1","category":"newsletters","kind":"category","messageId":"m1@x"})");
    EXPECT_EQ(text("SELECT data FROM model_examples WHERE id = 'label:work:a1:m1@x'"),
              R"({"account":"a1","kind":"label","label":"work","messageId":"m1@x","on":true})");
    // A second backfill adds nothing, and apply finds the cache already in agreement, so both can
    // be run repeatedly.
    EXPECT_EQ(*db_backfill_model_examples(db()), 0u);
    EXPECT_EQ(*db_apply_model_examples(db()), 0u);

    // The mail is cached again in another folder, and the label turned on elsewhere.
    MailRow copy;
    // The same mail now has a second row in Archive, without a category or labels. Examples go by
    // account and Message-ID, so they reach this copy too.
    copy.folder = "Archive";
    copy.uid = 1;
    copy.message_id = "<m1@x>";
    insert_mail(db(), copy);
    // json('true') stores a JSON boolean. Plain 'true' would store a string, which is not a valid
    // value for on.
    run("UPDATE model_examples SET data = json_set(data, '$.on', json('true')) WHERE id = 'label:work:a1:m2@x'");
    EXPECT_EQ(*db_apply_model_examples(db()), 3u);  // category and label on the copy, label flip on uid 2
    EXPECT_EQ(text("SELECT category_user FROM emails_cache WHERE id = 'a1:Archive:1'"), "newsletters");
    EXPECT_EQ(text("SELECT source FROM email_labels WHERE cache_id = 'a1:INBOX:2' AND label_id = 'work'"), "user");
    // The changes just made are not counted again.
    EXPECT_EQ(*db_apply_model_examples(db()), 0u);

    std::vector<std::uint8_t> vec(10, 0);  // two floats and a remainder
    // Read as little-endian, 0x3F800000 is the float 1.0. The first value is thus not zero, the
    // second is 0.0, and the last two bytes do not make a whole float.
    vec[3] = 0x3F;
    vec[2] = 0x80;
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", vec}}).ok());
    // Makes the data of one example unreadable before vectors are attached, to show that such a
    // row does not stop the run.
    run("UPDATE model_examples SET data = 'garbage' WHERE id = 'category:a1:m1@x'");
    // Both examples of m1 get the vector of its INBOX row. The example of m2 gets none, because no
    // vector was saved for that mail.
    EXPECT_EQ(*db_attach_model_example_vectors(db(), "m-v1"), 2u);
    // The unreadable text was replaced by a new object that holds only what attaching adds, so the
    // category it once recorded is not there.
    EXPECT_EQ(data_of("category:a1:m1@x"), R"({"heuristic":"primary","model":"m-v1","vec":"fwA="} 1)");
    // Examples that already carry a vector of this model are passed over.
    EXPECT_EQ(*db_attach_model_example_vectors(db(), "m-v1"), 0u);

    // Detached means that the example has a vector but its mail is no longer cached. The mail is
    // still here, so the list is empty.
    EXPECT_TRUE(db_list_detached_model_examples(db(), "label", std::string("work"), "m-v1")->empty());
    // Deletes both the INBOX row and the Archive copy. One remaining copy would keep the examples
    // attached.
    run("DELETE FROM emails_cache WHERE message_id = '<m1@x>'");
    auto detached = *db_list_detached_model_examples(db(), "label", std::string("work"), "m-v1");
    // Only m1 qualifies: m2 is still cached, and its example has no vector.
    ASSERT_EQ(detached.size(), 1u);
    EXPECT_EQ(json::to_text(*detached[0].as_object().find("on")), "true");
    EXPECT_EQ(db_list_detached_model_examples(db(), "category", std::nullopt, "m-v1")->size(), 1u);
    // Vectors are tied to the model that made them, so asking for another model's name returns
    // none.
    EXPECT_TRUE(db_list_detached_model_examples(db(), "category", std::nullopt, "other")->empty());
}

TEST_F(LearningTest, TrainingReadsJoinTheCache) {
    cached(1, "<m1@x>", 10);
    cached(2, "<m2@x>", 20);
    // The cached address has capitals while the sender rule below is in lower case, so the join
    // has to ignore case.
    run("UPDATE emails_cache SET from_addr = 'News@Shop.example' WHERE uid = 2");
    run("INSERT INTO category_senders (sender, category, updated_at) VALUES ('news@shop.example', 'promotions', 1)");
    // The third vector belongs to no cached mail, so neither read below returns it.
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", {1}}, {"a1:INBOX:2", {2}}, {"gone:X:1", {3}}}).ok());
    run("INSERT INTO email_labels VALUES ('a1:INBOX:1', 'l', 'user'), ('a1:INBOX:2', 'l', 'model')");
    auto rows = *db_label_vectors(db(), "l");
    ASSERT_EQ(rows.size(), 2u);
    // The newer mail comes first: uid 2 was received at 20, uid 1 at 10.
    EXPECT_EQ(rows[0].cache_id, "a1:INBOX:2");
    EXPECT_FALSE(rows[0].user_choice);  // a model row counts as undecided
    EXPECT_EQ(rows[1].user_choice, true);
    auto training = *db_training_rows(db());
    ASSERT_EQ(training.size(), 2u);
    // The category of the sender rule reaches uid 2 in spite of the capitals in its address.
    EXPECT_EQ(training[0].category_sender, "promotions");
    EXPECT_EQ(training[1].vec, Bytes{1});
}

}  // namespace
}  // namespace velta::storage::testing

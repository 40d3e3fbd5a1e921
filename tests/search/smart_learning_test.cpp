// Training the category model and the personal labels against a real
// store: which rows teach what, when the model is trusted, the Gmail check,
// and label spreading with the user's choices kept.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "search/category_training.h"
#include "search/label_learning.h"
#include "storage/vector_quantizer.h"
#include "smart_store.h"
#include "storage/db/mail_labels.h"
#include "storage/db/settings.h"

namespace velta::search {
namespace {

using testing::SmartStore;
using testing::vector_at;

// A null pointer in a case table stands for a NULL column. It has to be caught here, because
// std::string cannot be built from one.
std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// A cache id whose hash puts it in (or out of) Gmail's held-out fifth.
std::string id_with_holdout(bool held_out, int from = 0) {
    // The loop has no upper bound and returns at the first id on the wanted side. About one id in
    // five is held out, so a few tries are enough.
    for (int i = from;; ++i) {
        std::string id = "acc:INBOX:" + std::to_string(i);
        if ((fnv1a_64(id) % 5 == 0) == held_out) return id;
    }
}

TEST(CategoryTrainingSet, EachRowTeachesByItsStrongestSource) {
    struct Case {
        const char* name;
        const char* user;
        const char* rule;
        const char* sender;
        const char* gmail;
        const char* autoc;
        // Index of the category: 0 primary, 1 newsletters, 2 promotions, 3 notifications. The
        // Gmail tab "social" has no index of its own: it becomes 2 when the header says promotions
        // and 3 when the header says primary.
        int label;  // -1: no example
        float weight;
        bool decision;
        // Not the same as `decision`: the unknown user choice "spam" still marks the entry as
        // decided, although the example then comes from the header and is no decision.
        bool decided;
    } cases[] = {
        {"user over rule", "promotions", "primary", nullptr, nullptr, nullptr, 2, 1.0f, true, true},
        {"rule alone", nullptr, "newsletters", nullptr, nullptr, nullptr, 1, 0.5f, true, true},
        {"sender over rule", nullptr, "promotions", "newsletters", nullptr, nullptr, 1, 1.0f, true, true},
        {"unknown choice falls to the header", "spam", nullptr, nullptr, nullptr, "notifications", 3, 0.1f, false, true},
        {"gmail social, header promotions", nullptr, nullptr, nullptr, "social", "promotions", 2, 0.3f, false, false},
        {"gmail social, header primary", nullptr, nullptr, nullptr, "social", "primary", 3, 0.3f, false, false},
        {"gmail primary", nullptr, nullptr, nullptr, "primary", "newsletters", 0, 0.3f, false, false},
        {"unknown gmail tab falls to the header", nullptr, nullptr, nullptr, "spam", "newsletters", 1, 0.1f, false, false},
        {"header primary", nullptr, nullptr, nullptr, nullptr, "primary", 0, 0.1f, false, false},
        {"nothing", nullptr, nullptr, nullptr, nullptr, nullptr, -1, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is kept out of the held-out fifth, otherwise the Gmail cases would give no
        // example. After the id and vector the row takes header, user, rule, sender, Gmail,
        // whereas Case lists the header last.
        storage::TrainingRow row{id_with_holdout(false), testing::le_bytes(vector_at(3)), opt(c.autoc), opt(c.user),
                                 opt(c.rule), opt(c.sender), opt(c.gmail)};
        auto set = category_training_set({row}, {});
        // The row gives an entry even in the "nothing" case, which gives no example.
        ASSERT_EQ(set.entries.size(), 1u);
        EXPECT_EQ(set.entries[0].decided, c.decided);
        EXPECT_TRUE(set.gmail_holdout.empty());
        if (c.label < 0) {
            EXPECT_TRUE(set.examples.empty());
            continue;
        }
        ASSERT_EQ(set.examples.size(), 1u);
        const auto& ex = set.examples[0];
        EXPECT_EQ(ex.label, c.label);
        EXPECT_FLOAT_EQ(ex.weight, c.weight);
        EXPECT_EQ(ex.decision, c.decision);
        // vector_at(3) has its 1.0 at index 3, so this shows that the row's bytes were read back
        // as floats in their order.
        EXPECT_EQ(ex.features[3], 1.0f);
    }
}

// Puts 1600 header rows, 3200 Gmail rows and four detached decisions through one call, to check
// the caps of 1500 and 3000 and the split of the Gmail rows.
TEST(CategoryTrainingSet, CapsHoldoutAndDetachedDecisions) {
    std::vector<storage::TrainingRow> rows;
    for (int i = 0; i < 1600; ++i)
        rows.push_back({"acc:INBOX:h" + std::to_string(i), {}, "newsletters", {}, {}, {}, {}});
    int held = 0;
    for (int i = 0; i < 3200; ++i) {
        storage::TrainingRow r{"acc:INBOX:g" + std::to_string(i), {}, {}, {}, {}, {}, "forums"};
        // The same hash test as in id_with_holdout, counted here so that the expected split
        // follows from the ids. It has to come before the row is moved into the list.
        if (fnv1a_64(r.cache_id) % 5 == 0) ++held;
        rows.push_back(std::move(r));
    }
    const auto vec = quantize_vector_i8(vector_at(9));
    // Only the first of the four can teach: the second names an unknown category, the third has no
    // vector and the fourth has one that does not decode.
    const auto detached = std::vector<json::Value>{
        *json::parse(R"({"category":"promotions","heuristic":"newsletters","vec":")" + vec + R"("})"),
        *json::parse(R"({"category":"spam","vec":")" + vec + R"("})"),
        *json::parse(R"({"category":"primary"})"),
        *json::parse(R"({"category":"primary","vec":"not base64"})"),
    };
    auto set = category_training_set(std::move(rows), detached);
    // 1600 + 3200 rows. Detached decisions add no entries, only examples.
    EXPECT_EQ(set.entries.size(), 4800u);
    EXPECT_EQ(set.gmail_holdout.size(), static_cast<std::size_t>(held));
    // Held-out rows come off before the cap applies: with 640 held, 2560 would be left, under
    // 3000.
    EXPECT_EQ(set.gmail_examples, std::min<std::uint64_t>(3000, 3200 - held));
    // Of the 1600 header rows 1500 teach, and the final 1 is the usable detached decision, which
    // stands last in the list.
    ASSERT_EQ(set.examples.size(), 1500 + set.gmail_examples + 1);
    const auto& last = set.examples.back();
    EXPECT_EQ(last.label, 2);
    EXPECT_TRUE(last.decision);
    EXPECT_FLOAT_EQ(last.weight, 1.0f);
    // The 256 vector values take features 0 to 255, so 257 is 256 + 1, the slot of a header guess
    // of newsletters (index 1).
    EXPECT_EQ(last.features[257], 1.0f);
    // The vector went through 8-bit quantization, so its hot value need not come back as exactly
    // 1.0.
    EXPECT_GT(last.features[9], 0.9f);
}

// With no mail at all, training still succeeds and stores both the model and the stats. Accuracies
// that could not be measured are written as null, not as 0.
TEST(CategoryTraining, EmptyStoreWritesAZeroModelAndInactiveStats) {
    SmartStore s;
    auto stats = train_category_model(*s.db);
    ASSERT_TRUE(stats.ok()) << stats.error().text();
    EXPECT_EQ(*stats, SmartStats{});
    auto model = s.cell("SELECT value FROM vltr_settings WHERE key = 'category_model'");
    ASSERT_TRUE(model);
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(model->rfind(R"({"w":[[0,0,)", 0), 0u) << model->substr(0, 40);
    EXPECT_NE(model->find(R"("decisions":0,"pretrained":false})"), std::string::npos);
    EXPECT_EQ(s.cell("SELECT value FROM vltr_settings WHERE key = 'category_model_stats'"),
              R"({"decisions":0,"heuristicAccuracy":null,"modelAccuracy":null,"active":false,"predicted":0,)"
              R"("gmailExamples":0,"gmailHoldout":0,"gmailHeuristicAccuracy":null,"gmailModelAccuracy":null,)"
              R"("pretrained":false})");
}

// Mails of each category sit on their own axis; `decided` of them carry the
// user's choice, the rest are undecided.
void seed_categories(SmartStore& s, int decided_per_category, int undecided_per_category) {
    std::uint32_t uid = 1;
    // Uids run on across the categories, decided mails first in each block. With 3 decided and 2
    // undecided, category 0 takes uids 1 to 5 and category 1 takes 6 to 10; the tests below pick
    // mails by this numbering.
    for (std::size_t k = 0; k < 4; ++k)
        for (int j = 0; j < decided_per_category + undecided_per_category; ++j, ++uid) {
            // The second axis moves with j, so mails of one category are close but not identical.
            // Categories start 20 axes apart and share no axis while each has fewer than 20 mails.
            auto id = s.mail(uid, vector_at(k * 20, k * 20 + 1 + j, 0.2f));
            if (j < decided_per_category)
                s.sql("UPDATE emails_cache SET category_user = '" + std::string(smart_category_name(k)) +
                      "' WHERE id = '" + id + "'");
        }
}

// Trains two stores: one with 7 decisions, where nothing may be learned, and one with 13, where
// the model becomes active.
TEST(CategoryTraining, LearnedCategoriesNeedTenDecisions) {
    SmartStore s;
    // Nine decisions: nothing learned, an old learned category is cleared.
    seed_categories(s, 2, 2);
    // Two choices in each of four categories make eight, and clearing uid 1 leaves the seven
    // asserted below.
    s.sql("UPDATE emails_cache SET category_user = NULL WHERE uid = 1");
    // Uid 3 is an undecided mail of category 0, so it is the training run that has to clear this
    // value.
    s.sql("UPDATE emails_cache SET category_model = 'promotions' WHERE uid = 3");
    auto stats = train_category_model(*s.db);
    ASSERT_TRUE(stats.ok()) << stats.error().text();
    EXPECT_EQ(stats->decisions, 7u);
    EXPECT_FALSE(stats->active);
    EXPECT_EQ(stats->predicted, 0u);
    EXPECT_FALSE(stats->model_accuracy);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM emails_cache WHERE category_model IS NOT NULL"), 0);

    SmartStore t;
    // Twelve choices, plus the rule set on uid 4, make the 13 decisions asserted below. Uid 4 is
    // the first undecided mail of category 0, so its vector lies among the primary mails while its
    // rule says newsletters.
    seed_categories(t, 3, 2);
    // A rule-only mail is decided: never given a learned category.
    t.sql("UPDATE emails_cache SET category_rule = 'newsletters' WHERE uid = 4");
    stats = train_category_model(*t.db);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->decisions, 13u);
    EXPECT_TRUE(stats->active);
    ASSERT_TRUE(stats->heuristic_accuracy);
    ASSERT_TRUE(stats->model_accuracy);
    // The three primary choices match the header; the nine other choices and the newsletters rule
    // do not, hence 3 of 13.
    EXPECT_FLOAT_EQ(*stats->heuristic_accuracy, 3.0f / 13.0f);  // the headers said primary throughout
    // At least 10 of 13 must be right, since 9 would be 0.69. That leaves room for missing uid 4,
    // whose rule contradicts its vector.
    EXPECT_GE(*stats->model_accuracy, 0.75f);
    EXPECT_FALSE(t.cell("SELECT category_model FROM emails_cache WHERE uid = 4"));
    EXPECT_EQ(stats->predicted,
              static_cast<std::uint64_t>(t.count("SELECT COUNT(*) FROM emails_cache WHERE category_model IS NOT NULL")));
    // Seven undecided mails remain after the rule took one of the eight. Not all of them must get
    // a category, but four must.
    EXPECT_GE(stats->predicted, 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const auto uid = std::to_string(k * 5 + 5);  // the last undecided mail of category k
        auto learned = t.cell("SELECT category_model FROM emails_cache WHERE uid = " + uid);
        // A mail may be left without a learned category, but if it has one it must be the right
        // one.
        if (learned) {
            EXPECT_EQ(*learned, smart_category_name(k)) << uid;
        }
    }
}

// A fifth of 100 mails is about 20 and a fifth of 300 about 60, so the sizes aim at either side of
// the 50 held-out mails required. The user decides nothing here.
TEST(CategoryTraining, GmailTabsPretrainOnlyWithEnoughHeldOut) {
    for (int mails : {100, 300}) {
        SCOPED_TRACE(mails);
        SmartStore s;
        static constexpr const char* tabs[] = {"primary", "forums", "promotions", "updates"};
        for (int i = 1; i <= mails; ++i) {
            const std::size_t k = static_cast<std::size_t>(i % 4);
            // i % 4 picks the category and i % 7 the second axis, which gives 28 different
            // vectors; mails i and i + 28 share both vector and tab.
            auto id = s.mail(static_cast<std::uint32_t>(i), vector_at(k * 20, k * 20 + 1 + i % 7, 0.3f));
            s.sql("UPDATE emails_cache SET category_gmail = '" + std::string(tabs[k]) + "' WHERE id = '" + id + "'");
        }
        auto stats = train_category_model(*s.db);
        ASSERT_TRUE(stats.ok()) << stats.error().text();
        EXPECT_EQ(stats->decisions, 0u);
        // Even 300 mails stay below the cap of 3000, so each one is either an example or held out.
        EXPECT_EQ(stats->gmail_examples + stats->gmail_holdout, static_cast<std::uint64_t>(mails));
        // The branch follows the reported count and not `mails`, because the split depends on the
        // hash of each id.
        if (stats->gmail_holdout < 50) {
            EXPECT_FALSE(stats->pretrained);
            EXPECT_FALSE(stats->active);
            EXPECT_FALSE(stats->gmail_model_accuracy);
            EXPECT_EQ(stats->predicted, 0u);
        } else {
            ASSERT_TRUE(stats->gmail_model_accuracy);
            EXPECT_GT(*stats->gmail_model_accuracy, *stats->gmail_heuristic_accuracy);
            EXPECT_TRUE(stats->pretrained);
            // Pretraining alone makes the model active, without the ten decisions otherwise
            // needed.
            EXPECT_TRUE(stats->active);
            EXPECT_GT(stats->predicted, 0u);
            EXPECT_NE(s.cell("SELECT value FROM vltr_settings WHERE key = 'category_model'")->find(R"("pretrained":true)"),
                      std::string::npos);
        }
    }
}

// Five mails near axis 0 labelled "work" by the user, one taken off, and
// undecided mail both near and far.
struct LabelStore : SmartStore {
    // Uids 1 to `positives` carry the user's label, so `positives` must stay below 20, the uid of
    // the refused mail.
    LabelStore(int positives = 5) {
        for (int i = 0; i < positives; ++i) {
            auto id = mail(static_cast<std::uint32_t>(i + 1), vector_at(0, 10 + i, 0.3f));
            sql("INSERT INTO email_labels VALUES ('" + id + "', 'work', 'user')");
        }
        // It lies on axis 0 like the labelled mails, so only its "off" row can keep the label from
        // it.
        auto off = mail(20, vector_at(0, 30, 0.3f));
        sql("INSERT INTO email_labels VALUES ('" + off + "', 'work', 'off')");
        for (int i = 0; i < 12; ++i) mail(static_cast<std::uint32_t>(40 + i), vector_at(100 + i, 200, 0.1f));
        mail(60, vector_at(0, 11, 0.25f));  // like the labelled mails
    }
    void prefs(const std::string& json) { ASSERT_TRUE(storage::db_set_setting(*db, "prefs", json).ok()); }
    std::string sources(const std::string& label) {
        return cell("SELECT group_concat(cache_id || '=' || source, ' ') FROM (SELECT * FROM email_labels WHERE "
                    "label_id = '" + label + "' ORDER BY cache_id)")
            .value_or("");
    }
};

// Uid 60 is the one mail that should gain the label, and the returned count covers only such model
// rows. Uid 45 lies on axis 105, far from the labelled mails, so its old model row has to go.
TEST(LabelLearning, FivePositivesSpreadTheLabelAndTheUserChoiceWins) {
    LabelStore s;
    s.sql("INSERT INTO email_labels VALUES ('acc:INBOX:45', 'work', 'model')");  // stale
    s.prefs(R"({"labels":[{"id":"work","name":"Work"}]})");
    auto set = update_model_labels(*s.db);
    ASSERT_TRUE(set.ok()) << set.error().text();
    EXPECT_EQ(*set, 1u);
    EXPECT_EQ(s.cell("SELECT source FROM email_labels WHERE cache_id = 'acc:INBOX:60'"), "model");
    EXPECT_EQ(s.cell("SELECT source FROM email_labels WHERE cache_id = 'acc:INBOX:20'"), "off");
    EXPECT_FALSE(s.cell("SELECT source FROM email_labels WHERE cache_id = 'acc:INBOX:45'"));
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM email_labels WHERE source = 'user'"), 5);
}

// Updates the same store twice: with four positives the model row of uid 60 is deleted, and with a
// fifth it comes back.
TEST(LabelLearning, TooFewPositivesClearTheModelsRows) {
    LabelStore s(4);
    s.sql("INSERT INTO email_labels VALUES ('acc:INBOX:60', 'work', 'model')");
    s.prefs(R"({"labels":[{"id":"work"}]})");
    // A detached "off" decision is a negative, never a positive.
    s.sql(R"(INSERT INTO model_examples (id, kind, label_id, account_id, message_id, data, has_vec) VALUES )"
          R"(('x1', 'label', 'work', 'acc', '<gone@test>', '{"model":"velta-m2v-fr-en-de-v1","on":false,"vec":")" +
          quantize_vector_i8(vector_at(0, 12, 0.3f)) + R"("}', 1))");
    auto set = update_model_labels(*s.db);
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(*set, 0u);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM email_labels WHERE source = 'model'"), 0);

    // The same decision taken "on" is the fifth positive.
    s.sql(R"(UPDATE model_examples SET data = replace(data, '"on":false', '"on":true'))");
    // No cached mail has the message id of this decision, so the fifth positive is learned from
    // the vector inside its JSON.
    set = update_model_labels(*s.db);
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(*set, 1u);
    EXPECT_EQ(s.cell("SELECT source FROM email_labels WHERE cache_id = 'acc:INBOX:60'"), "model");
}

// A missing or unreadable label list says nothing about which labels exist, so nothing is pruned.
// An empty list does say it, and the rows of every label go.
TEST(LabelLearning, PruningKeepsDecisionsOfLabelsStillDefined) {
    const std::string long_id(65, 'l');
    std::string many = R"({"labels":[)";
    // A hundred other labels come first, which makes "work" the 101st.
    for (int i = 0; i < 100; ++i) many += R"({"id":"l)" + std::to_string(i) + R"("},)";
    many += R"({"id":"work"},{"id":")" + long_id + R"("}]})";
    struct Case {
        const char* name;
        std::string prefs;
        bool work_kept;
        // No case defines "gone", so its row survives only where nothing is pruned.
        bool gone_kept;
    } cases[] = {
        // A device that has not received its preferences yet prunes nothing.
        {"no labels member", R"({"theme":"dark"})", true, true},
        {"not json", "{broken", true, true},
        {"work defined", R"({"labels":[{"id":"work"}]})", true, false},
        // Past the cap or too long: not trained, but kept.
        {"work past the cap", many, true, false},
        {"empty list", R"({"labels":[]})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelStore s;
        s.sql("INSERT INTO email_labels VALUES ('acc:INBOX:41', 'gone', 'user')");
        s.sql("INSERT INTO email_labels VALUES ('acc:INBOX:42', '" + long_id + "', 'user')");
        s.sql("INSERT INTO email_labels VALUES ('acc:INBOX:60', 'work', 'model')");
        s.prefs(c.prefs);
        auto set = update_model_labels(*s.db);
        ASSERT_TRUE(set.ok()) << set.error().text();
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM email_labels WHERE label_id = 'work' AND source = 'user'"),
                  c.work_kept ? 5 : 0);
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM email_labels WHERE label_id = 'gone'"), c.gone_kept ? 1 : 0);
        // Only `many` defines the long label; in the other cases it shares the fate of "gone".
        const bool long_kept = c.gone_kept || c.prefs == many;
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM email_labels WHERE label_id = '" + long_id + "'"), long_kept ? 1 : 0);
        if (c.prefs == many) {
            // Defined but not trained: the model's own rows go, the user's stay.
            EXPECT_EQ(*set, 0u);
            EXPECT_EQ(s.count("SELECT COUNT(*) FROM email_labels WHERE source = 'model'"), 0);
        }
    }
}

}  // namespace
}  // namespace velta::search

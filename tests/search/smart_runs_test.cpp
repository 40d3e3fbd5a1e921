// The smart-category runs over a real store with a test embedding: vectors
// in batches, when learned categories are wanted, and when a rerun trains.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "search/smart_runs.h"
#include "smart_store.h"
#include "storage/db/categories.h"
#include "storage/db/settings.h"

namespace velta::search {
namespace {

using testing::SmartStore;

// `env` points at this object's `lock` and `retrain`, and the load_model lambda captures `this`,
// so a RunFixture must stay where it was built. Its mutex and atomics already rule out copying or
// moving it.
struct RunFixture : SmartStore {
    std::mutex lock;
    std::atomic<bool> retrain{false};
    std::atomic<int> embedded{0};
    std::vector<std::string> texts;
    // One file of one byte, in step with the "m" that the constructor writes.
    const SemanticModelFile files[1] = {{"model.bin", 1, ""}};
    SmartRunEnv env;

    RunFixture() {
        const auto folder = dir.path() / "model";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "model.bin") << "m";
        env.run_lock = &lock;
        env.retrain_pending = &retrain;
        env.model_folder = folder;
        env.files = files;
        // There are two ways to answer nothing: no function means the model did not load, while a
        // function that returns nothing means that this one text has no vector.
        env.load_model = [this]() -> std::optional<SemanticEmbedFn> {
            return [this](std::string_view text) -> std::optional<std::vector<float>> {
                ++embedded;
                if (texts.size() < 3) texts.emplace_back(text);
                // The newline closes the number, so this matches uid 2 but not 20 or 200.
                if (text.find("subject 2\n") != std::string_view::npos) return std::nullopt;
                // The length modulo 200 keeps the hot index inside the 256 values, and the same
                // text gets the same vector each time.
                return testing::vector_at(text.size() % 200);
            };
        };
        EXPECT_TRUE(storage::db_set_setting(*db, "smart_categories", "on").ok());
    }
    void mails(std::uint32_t from, std::uint32_t to) {
        for (auto uid = from; uid <= to; ++uid) mail(uid);
    }
    std::int64_t vectors() { return count("SELECT COUNT(*) FROM email_sem"); }
};

// 1200 mails are more than the 500 that one rerun pass takes further down, so the full run has to
// go on until none is left. It also takes the retrain flag in the same call, although it added new
// vectors.
TEST(SmartRuns, FullRunEmbedsEveryBatchThenTrains) {
    RunFixture f;
    f.mails(1, 1200);
    f.retrain = true;
    auto stats = smart_full_run(*f.db, f.env);
    ASSERT_TRUE(stats.ok()) << stats.error().text();
    ASSERT_TRUE(*stats);
    EXPECT_EQ(f.embedded.load(), 1200);
    EXPECT_EQ(f.vectors(), 1200);
    EXPECT_FALSE(f.retrain.load());
    // 256 floats of 4 bytes make 1024 bytes, which are the 2048 hex digits compared below.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM email_sem WHERE length(vec) <> 1024"), 0);
    // Newest first; sender name and domain (never the address), subject, snippet.
    ASSERT_FALSE(f.texts.empty());
    EXPECT_EQ(f.texts[0], "test.local\nsubject 1200\nsnippet 1200");
    // A mail the model gives no vector keeps 256 zeros.
    EXPECT_EQ(f.cell("SELECT hex(vec) FROM email_sem WHERE cache_id = 'acc:INBOX:2'"), std::string(2048, '0'));
    EXPECT_TRUE(f.cell("SELECT value FROM vltr_settings WHERE key = 'category_model_stats'"));
}

// Each case takes away one precondition. The run then succeeds with an empty result, stores no
// vectors and leaves the retrain flag set, yet the category rule has already been applied to all
// three mails.
TEST(SmartRuns, FullRunWithoutTheSwitchOrTheModelStopsAfterRulesAndDecisions) {
    struct Case {
        const char* name;
        // The switch is compared exactly, so "On" does not count as "on".
        const char* setting;
        bool files;
        bool loads;
    } cases[] = {{"switched off", "On", true, true}, {"no files", "on", false, true}, {"model unreadable", "on", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.mails(1, 3);
        f.retrain = true;
        ASSERT_TRUE(storage::db_set_setting(*f.db, "smart_categories", c.setting).ok());
        ASSERT_TRUE(storage::db_set_setting(*f.db, "prefs",
                                            R"({"categoryRules":[{"id":"1","match":"all","category":"promotions",)"
                                            R"("conditions":[{"field":"from","value":"ann@test.local"}]}]})")
                        .ok());
        // load_model would still answer here, so the missing file alone has to stop the run.
        if (!c.files) std::filesystem::remove(*f.env.model_folder / "model.bin");
        if (!c.loads) f.env.load_model = [] { return std::optional<SemanticEmbedFn>{}; };
        auto stats = smart_full_run(*f.db, f.env);
        ASSERT_TRUE(stats.ok()) << stats.error().text();
        EXPECT_FALSE(*stats);
        EXPECT_EQ(f.vectors(), 0);
        EXPECT_TRUE(f.retrain.load());
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM emails_cache WHERE category_rule = 'promotions'"), 3);
    }
}

// With the switch on, only the boolean false for inboxCategories together with true for
// inboxCategoriesChosen turns the categories off. A missing member, the string "false" or text
// that is not JSON leaves them wanted.
TEST(SmartRuns, WantedNeedsTheSwitchAndNoChosenHiddenInbox) {
    struct Case {
        const char* setting;
        const char* prefs;  // null: none stored
        bool wanted;
    } cases[] = {
        {"on", nullptr, true},
        {"on", R"({"inboxCategories":false,"inboxCategoriesChosen":true})", false},
        {"on", R"({"inboxCategories":false,"inboxCategoriesChosen":false})", true},
        {"on", R"({"inboxCategories":false})", true},
        {"on", R"({"inboxCategories":"false","inboxCategoriesChosen":true})", true},
        {"on", "not json", true},
        {"off", nullptr, false},
        {"ON", nullptr, false},
    };
    for (const auto& c : cases) {
        RunFixture f;
        ASSERT_TRUE(storage::db_set_setting(*f.db, "smart_categories", c.setting).ok());
        if (c.prefs) {
            ASSERT_TRUE(storage::db_set_setting(*f.db, "prefs", c.prefs).ok());
        }
        EXPECT_EQ(smart_categories_wanted(*f.db), c.wanted) << c.setting << " " << (c.prefs ? c.prefs : "-");
    }
}

// The passes share one store, so their order matters: 600 mails give a full batch of 500 and then
// the remaining 100.
TEST(SmartRuns, RerunTrainsOnlyWhenSomethingIsNewAndWaitsForTheBacklog) {
    RunFixture f;
    f.mails(1, 600);
    struct Pass {
        const char* name;
        bool trained;
        bool flag_after;
        std::int64_t vectors_after;
    } passes[] = {
        // A full batch: more may wait; training deferred, the flag keeps it.
        {"first batch", false, true, 500},
        {"the rest", true, true, 600},
        {"nothing new, flag taken", true, false, 600},
        {"nothing new, no flag", false, false, 600},
    };
    // The second pass trains because of its 100 new vectors and leaves the flag set. The third has
    // nothing new, trains because of the flag and clears it, so the fourth finds no reason to
    // train.
    for (const auto& p : passes) {
        SCOPED_TRACE(p.name);
        auto trained = smart_model_rerun(*f.db, f.env);
        ASSERT_TRUE(trained.ok()) << trained.error().text();
        EXPECT_EQ(*trained, p.trained);
        EXPECT_EQ(f.retrain.load(), p.flag_after);
        EXPECT_EQ(f.vectors(), p.vectors_after);
    }

    // The user's choice: the example gets its vector (a new thing) and the
    // flag is left for the next pass, which trains once more.
    ASSERT_TRUE(storage::db_set_user_category(*f.db, "acc", "INBOX", 7, std::string("promotions")).ok());
    f.retrain = true;
    // The first pass trains for the new example vector, the second for the flag, and the third
    // finds neither.
    for (bool expected : {true, true, false}) {
        auto trained = smart_model_rerun(*f.db, f.env);
        ASSERT_TRUE(trained.ok()) << trained.error().text();
        EXPECT_EQ(*trained, expected);
    }
    EXPECT_FALSE(f.retrain.load());

    // Without a model that loads, the rerun succeeds but trains nothing, and the flag stays set so
    // that the request is not lost.
    f.env.load_model = [] { return std::optional<SemanticEmbedFn>{}; };
    f.retrain = true;
    auto trained = smart_model_rerun(*f.db, f.env);
    ASSERT_TRUE(trained.ok());
    EXPECT_FALSE(*trained);
    EXPECT_TRUE(f.retrain.load());
}

}  // namespace
}  // namespace velta::search

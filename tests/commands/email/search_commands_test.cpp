// The rule preview and application, the index rebuild and the smart
// categories' state, as the front end's commands see them.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/search_commands.h"
#include "json/convert.h"
#include "mail_harness.h"
#include "search/semantic_model_files.h"
#include "storage/db/settings.h"

namespace velta::commands {
namespace {

using namespace testing;

Rule rule(std::string match, std::vector<Condition> conditions, std::string category = "promotions") {
    Rule r;
    r.id = "r";
    r.match = std::move(match);
    r.conditions = std::move(conditions);
    r.category = std::move(category);
    return r;
}

TEST(RuleCommands, PreviewCountsEveryMatchAndShowsTheFiveNewest) {
    MailHarness h;
    h.account(1);
    for (std::uint32_t uid = 1; uid <= 12; ++uid) h.cache("INBOX", uid);
    h.cache("INBOX", 20);
    h.sql("UPDATE emails_cache SET from_addr = 'other@test.local' WHERE uid = 20;"
          "UPDATE emails_cache SET from_name = 'Ann' WHERE uid = 12; UPDATE emails_cache SET subject = NULL WHERE uid = 11;");
    struct Case {
        const char* name;
        Rule rule;
        std::uint64_t count;
    } cases[] = {
        {"sender", rule("all", {{"from", "ann@test.local"}}), 12},
        // Previewed as given, though the store would skip such a rule.
        {"unknown category", rule("all", {{"from", "ann@test.local"}}, "spam"), 12},
        {"all without conditions", rule("all", {}), 13},
        {"any without conditions", rule("any", {}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto preview = h.run(preview_category_rule_body(h.env, c.rule));
        ASSERT_TRUE(preview.ok()) << preview.error().text();
        EXPECT_EQ(preview->count, c.count);
        EXPECT_EQ(preview->samples.size(), std::min<std::uint64_t>(c.count, 5));
    }
    auto preview = h.run(preview_category_rule_body(h.env, cases[0].rule));
    ASSERT_EQ(preview->samples.size(), 5u);
    EXPECT_EQ(preview->samples[0], (RuleSample{"Ann", "subject 12"}));
    EXPECT_EQ(preview->samples[1], (RuleSample{"ann@test.local", ""}));
    EXPECT_EQ(preview->samples[4].subject, "subject 8");
}

TEST(RuleCommands, ApplyUsesTheStoredRulesAndAsksForRetraining) {
    MailHarness h;
    h.account(1);
    h.cache("INBOX", 1);
    h.cache("INBOX", 2);
    h.sql("UPDATE emails_cache SET from_addr = 'news@shop.example' WHERE uid = 2");
    ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs",
                                        R"({"categoryRules":[{"id":"1","match":"all","category":"promotions",)"
                                        R"("conditions":[{"field":"domain","value":"shop.example"}]}]})")
                    .ok());
    auto applied = h.run(apply_category_rules_body(h.env));
    ASSERT_TRUE(applied.ok()) << applied.error().text();
    EXPECT_EQ(*applied, 1u);
    EXPECT_TRUE(h.retrain.load());

    // Rules deleted, or preferences unreadable: every rule category goes.
    for (const char* prefs : {R"({"categoryRules":[]})", "{broken"}) {
        ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs", prefs).ok());
        h.retrain = false;
        applied = h.run(apply_category_rules_body(h.env));
        ASSERT_TRUE(applied.ok());
        EXPECT_EQ(*applied, 0u);
        EXPECT_TRUE(h.retrain.load());
        auto left = h.db->with_connection([](storage::Connection& c) {
            return c.query_row("SELECT COUNT(*) FROM emails_cache WHERE category_rule IS NOT NULL", {},
                               [](const storage::Row& r) { return r.int64(0); });
        });
        EXPECT_EQ(*left, 0);
    }
}

TEST(SearchCommands, ReindexAnswersTheMailsWrittenAnew) {
    MailHarness h;
    h.account(1);
    auto empty = h.run(reindex_search_body(h.env));
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_EQ(*empty, 0u);
    h.cache("INBOX", 1);
    h.cache("INBOX", 2);
    h.sql("UPDATE emails_cache SET body_text = 'hello', body_cached_at = 5");
    auto rebuilt = h.run(reindex_search_body(h.env));
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(*rebuilt, 2u);
}

TEST(SmartCategories, StatusReadsTheSwitchTheFilesTheVectorsAndTheStats) {
    MailHarness h;
    h.account(1);
    h.cache("INBOX", 1);
    h.cache("INBOX", 2);
    h.sql("INSERT INTO email_sem (cache_id, vec) VALUES ('acc:INBOX:1', x'00')");
    auto status = h.run(smart_categories_status_body(h.env, std::nullopt));
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(*status, (SmartCategoriesStatus{false, false, 1, 1, json::Value()}));

    // Only the exact "on" is on; files of the wrong size are not installed.
    const std::filesystem::path folder = h.dir.path() / "model";
    std::filesystem::create_directories(folder);
    for (const auto& f : search::kSemanticModelFiles) std::ofstream(folder / f.name) << "short";
    for (const auto& [setting, stats, enabled, has_stats] :
         {std::tuple{"on", R"({"active":true})", true, true}, std::tuple{"On", "", false, false},
          std::tuple{"on", "not json", true, false}}) {
        ASSERT_TRUE(storage::db_set_setting(*h.db, "smart_categories", setting).ok());
        ASSERT_TRUE(storage::db_set_setting(*h.db, "category_model_stats", stats).ok());
        status = h.run(smart_categories_status_body(h.env, folder));
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(status->enabled, enabled) << setting;
        EXPECT_FALSE(status->installed);
        EXPECT_EQ(!status->stats.is_null(), has_stats) << stats;
    }
    EXPECT_EQ(json::to_text(*status), R"({"enabled":true,"installed":false,"vectors":1,"pending":1,"stats":null})");
}

TEST(SmartCategories, ModelFilesArePresentOnlyWithTheirExactSizes) {
    storage::testing::TempDir dir;
    const search::SemanticModelFile files[] = {{"a.bin", 3, ""}, {"b.json", 2, ""}};
    EXPECT_FALSE(search::smart_model_files_present(std::nullopt, files));
    EXPECT_FALSE(search::smart_model_files_present(dir.path(), files));
    std::ofstream(dir.path() / "a.bin") << "abc";
    EXPECT_FALSE(search::smart_model_files_present(dir.path(), files));
    std::ofstream(dir.path() / "b.json") << "{}x";
    EXPECT_FALSE(search::smart_model_files_present(dir.path(), files));
    std::ofstream(dir.path() / "b.json") << "{}";
    EXPECT_TRUE(search::smart_model_files_present(dir.path(), files));
}

}  // namespace
}  // namespace velta::commands

// The rule preview and application, the index rebuild and the smart
// categories' state, as the front end's commands see them.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>

#include "commands/search_commands.h"
#include "core/sha256_hex.h"
#include "json/convert.h"
#include "mail_harness.h"
#include "search/semantic_model.h"
#include "search/semantic_model_files.h"
#include "http/curl_engine.h"
#include "storage/db/settings.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/test_ca.h"
#include "support/test_semantic_model.h"

namespace velta::commands {
namespace {

using namespace testing;

// The fixed id is enough because the preview gets the rule itself and doesn't look it up in the
// store.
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
    // Mail 20 gets another sender, so the sender rules match 12 of the 13 mails. Mail 12 gets a
    // display name and mail 11 loses its subject, for the sample checks at the end.
    h.sql("UPDATE emails_cache SET from_addr = 'other@test.local' WHERE uid = 20;"
          "UPDATE emails_cache SET from_name = 'Ann' WHERE uid = 12; UPDATE emails_cache SET subject = NULL WHERE uid = 11;");
    // With no conditions, "all" holds for every mail and gives 13, while "any" has nothing that
    // could hold and gives 0.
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
        // The samples stop at five but the count doesn't: 12 matches give 5 samples, and 0 matches
        // give none.
        EXPECT_EQ(preview->samples.size(), std::min<std::uint64_t>(c.count, 5));
    }
    // Newest first, the samples are mails 12, 11, 10, 9 and 8. Mail 20 is newer still but doesn't
    // match. A sample shows the display name and falls back to the address without one; a missing
    // subject reads as empty text.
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
    // Only mail 2 comes from the domain in the stored rule, so one mail is expected to get the
    // category.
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
        // Cleared in each round, so that a request left over from the round before can't pass for
        // a new one.
        h.retrain = false;
        applied = h.run(apply_category_rules_body(h.env));
        ASSERT_TRUE(applied.ok());
        // The number counts mails that now have a rule category, not rows that changed: the first
        // round clears mail 2 and still answers 0.
        EXPECT_EQ(*applied, 0u);
        EXPECT_TRUE(h.retrain.load());
        // Looks at the column itself, since an answer of 0 alone wouldn't show that the old
        // category was taken away.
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
    // An empty store is a success with 0, not an error.
    auto empty = h.run(reindex_search_body(h.env));
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_EQ(*empty, 0u);
    h.cache("INBOX", 1);
    h.cache("INBOX", 2);
    // Without a WHERE clause both mails get a body, and the rebuild then answers 2.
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
    // A vector's key is account, folder and UID joined by colons. Only mail 1 gets one, so the
    // status counts one vector and one mail still pending.
    h.sql("INSERT INTO email_sem (cache_id, vec) VALUES ('acc:INBOX:1', x'00')");
    auto status = h.run(smart_categories_status_body(h.env, std::nullopt));
    ASSERT_TRUE(status.ok()) << status.error().text();
    // In order: switched on, installed, vectors, pending, stats. With no setting stored the switch
    // reads as off, and without a folder nothing counts as installed.
    EXPECT_EQ(*status, (SmartCategoriesStatus{false, false, 1, 1, json::Value()}));

    // Only the exact "on" is on; files of the wrong size are not installed.
    const std::filesystem::path folder = h.dir.path() / "model";
    std::filesystem::create_directories(folder);
    for (const auto& f : search::kSemanticModelFiles) std::ofstream(folder / f.name) << "short";
    // Each tuple holds the stored switch, the stored stats, and whether the status should show
    // them as on and as present. Stats that aren't valid JSON read as null and don't make the
    // status fail.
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
    // The status still comes from the last round, with "on" and unreadable stats, hence enabled
    // true and stats null.
    EXPECT_EQ(json::to_text(*status), R"({"enabled":true,"installed":false,"vectors":1,"pending":1,"stats":null})");
}

TEST(SmartCategories, ModelFilesArePresentOnlyWithTheirExactSizes) {
    storage::testing::TempDir dir;
    // The digests are left empty because presence goes by name and size alone; content is compared
    // by a separate function.
    const search::SemanticModelFile files[] = {{"a.bin", 3, ""}, {"b.json", 2, ""}};
    EXPECT_FALSE(search::smart_model_files_present(std::nullopt, files));
    EXPECT_FALSE(search::smart_model_files_present(dir.path(), files));
    std::ofstream(dir.path() / "a.bin") << "abc";
    EXPECT_FALSE(search::smart_model_files_present(dir.path(), files));
    // Three bytes where two are expected: a file that is too long counts as missing, just like one
    // that is too short. Opening the stream again below truncates the file, which leaves exactly
    // "{}".
    std::ofstream(dir.path() / "b.json") << "{}x";
    EXPECT_FALSE(search::smart_model_files_present(dir.path(), files));
    std::ofstream(dir.path() / "b.json") << "{}";
    EXPECT_TRUE(search::smart_model_files_present(dir.path(), files));
}

// A small model made here, served over TLS by a fake of the model host.
struct ModelHost {
    // These two strings come before the digests because the constructor hashes them, and members
    // are initialised in the order of their declaration.
    std::string embeddings = std::string(40 * 256, '\x01');
    std::string tokenizer = R"({"model":{"type":"WordLevel"}})";
    std::string embeddings_sha, tokenizer_sha;
    std::vector<search::SemanticModelFile> files;
    // The server's handler calls this member at each request, so a test can swap the answers after
    // the server has started. It is declared before the server and so outlives it.
    std::function<test::FakeReply(const test::SeenRequest&)> reply;
    test::FakeHttpServer server;

    static std::string sha(std::string_view bytes) { return velta::sha256_hex(bytes); }
    ModelHost()
        : embeddings_sha(sha(embeddings)),
          tokenizer_sha(sha(tokenizer)),
          server([this](const test::SeenRequest& r) { return reply(r); },
                 test::FakeHttpServer::Tls{test::test_certificates().server_cert_file,
                                           test::test_certificates().server_key_file}) {
        files = {{"embeddings.i8", embeddings.size(), embeddings_sha}, {"tokenizer.json", tokenizer.size(), tokenizer_sha}};
        reply = [this](const test::SeenRequest& r) { return serve(r.target, {}); };
    }
    // The extra text is added behind the right content, which makes a file too long without
    // touching its beginning. An unknown path gets a 404.
    test::FakeReply serve(const std::string& target, std::string extra) {
        if (target == "/models/m/embeddings.i8") return {200, {}, embeddings + extra};
        if (target == "/models/m/tokenizer.json") return {200, {}, tokenizer + extra};
        return {404, {}, "no", {}, "Not Found"};
    }
};

struct SmartHarness {
    MailHarness h;
    ModelHost host;
    std::vector<std::string> events;
    // Only the path is made here, not the directory. It is built from the harness's temporary
    // directory, so the harness has to be declared first.
    std::filesystem::path folder = h.dir.path() / "models" / "m";

    SmartHarness() {
        // Joins name and payload with a space, so a test can compare a whole event as one string.
        h.env.emit = [this](std::string_view name, std::string payload) {
            events.push_back(std::string(name) + " " + payload);
        };
    }
    // Reads the host's file list at the time of the call, so a test that changes the served files
    // has to do so before asking for a source.
    ModelSource source(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        http::Environment env;
        env.engine = http::Engine::create(h.loop.executor());
        env.blocking = h.pool.get_executor();
        env.extra_ca_pem = test::test_certificates().ca_pem;
        return ModelSource{folder, env, host.server.base_url() + "/models/m", host.files, timeout};
    }
    std::vector<std::string> files_left() {
        std::vector<std::string> names;
        // With an error code the iterator doesn't throw on a missing folder but yields nothing, so
        // a folder that was never made and an empty one look alike. Names are sorted because
        // directory order isn't fixed.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<std::string> setting(std::string_view key) { return *storage::db_get_setting(*h.db, key); }
};

TEST(SmartCategories, SwitchingOnDownloadsAndVerifiesTheModelThenOffRemovesWhatWasLearned) {
    SmartHarness t;
    t.h.account(1);
    t.h.cache("INBOX", 1);
    // Seeds one learned and one user-made entry of each kind, a category and a label, plus a
    // vector. Switching off has to remove the learned ones and keep the user's.
    t.h.sql("UPDATE emails_cache SET category_model = 'promotions', category_user = 'primary';"
            "INSERT INTO email_sem (cache_id, vec) VALUES ('acc:INBOX:1', x'00');"
            "INSERT INTO email_labels VALUES ('acc:INBOX:1', 'work', 'model'), ('acc:INBOX:1', 'home', 'user');");
    auto on = t.h.run(set_smart_categories_body(t.h.env, true, t.source()));
    ASSERT_TRUE(on.ok()) << on.error().text();
    EXPECT_EQ(t.files_left(), (std::vector<std::string>{"embeddings.i8", "tokenizer.json"}));
    EXPECT_TRUE(search::smart_model_files_present(t.folder, t.host.files));
    EXPECT_TRUE(search::semantic_model_digests_match(t.folder, t.host.files));
    EXPECT_EQ(t.setting("smart_categories"), "on");
    EXPECT_TRUE(t.h.retrain.load());
    // Progress runs over both files together: the last event shows the sum of the two sizes as
    // done, 10240 bytes of embeddings plus the tokenizer.
    const std::uint64_t total = t.host.embeddings.size() + t.host.tokenizer.size();
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(t.events.back(), fmt::format(R"(smart:download {{"done":{},"total":{}}})", total, total));
    // Progress is reported in coarse steps, so the front end gets a handful of events however many
    // pieces arrive.
    EXPECT_LE(t.events.size(), 10u);

    // Files already there are not asked for again.
    const auto asked = t.host.server.request_count();
    ASSERT_TRUE(t.h.run(set_smart_categories_body(t.h.env, true, t.source())).ok());
    EXPECT_EQ(t.host.server.request_count(), asked);

    // Drops the download events, so the comparison below sees only what switching off sends.
    t.events.clear();
    ASSERT_TRUE(storage::db_set_setting(*t.h.db, "category_model_stats", R"({"active":true})").ok());
    auto off = t.h.run(set_smart_categories_body(t.h.env, false, t.source()));
    ASSERT_TRUE(off.ok()) << off.error().text();
    EXPECT_FALSE(std::filesystem::exists(t.folder));
    EXPECT_EQ(t.setting("smart_categories"), "off");
    EXPECT_EQ(t.setting("category_model_stats"), "");
    EXPECT_EQ(t.events, std::vector<std::string>{"mail:categories_changed null"});
    // Packs four checks into one text: no vectors, only the user's label, no model category, and
    // the user's category kept. COALESCE is needed because joining a NULL would turn the whole
    // text into NULL.
    auto left = t.h.db->with_connection([](storage::Connection& c) {
        return c.query_row("SELECT (SELECT COUNT(*) FROM email_sem) || ',' || (SELECT group_concat(label_id) FROM "
                           "email_labels) || ',' || COALESCE((SELECT category_model FROM emails_cache), '-') || ',' || "
                           "(SELECT category_user FROM emails_cache)",
                           {}, [](const storage::Row& r) { return r.text(0); });
    });
    EXPECT_EQ(*left, "0,home,-,primary");
}

TEST(SmartCategories, ARefusedDownloadLeavesTheSwitchAndNoFileBehind) {
    struct Case {
        // The error is compared as a prefix, since the download errors go on with details. Most
        // cases keep the long default limit; only the slow one sets its own.
        const char* name;
        std::function<test::FakeReply(ModelHost&, const test::SeenRequest&)> reply;
        std::string error;
        std::chrono::milliseconds timeout = std::chrono::seconds(20);
    } cases[] = {
        {"not found", [](ModelHost&, const test::SeenRequest&) { return test::FakeReply{404, {}, "no", {}, "Not Found"}; },
         "model download: "},
        {"one byte too many", [](ModelHost& m, const test::SeenRequest& r) { return m.serve(r.target, "x"); },
         "model embeddings.i8: unexpected file, rejected"},
        {"far too long", [](ModelHost& m, const test::SeenRequest& r) { return m.serve(r.target, std::string(5000, 'x')); },
         "model embeddings.i8: unexpected file, rejected"},
        {"right size, other content",
         [](ModelHost& m, const test::SeenRequest& r) {
             auto reply = m.serve(r.target, {});
             // Flips one bit and keeps the length, so the size check passes and only the digest
             // can tell the difference.
             if (!reply.body.empty()) reply.body[0] ^= 1;
             return reply;
         },
         "model embeddings.i8: unexpected file, rejected"},
        {"redirect", [](ModelHost&, const test::SeenRequest&) {
             // The redirect is reported as an unexpected file, not as a failed download.
             return test::FakeReply{302, {{"Location", "http://127.0.0.1/x"}}, "", {}, "Found"};
         },
         "model embeddings.i8: unexpected file, rejected"},
        {"slower than the limit",
         [](ModelHost& m, const test::SeenRequest& r) {
             auto reply = m.serve(r.target, {});
             // Ten times the 300 ms limit of this case, so the limit runs out well before the
             // answer comes.
             reply.delay = std::chrono::milliseconds(3000);
             return reply;
         },
         "model download: ", std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmartHarness t;
        // Stored beforehand, so that the check below can tell an untouched switch from one that
        // was never set.
        ASSERT_TRUE(storage::db_set_setting(*t.h.db, "smart_categories", "off").ok());
        // Captures the case and the harness by reference; both live until the end of this round,
        // and so does the server that calls it.
        t.host.reply = [&](const test::SeenRequest& r) { return c.reply(t.host, r); };
        auto r = t.h.run(set_smart_categories_body(t.h.env, true, t.source(c.timeout)));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
        EXPECT_EQ(t.setting("smart_categories"), "off");
        EXPECT_TRUE(t.files_left().empty());
        EXPECT_FALSE(t.h.retrain.load());
    }
}

TEST(SmartCategories, ResortAppliesRulesAndDecisionsAndAnswersNoStatsWithoutAModel) {
    MailHarness h;
    h.account(1);
    h.cache("INBOX", 1, "<m1@test>");
    // The shared Message-ID is what ties the two rows together: the user's decision is set on mail
    // 1 only and has to reach mail 2 through it.
    h.cache("Archive", 2, "<m1@test>");  // the same mail fetched again elsewhere
    std::vector<std::string> events;
    h.env.emit = [&](std::string_view name, std::string payload) { events.push_back(std::string(name) + " " + payload); };
    h.sql("UPDATE emails_cache SET category_user = 'newsletters' WHERE uid = 1");
    ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs",
                                        R"({"categoryRules":[{"id":"1","match":"all","category":"promotions",)"
                                        R"("conditions":[{"field":"from","value":"ann@test.local"}]}]})")
                    .ok());
    std::mutex lock;
    // The folder named below doesn't exist, so even with the switch on there is no model. Both
    // rounds succeed with false and still send one event for the rules' work.
    for (const char* setting : {"off", "on"}) {
        ASSERT_TRUE(storage::db_set_setting(*h.db, "smart_categories", setting).ok());
        events.clear();
        search::SmartRunEnv runs;
        runs.run_lock = &lock;
        runs.model_folder = h.dir.path() / "no-model";
        auto r = h.run(resort_cached_mails_body(h.env, runs));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_FALSE(*r) << setting;
        EXPECT_EQ(events, std::vector<std::string>{"mail:categories_changed null"});
    }
    auto cell = [&](const std::string& sql) {
        return *h.db->with_connection(
            [&](storage::Connection& c) { return c.query_row(sql, {}, [](const storage::Row& r) { return r.text(0); }); });
    };
    // The rule's category is written even where the user decided otherwise: the two sit in
    // separate columns and neither replaces the other.
    EXPECT_EQ(cell("SELECT group_concat(category_rule) FROM emails_cache"), "promotions,promotions");
    EXPECT_EQ(cell("SELECT category_user FROM emails_cache WHERE uid = 2"), "newsletters");
}

// The runs bound to a slot of the test's own, as the application binds its one slot.
search::SmartRunEnv runs_over(search::SemanticModelSlot& slot, std::mutex& lock, const std::filesystem::path& folder,
                              std::span<const search::SemanticModelFile> files) {
    // The slot and the lock are held by reference and the file list is only a view, so all three
    // have to outlive the returned value. The folder is copied into the loader.
    search::SmartRunEnv runs;
    runs.run_lock = &lock;
    runs.model_folder = folder;
    runs.files = files;
    runs.load_model = [&slot, folder, files]() -> std::optional<search::SemanticEmbedFn> {
        auto loaded = slot.load(folder, files);
        if (!loaded.model) return std::nullopt;
        // The returned function keeps its own handle on the model and doesn't go back to the slot
        // for each text.
        return [model = loaded.model](std::string_view text) { return search::semantic_embed_text(*model, text); };
    };
    return runs;
}

TEST(SmartCategories, ResortLoadsTheDownloadedModelAndSwitchingOffDropsIt) {
    // The fake host's own tokenizer names a model kind no reader here knows:
    // the load fails with its warning and the learned categories are left out.
    {
        SmartHarness t;
        // The download succeeds although the tokenizer is of no use: sizes and digests are checked
        // here, while its content is read only at loading.
        ASSERT_TRUE(t.h.run(set_smart_categories_body(t.h.env, true, t.source())).ok());
        search::SemanticModelSlot slot;
        std::mutex lock;
        // Only log lines after this mark count, so a warning from an earlier test can't satisfy
        // the check.
        auto mark = test::LogCapture::get().mark();
        auto r = t.h.run(resort_cached_mails_body(t.h.env, runs_over(slot, lock, t.folder, t.host.files)));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_FALSE(*r);
        EXPECT_NE(test::LogCapture::get().since(mark).find("tokenizer du modèle illisible : "), std::string::npos);
        // Asking the slot directly gives the reason, which the resort itself reduces to false.
        EXPECT_EQ(slot.load(t.folder, t.host.files).absence, search::SemanticModelAbsence::TokenizerUnreadable);
    }
    SmartHarness t;
    const test::TestSemanticModel made;
    t.host.embeddings = made.embeddings;
    t.host.tokenizer = made.tokenizer_json;
    // The digests and the file list were worked out in the constructor for the old content. Both
    // have to be made anew, digests first, or the download would be rejected as an unexpected
    // file.
    t.host.embeddings_sha = ModelHost::sha(t.host.embeddings);
    t.host.tokenizer_sha = ModelHost::sha(t.host.tokenizer);
    t.host.files = {{"embeddings.i8", t.host.embeddings.size(), t.host.embeddings_sha},
                    {"tokenizer.json", t.host.tokenizer.size(), t.host.tokenizer_sha}};
    ASSERT_TRUE(t.h.run(set_smart_categories_body(t.h.env, true, t.source())).ok());
    search::SemanticModelSlot slot;
    std::mutex lock;
    auto r = t.h.run(resort_cached_mails_body(t.h.env, runs_over(slot, lock, t.folder, t.host.files)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The resort loaded through this same slot; the model it gives has to turn a text into a
    // vector, not just exist.
    const auto loaded = slot.load(t.folder, t.host.files).model;
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(search::semantic_embed_text(*loaded, "Your invoice").has_value());

    auto source = t.source();
    // Hands the slot to the switch so that the loaded model can be dropped with its files. The
    // last check shows this: the slot answers that files are missing and doesn't return the model
    // it had.
    source.models = &slot;
    ASSERT_TRUE(t.h.run(set_smart_categories_body(t.h.env, false, source)).ok());
    EXPECT_FALSE(std::filesystem::exists(t.folder));
    EXPECT_EQ(slot.load(t.folder, t.host.files).absence, search::SemanticModelAbsence::FilesMissing);
}

// A default source has no folder. Both directions are refused with the same error, so switching
// off doesn't pass as a success either.
TEST(SmartCategories, WithoutAModelsDirectoryNothingHappens) {
    MailHarness h;
    for (bool enabled : {true, false}) {
        auto r = h.run(set_smart_categories_body(h.env, enabled, ModelSource{}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "dossier des modèles inconnu");
    }
}

}  // namespace
}  // namespace velta::commands

// The account commands and server discovery through the real IPC path: the
// page's invoke in the real window, the shell, the dispatcher, the keyring of
// the private bus and the profile's own database; discovery asks the fake mail
// API on loopback, whose address the profile's settings name.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "storage/db/settings.h"
#include "storage/open.h"
#include "support/corvane_window.h"
#include "support/fake_mail_api.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace accounts_e2e {
namespace {

// Called before the test can start, because the keyring objects made in this process must reach
// the same private bus as the window: the test reads there what the window stored.
auto* const kBus = corvane_test::window_bus();

// Leaves out protocol and pop3, so the save below also shows that save_account accepts an account
// without them.
json account(const std::string& id, const std::string& email) {
    return {{"id", id},          {"email", email},          {"displayName", nullptr},
            {"imapHost", "127.0.0.1"}, {"imapPort", 9},     {"imapSecurity", "ssl"},
            {"smtpHost", "127.0.0.1"}, {"smtpPort", 9},     {"smtpSecurity", "ssl"},
            {"color", nullptr},    {"createdAt", 0}};
}

TEST(AccountsE2e, TheAccountCommandsAndDiscoveryAnswerThroughTheWindow) {
    velta::test::FakeMailApi api;
    // Prepares the profile's database before the program opens it. The key is taken from the
    // keyring, or made and kept there, so that the program finds the same one. An assertion that
    // fails in here leaves just this lambda, not the test.
    auto seed = [&](const CorvaneWindow& w) {
        velta::platform::SecretServiceStore keyring;
        auto key = velta::get_or_create_database_key(keyring);
        ASSERT_TRUE(key.ok()) << key.error().text();
        // The profile is new, so the folder for the database may not exist yet.
        std::filesystem::create_directories(w.database_path().parent_path());
        velta::storage::DbOpenOptions options;
        options.key = *key;
        options.vec_extension = CORVANE_VEC0_SO;
        auto db = velta::storage::db_open(w.database_path(), options);
        ASSERT_TRUE(db.ok()) << db.error().text();
        ASSERT_TRUE(velta::storage::db_set_setting(**db, "api_base_url", api.base_url()).ok());
    };
    auto started = CorvaneWindow::start("accounts_e2e", {}, seed);
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    auto& window = *started.window;
    // Set first, as the error texts compared further down are the English ones.
    window.invoke("set_ui_language", {{"code", "en"}});

    json saved = window.invoke("save_account", {{"req", {{"account", account("", " e2e@example.org ")}, {"password", "pw"}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    // Sent empty, assigned by the back end; the later calls and the keyring entry go by this id.
    const std::string id = saved["value"]["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(saved["value"]["email"], "e2e@example.org");
    velta::platform::SecretServiceStore keyring;
    // The outer value() is the outcome of the lookup, the optional inside it the entry: "pw" now,
    // and nullopt after the account is deleted.
    EXPECT_EQ(keyring.get(velta::kCredentialService, id).value(), std::optional<std::string>("pw"));

    // Trimmed at both ends, with the inner run of three spaces made one.
    json renamed = window.invoke("set_display_name", {{"accountId", id}, {"name", "  Work   mail "}});
    EXPECT_EQ(renamed["value"]["displayName"], "Work mail") << renamed.dump();
    // Zero days is refused, while null stands for no limit in an account's options.
    json pop = window.invoke("set_pop3_options", {{"accountId", id}, {"options", {{"deleteAfterDays", 0}}}});
    EXPECT_EQ(pop, json({{"ok", false}, {"error", "invalid: retention period of zero"}}));
    json listed = window.invoke("get_accounts");
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["value"][0]["displayName"], "Work mail");

    // No sign-in was started, so the flow id matches none and the account must not be saved.
    json oauth = window.invoke("save_oauth_account", {{"account", account("", "e2e@gmail.com")}, {"flowId", "none"}});
    EXPECT_EQ(oauth, json({{"ok", false}, {"error", "invalid: OAuth session expired — start signing in again"}}));

    json found = window.invoke("discover_server", {{"input", "me@example.org"}});
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(found["value"]["server"]["imapHost"], "imap.example.org");
    EXPECT_EQ(found["value"]["imapFound"], true);
    // A list of exactly one: the domain was asked for once, and the commands before it asked this
    // API nothing.
    EXPECT_EQ(api.targets(), std::vector<std::string>{"/v1/autoconfig/example.org"});

    EXPECT_EQ(window.invoke("delete_account", {{"id", id}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(window.invoke("get_accounts")["value"], json::array());
    // Deleting the account must take its password out of the keyring as well, not just its row out
    // of the list.
    EXPECT_EQ(keyring.get(velta::kCredentialService, id).value(), std::nullopt);
    window.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace accounts_e2e

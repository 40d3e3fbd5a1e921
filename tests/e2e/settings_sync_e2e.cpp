// Settings sync between two real windows of one directory account against
// the stand-in's sync store: a signature, an IMAP account and a blocked
// sender made in the first reach the second on its sync_now, a deletion
// follows, and the service holds none of it in the clear.

#include <gtest/gtest.h>

#include "core/base64.h"
#include "storage/db.h"
#include "storage/db/settings.h"
#include "storage/db/vltr_identities.h"
#include "support/corvane_window.h"
#include "support/fake_maker_services.h"
#include "support/fake_sync_routes.h"
#include "support/manual_clock.h"
#include "support/page_actions.h"
#include "support/window_database.h"
#include "veltatransfer/identity/identity_helpers.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace settings_sync_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

json sync_imap_account() {
    return {{"id", ""}, {"email", "ann@example.org"}, {"displayName", nullptr}, {"imapHost", "127.0.0.1"},
            {"imapPort", 9}, {"imapSecurity", "ssl"}, {"smtpHost", "127.0.0.1"}, {"smtpPort", 9},
            {"smtpSecurity", "ssl"}, {"color", nullptr}, {"createdAt", 0}};
}

TEST(SettingsSyncE2e, ChangesOfOneWindowReachTheOther) {
    velta::test::FakeMakerServices services;
    velta::test::FakeSyncRoutes store(services);
    velta::test::ManualClock clock;
    const auto identity = velta::transfer::VltrIdentity::generate("alice@example.org", clock);
    services.with_model([&](velta::test::FakeServicesModel& m) {
        m.account("acct-alice")->key->ed25519 = velta::base64_encode(identity.ed25519_public);
        return 0;
    });
    std::string seeded;
    auto seed = [&](const CorvaneWindow& w) {
        corvane_test::seed_api_base_url(w, services.api_base_url());
        std::string failed = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
            (void)velta::storage::db_set_setting(db, "directory_base_url", services.directory_base_url());
            (void)velta::storage::db_set_setting(db, "directory_session_token",
                                                 std::string(velta::test::kDefaultSessionToken));
            (void)velta::storage::db_set_setting(db, "directory_account_id", "acct-alice");
            if (auto r = velta::storage::db_save_vltr_identity(db, velta::transfer::vltr_identity_key_record(identity));
                !r.ok())
                seeded = r.error().text();
        });
        if (!failed.empty()) seeded = failed;
    };
    auto first_started = CorvaneWindow::start("settings_sync_e2e_first", {}, seed);
    if (!first_started.skip.empty()) GTEST_SKIP() << first_started.skip;
    ASSERT_TRUE(first_started.window) << first_started.failure;
    ASSERT_EQ(seeded, "");
    auto second_started = CorvaneWindow::start("settings_sync_e2e_second", {}, seed);
    ASSERT_TRUE(second_started.window) << second_started.failure;
    ASSERT_EQ(seeded, "");
    auto& first = *first_started.window;
    auto& second = *second_started.window;
    first.invoke("set_ui_language", {{"code", "en"}});
    second.invoke("set_ui_language", {{"code", "en"}});

    json saved = first.invoke("save_account", {{"req", {{"account", sync_imap_account()}, {"password", "pw"}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const std::string id = saved["value"]["id"];
    json sig = first.invoke("save_signature", {{"signature", {{"id", ""}, {"accountId", id}, {"name", "Work"},
                                                              {"body", "-- \nAnn at work"}, {"isDefault", true},
                                                              {"createdAt", 0}}}});
    ASSERT_EQ(sig["ok"], true) << sig.dump();
    ASSERT_EQ(first.invoke("set_prefs", {{"prefs", {{"blockedSenders", {"spam@shop.example"}}}}, {"local", nullptr}})["ok"],
              true);
    json pushed = first.invoke("sync_now");
    ASSERT_EQ(pushed["ok"], true) << pushed.dump();
    EXPECT_GE(pushed["value"]["pushed"].get<int>(), 3);
    const std::string held = store.dump("acct-alice");
    for (const char* plain : {"ann@example.org", "Ann at work", "spam@shop.example"})
        EXPECT_EQ(held.find(plain), std::string::npos) << plain;

    json pulled = second.invoke("sync_now");
    ASSERT_EQ(pulled["ok"], true) << pulled.dump();
    EXPECT_EQ(pulled["value"]["accountsChanged"], json::array({id}));
    json accounts = second.invoke("get_accounts");
    ASSERT_EQ(accounts["ok"], true) << accounts.dump();
    ASSERT_EQ(accounts["value"].size(), 1u) << accounts.dump();
    EXPECT_EQ(accounts["value"][0]["email"], "ann@example.org");
    EXPECT_EQ(second.invoke("list_signatures", {{"accountId", id}})["value"][0]["body"], "-- \nAnn at work");
    EXPECT_EQ(second.invoke("get_prefs")["value"]["blockedSenders"], json::array({"spam@shop.example"}));
    json status = second.invoke("sync_status");
    EXPECT_EQ(status["value"]["unavailable"], nullptr) << status.dump();
    second.load();
    second.screenshot("accounts-after-sync.png");

    ASSERT_EQ(first.invoke("delete_signature", {{"id", sig["value"]["id"]}})["ok"], true);
    ASSERT_EQ(first.invoke("sync_now")["ok"], true);
    json removed = second.invoke("sync_now");
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_EQ(removed["value"]["signaturesChanged"], true);
    EXPECT_EQ(second.invoke("list_signatures", {{"accountId", id}})["value"], json::array());

    first.finish(::testing::Test::HasFailure());
    second.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace settings_sync_e2e

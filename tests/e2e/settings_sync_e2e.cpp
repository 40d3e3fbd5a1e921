// Settings sync between two real windows of one directory account against
// the stand-in's sync store: a signature, an IMAP account (on Dovecot), a
// blocked sender and a category decision made in the first reach the second
// on its sync_now, a Google-sorted sender stays behind, the open page of the
// second hears "sync:changed" and reloads, a deletion follows, and the
// service holds none of it in the clear.

#include <gtest/gtest.h>

#include <set>

#include "core/base64.h"
#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "storage/db/categories.h"
#include "storage/db.h"
#include "storage/db/settings.h"
#include "storage/db/vltr_identities.h"
#include "support/corvane_window.h"
#include "support/fake_maker_services.h"
#include "support/fake_sync_routes.h"
#include "support/manual_clock.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "veltatransfer/identity/identity_helpers.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace settings_sync_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

json sync_imap_account(velta::test::PostfixPeer& postfix, const velta::test::DovecotUser& user) {
    return {{"id", ""}, {"email", user.name}, {"displayName", nullptr}, {"imapHost", "localhost"},
            {"imapPort", postfix.mailstore().imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
            {"smtpPort", postfix.submission_port()}, {"smtpSecurity", "starttls"}, {"allowInvalidCerts", true},
            {"color", nullptr}, {"createdAt", 0}};
}

// Records what the open page hears of "sync:changed".
constexpr const char* kRecordSyncChanged = R"(
  window.__syncEvents = [];
  const shell = window.__CORVANE_SHELL__;
  const handler = shell.transformCallback((e) => window.__syncEvents.push(e.payload), false);
  return shell.invoke("plugin:event|listen", {event: "sync:changed", target: {kind: "Any"}, handler}).then(() => true);
)";

// How often the page called `command` in this part of the back end's log.
std::size_t page_calls(const std::string& log, const std::string& command) {
    std::size_t n = 0;
    const std::string line = "appel : " + command + "\n";
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

// The second device's main view with the arrived account asking for its password.
corvane_test::ViewParts reauth_view(const std::string& id) {
    const std::string row = "[data-needs-sign-in='" + id + "']";
    corvane_test::ViewParts v;
    v.wide = {{"the Add an account button", "nav button[aria-label=\"Add an account\"]"},
              {"the banner's text", row + " p"},
              {"the banner's sign-in button", row + " button"}};
    v.narrow = {{"the menu button", "[data-menu-button]"},
                {"the banner's text", row + " p"},
                {"the banner's sign-in button", row + " button"}};
    return v;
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
    auto& postfix = velta::test::PostfixPeer::shared();
    const auto user = postfix.mailstore().new_user("syncs");
    std::string seeded;
    bool first_profile = true;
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
            if (!first_profile) {
                // The second device syncs only when told: its background run,
                // 5 s after its start, would otherwise pull first at a time of
                // its own, and its sync_now and the page's event find nothing.
                (void)velta::storage::db_set_setting(db, "sync_enabled", "0");
                return;
            }
            // A decision of the user and one read from Gmail's own sorting.
            (void)velta::storage::db_set_sender_category(db, "news@shop.example", std::string("promotions"), false);
            (void)velta::storage::db_set_sender_category(db, "sorted@gmail-side.example", std::string("social"), true);
        });
        first_profile = false;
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

    json saved = first.invoke("save_account",
                              {{"req", {{"account", sync_imap_account(postfix, user)}, {"password", user.password}}}});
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
    // The background run, woken by each change, may have pushed some of it
    // before sync_now: what counts is what the service holds after it.
    const std::set<std::string> live = store.script([](velta::test::SyncStoreScript& s) {
        std::set<std::string> collections;
        for (const auto& item : s.items["acct-alice"])
            if (!item.deleted && item.ciphertext) collections.insert(item.collection);
        return collections;
    });
    for (const char* collection : {"accounts", "prefs", "senders", "signatures"})
        EXPECT_TRUE(live.contains(collection)) << collection << " after sync_now: " << store.dump("acct-alice");
    const std::string held = store.dump("acct-alice");
    for (const std::string& plain : {user.name, std::string("Ann at work"), std::string("spam@shop.example"),
                                     std::string("news@shop.example"), std::string("sorted@gmail-side.example")})
        EXPECT_EQ(held.find(plain), std::string::npos) << plain;
    // The second device has no password for the account: the keyring both
    // windows share forgets it.
    ASSERT_TRUE(velta::platform::SecretServiceStore().remove(velta::kCredentialService, id).ok());

    corvane_test::PageSteps page(second);
    // The welcome tour would cover the view the arriving account opens.
    ASSERT_EQ(page.run("localStorage.setItem('corvane.welcome.v1', '1'); return true;"), true);
    ASSERT_EQ(page.run(kRecordSyncChanged), true);
    const std::size_t log_before = second.log().size();
    json pulled = second.invoke("sync_now");
    ASSERT_EQ(pulled["ok"], true) << pulled.dump();
    EXPECT_EQ(pulled["value"]["accountsChanged"], json::array({id}));
    // The open page hears the report, and reloads the accounts and the
    // preferences by itself: the account shows with its sign-in banner.
    ASSERT_TRUE(page.until([&] { return page.run("return window.__syncEvents.length;") == 1; }));
    const json heard = page.run("return window.__syncEvents[0];");
    EXPECT_EQ(heard["accountsChanged"], json::array({id})) << heard.dump();
    EXPECT_EQ(heard["prefsChanged"], true) << heard.dump();
    EXPECT_EQ(heard["signaturesChanged"], true) << heard.dump();
    EXPECT_TRUE(page.until([&] {
        const std::string since = second.log().substr(log_before);
        return page_calls(since, "get_accounts") >= 1 && page_calls(since, "get_prefs") >= 1;
    })) << second.log().substr(log_before);
    const std::string row = "[data-needs-sign-in='" + id + "']";
    EXPECT_TRUE(page.until([&] { return page.run("return !!document.querySelector(arguments[0]);", json::array({row})) == true; }))
        << page.run("return document.body.innerText;").dump() << second.log();
    EXPECT_TRUE(page.shown("Can't connect to " + user.name + " — sign in again to enter the password."))
        << page.run("return document.body.innerText;").dump();
    // A size change first, so that the first picture is a fresh paint of the changed page.
    (void)corvane_test::resize_view(second, corvane_test::kViewSizes[1]);
    corvane_test::check_view(second, "synced_account_reauth", reauth_view(id));

    json accounts = second.invoke("get_accounts");
    ASSERT_EQ(accounts["ok"], true) << accounts.dump();
    ASSERT_EQ(accounts["value"].size(), 1u) << accounts.dump();
    EXPECT_EQ(accounts["value"][0]["email"], user.name);
    EXPECT_EQ(second.invoke("list_signatures", {{"accountId", id}})["value"][0]["body"], "-- \nAnn at work");
    EXPECT_EQ(second.invoke("get_prefs")["value"]["blockedSenders"], json::array({"spam@shop.example"}));
    json status = second.invoke("sync_status");
    EXPECT_EQ(status["value"]["unavailable"], nullptr) << status.dump();
    // The user's decision arrives, Gmail's own sorting does not.
    std::vector<std::string> senders;
    ASSERT_EQ(corvane_test::seed_window_database(second, [&](velta::storage::Db& db) {
                  senders = velta::storage::db_list_category_senders(db).value_or(std::vector<std::string>{});
              }),
              "");
    EXPECT_EQ(senders, std::vector<std::string>{"news@shop.example"});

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

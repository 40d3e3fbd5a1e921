// Command mails to a list's address, delivered into a real Dovecot INBOX and
// seen by the account's watcher: each is forwarded to the lists service once,
// also when the program was closed in between and when the INBOX was given a
// new UIDVALIDITY while it was closed.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/list_mail_command_task.h"
#include "core/credential_store.h"
#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "core/task_handle.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "json/value.h"
#include "lists/lists_client.h"
#include "mail/tls/trust_anchors.h"
#include "mail/watch/account_watcher.h"
#include "mail/watch/list_command_handoff.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/dovecot_fixture.h"
#include "support/fake_maker_services.h"
#include "support/manual_clock.h"
#include "support/test_ca.h"
#include "support/patience.h"

namespace velta::lists {
namespace {

using namespace std::chrono_literals;

// One run of the program over a data folder that outlives it.
struct ProgramRun {
    // Member order matters: members are destroyed in reverse, so the watcher handle, the database
    // and the app go before the clock and the runtime they rely on.
    Runtime rt{2, 2};
    test::ManualClock clock;
    // Guards event_names, which the event callback fills from runtime threads while the test
    // thread counts.
    std::mutex mu;
    std::vector<std::string> event_names;
    app::AppHandle app{rt,
                       [this](std::string_view name, std::string_view) -> Result<Unit> {
                           std::lock_guard lock(mu);
                           event_names.emplace_back(name);
                           return Unit{};
                       },
                       clock};
    // Points at the state managed by app, so it is valid for as long as app is and must not be
    // deleted here.
    app::AppState* state = nullptr;
    std::shared_ptr<storage::Db> db;
    std::optional<TaskHandle> watcher;

    // Opens the database and publishes it directly, without the launch thread, so a run is usable
    // once constructed. Two authorities are trusted separately: the given one for the mail server,
    // the test certificates' one for HTTP. The credential store is shared between runs, which is
    // how the password outlives a restart.
    ProgramRun(const std::filesystem::path& dir, std::shared_ptr<MemoryCredentialStore> store, const std::string& ca_pem) {
        app::AppStateOptions o;
        o.credentials = std::move(store);
        o.mail_trust = *tls::TrustAnchors::from_pem(ca_pem);
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        env.extra_ca_pem = test::test_certificates().ca_pem;
        o.http = env;
        app.manage(app::AppState::create(dir, std::move(o)));
        state = app.state();
        db = storage::testing::open_or_die(state->db_path());
        state->startup()->fill_database(db);
    }
    // The watcher is a task on the runtime, so it has to be stopped while the runtime still runs;
    // the other way round, waiting for its end could hang. It is empty in a run that started none.
    ~ProgramRun() {
        if (watcher) watcher->stop_blocking();
        rt.stop();
    }

    std::size_t count(std::string_view name) {
        std::lock_guard lock(mu);
        return static_cast<std::size_t>(std::count(event_names.begin(), event_names.end(), name));
    }
    // Caught up and idling: the catch-up's inbox event, then the IDLE wait on the clock.
    bool start_and_wait_idle(const Account& account) {
        // Both conditions are needed. The event alone can come before the watcher idles, and a
        // pending wait alone says nothing about the catch-up. The event count starts at zero in
        // each run, so an event of an earlier run cannot satisfy it.
        watcher = mail::spawn_mailbox_watcher(app, account);
        return eventually([&] { return count("mail:inbox_changed") >= 1 && clock.pending_waits() > 0; });
    }
    std::optional<std::string> setting(const std::string& key) { return storage::db_get_setting(*db, key).value(); }

    // Measures real time, because the run's manual clock stands still unless it is advanced. The
    // condition is tested before the deadline, so it is checked at least once even with a bound of
    // zero.
    template <class Pred>
    static bool eventually(Pred pred, std::chrono::milliseconds bound = velta::test::kPatience) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

std::string command_mail(const std::string& to, const std::string& from, const std::string& subject,
                         const std::string& id) {
    // Mail lines end in CRLF, and the empty line divides the headers from the body. The Message-ID
    // is what the test later recognises a forwarded mail by, so each delivery needs its own.
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
           "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\nPlease.\r\n";
}

TEST(ListCommandMailsDovecot, EachIsForwardedOnceAcrossARestartAndANewUidValidity) {
    // Done before the first watcher starts, so that command mails it meets already have somewhere
    // to go.
    commands::register_list_handoffs();
    const UiLanguage saved_language = ui_language();
    set_ui_language(UiLanguage::English);
    test::DovecotPeer& dovecot = test::DovecotPeer::shared();
    const test::DovecotUser user = dovecot.new_user("listcmd");
    auto model = test::default_services_model();
    model.lists = test::sample_lists(user.name);
    test::FakeMakerServices services(false, std::move(model));
    // Lists the Message-IDs in the order the service holds them, read through with_model because
    // requests arrive on other threads. Repeats are kept, so a mail forwarded twice appears twice.
    // A body without a text messageId is left out.
    auto forwarded = [&] {
        return services.with_model([](auto& m) {
            std::vector<std::string> ids;
            for (const auto& [list, body] : m.mail_commands)
                if (const json::Value* id = body.find("messageId"); id && id->is_string()) ids.push_back(id->as_string());
            return ids;
        });
    };

    storage::testing::TempDir dir;
    // Created outside the runs, like the folder: together they are what remains when the program
    // closes.
    auto store = std::make_shared<MemoryCredentialStore>();
    Account account;
    account.id = "acc-lists";
    account.email = user.name;
    account.imap_host = "localhost";
    account.imap_port = dovecot.imaps_port();
    account.imap_security = Security::Ssl;
    account.created_at = 1;
    ASSERT_TRUE(store->set(kCredentialService, account.id, user.password).ok());
    // The two saved marks that decide what counts as new: one past the last UID handled, and the
    // UIDVALIDITY it belongs to. The first mail has UID 1, so the mark becomes 2 after it.
    const std::string uid_key = mail::list_commands_uid_key(account.id);
    const std::string validity_key = mail::list_commands_validity_key(account.id);

    {
        ProgramRun run(dir.path(), store, dovecot.ca_pem());
        // The account and the settings are written in this run alone. The later ones find them in
        // the database, as a restarted program would.
        ASSERT_TRUE(storage::db_upsert_account(*run.db, account).ok());
        ASSERT_TRUE(storage::db_set_setting(*run.db, std::string(kListsBaseUrlSetting), services.api_base_url()).ok());
        ASSERT_TRUE(storage::db_set_setting(*run.db, "directory_session_token", std::string(test::kDefaultSessionToken)).ok());
        ASSERT_TRUE(run.start_and_wait_idle(account));
        // Delivered after the watcher idles, so this mail is noticed as a new arrival and not by
        // the catch-up, which the second run covers.
        dovecot.lmtp_deliver(user, command_mail(user.name, "jo@example.net", "subscribe club", "<c1@test>"));
        ASSERT_TRUE(run.eventually([&] { return run.setting(uid_key) == std::optional<std::string>("2"); }));
        EXPECT_EQ(forwarded(), std::vector<std::string>{"<c1@test>"});
    }

    // Delivered while the program is closed: the next start catches up from the kept mark.
    dovecot.lmtp_deliver(user, command_mail(user.name, "ann@example.net", "unsubscribe club", "<c2@test>"));
    {
        ProgramRun run(dir.path(), store, dovecot.ca_pem());
        ASSERT_TRUE(run.start_and_wait_idle(account));
        // The mark moves from 2 to 3, so the catch-up took UID 2 alone. Had it started from the
        // beginning, <c1@test> would be listed twice.
        ASSERT_TRUE(run.eventually([&] { return run.setting(uid_key) == std::optional<std::string>("3"); }));
        EXPECT_EQ(forwarded(), (std::vector<std::string>{"<c1@test>", "<c2@test>"}));
    }

    // The INBOX gets another UIDVALIDITY while closed: its old UIDs mean nothing
    // any more, so the two command mails in it are not taken as new.
    const std::string old_validity = ProgramRun(dir.path(), store, dovecot.ca_pem()).setting(validity_key).value_or("");
    ASSERT_FALSE(old_validity.empty());
    // IMAP expects a new UIDVALIDITY to be greater than the one before, hence the addition. The
    // size of the step has no meaning beyond making the value differ.
    const std::string new_validity = std::to_string(std::stoull(old_validity) + 1000);
    dovecot.doveadm({"mailbox", "update", "-u", user.name, "--uid-validity", new_validity, "INBOX"});
    {
        ProgramRun run(dir.path(), store, dovecot.ca_pem());
        ASSERT_TRUE(run.start_and_wait_idle(account));
        // The new validity has to be saved before the next delivery. A mail arriving earlier could
        // be counted among those already in the INBOX and not be forwarded.
        ASSERT_TRUE(run.eventually([&] { return run.setting(validity_key) == std::optional<std::string>(new_validity); }));
        dovecot.lmtp_deliver(user, command_mail(user.name, "cy@example.net", "subscribe club", "<c3@test>"));
        // Waits for three or more and not for exactly three, so a surplus ends the wait at once
        // and is then reported by the full comparison at the end.
        ASSERT_TRUE(run.eventually([&] { return forwarded().size() >= 3; }));
        // The mails kept their UIDs under the new validity: the first two are 1 and 2, this one is
        // 3, so the mark ends at 4.
        ASSERT_TRUE(run.eventually([&] { return run.setting(uid_key) == std::optional<std::string>("4"); }));
    }
    // Compared after the last run has been closed, when no watcher is left to forward anything
    // more. Each mail appears once, in the order of delivery.
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"<c1@test>", "<c2@test>", "<c3@test>"}));
    set_ui_language(saved_language);
}

}  // namespace
}  // namespace velta::lists

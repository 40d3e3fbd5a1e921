#pragma once
// The running application as the watchers see it, on a real runtime with a
// manual clock: a database behind the start-up gate, a memory credential
// store holding the account's password, the test CA (or Dovecot's) trusted,
// and every emitted event recorded in order.

#include <chrono>
#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "core/credential_store.h"
#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "mail/tls/trust_anchors.h"
#include "notify/notifier.h"
#include "platform/desktop_notifications.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "support/manual_clock.h"
#include "support/patience.h"
#include "support/test_certs.h"

namespace velta::mail::testing {

struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload; }

// The notification service as the notifier reaches it: what it was asked to show.
struct RecordingDesktop final : platform::DesktopNotifications {
    std::mutex mu;
    std::vector<platform::DesktopNotice> shown;
    void show(platform::DesktopNotice notice, std::function<void(Result<>)> done) override {
        {
            std::lock_guard lock(mu);
            shown.push_back(std::move(notice));
        }
        if (done) done(ok());
    }
    bool available() const override { return true; }
    std::vector<platform::DesktopNotice> notices() {
        std::lock_guard lock(mu);
        return shown;
    }
};

struct WatchFixture {
    storage::testing::TempDir dir;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::mutex mu;
    std::vector<Event> events;
    Runtime rt{2, 2};
    // After the runtime: its parked waits go before the runtime's services.
    test::ManualClock clock;
    app::AppHandle app{rt,
                       [this](std::string_view name, std::string_view payload) -> Result<Unit> {
                           std::lock_guard lock(mu);
                           events.push_back({std::string(name), std::string(payload)});
                           return Unit{};
                       },
                       clock};
    app::AppState* state = nullptr;
    std::shared_ptr<storage::Db> db;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();

    explicit WatchFixture(const std::string& ca_pem = test::test_certs().ca.cert_pem,
                          app::WatcherSpawner spawner = {}) {
        set_ui_language(UiLanguage::English);
        app::AppStateOptions o;
        o.spawn_watcher = std::move(spawner);
        o.credentials = store;
        o.mail_trust = *tls::TrustAnchors::from_pem(ca_pem);
        auto created = app::AppState::create(dir.path(), std::move(o));
        app::AppState* raw = created.get();
        notify::NotifierHooks hooks;
        hooks.window_focused = [raw] { return raw->main_window_focused().load(); };
        created->install_notifier(notify::Notifier::create(desktop, std::move(hooks)));
        app.manage(std::move(created));
        state = app.state();
        db = storage::testing::open_or_die(state->db_path());
        state->startup()->fill_database(db);
        state->main_window_focused().store(false);
    }
    ~WatchFixture() { rt.stop(); }

    Account account(std::uint16_t port, std::string email = "me@test.local", std::string password = "secret") {
        Account a;
        a.id = "acc";
        a.email = std::move(email);
        a.imap_host = "localhost";
        a.imap_port = port;
        a.imap_security = Security::Ssl;
        a.created_at = 1;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        EXPECT_TRUE(store->set(kCredentialService, a.id, password).ok());
        return a;
    }

    std::vector<Event> seen() {
        std::lock_guard lock(mu);
        return events;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : seen()) out.push_back(e.name);
        return out;
    }
    std::size_t count(std::string_view name) {
        std::size_t n = 0;
        for (auto& e : seen()) n += e.name == name;
        return n;
    }

    // Waits (in real time, bounded) for the runtime to reach a state; the
    // clock itself only moves through advance().
    template <class Pred>
    bool eventually(Pred pred, std::chrono::milliseconds bound = velta::test::kPatience) {
        return velta::test::eventually(std::move(pred), bound);
    }
    // Advances once something waits on the clock.
    bool advance_when_waiting(Duration d, std::size_t waits = 1) {
        if (!eventually([&] { return clock.pending_waits() >= waits; })) return false;
        clock.advance(d);
        return true;
    }
};

}  // namespace velta::mail::testing

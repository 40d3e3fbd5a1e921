// An account's secret against what can come between its write and its row:
// the program stopping (the next start finds the account rows and the
// keyring as they were at that moment: no moment of a save leaves an account
// row without a secret to sign in with), and the account's deletion.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "accounts/account_passwords.h"
#include "accounts/account_entries.h"
#include "accounts/account_notes.h"
#include "accounts/account_sweep.h"
#include "accounts/account_saves.h"
#include "app/account_change_locks.h"
#include "oauth/pending_logins.h"
#include "app/watcher_map.h"
#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "core/secret_writes.h"
#include "core/task_handle.h"
#include "json/convert.h"
#include "oauth/token_store.h"
#include "storage/db/accounts.h"
#include "support/reply_capture.h"
#include "support/patience.h"
#include "sync_service/link/device_bundle.h"
#include "sync/synced_account.h"

namespace velta::commands {
namespace {

using testing::AccountFixture;
using testing::save_account_args;

Account account(std::string id) { return testing::password_account(std::move(id)); }

// A memory keyring that runs a hook just before and just after each write:
// the moments a stop can fall between the save's writes.
class StoppableKeyring final : public CredentialStore {
public:
    MemoryCredentialStore inner;
    std::function<void()> at_each_write;

    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override { return inner.get(s, u); }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        if (at_each_write) at_each_write();
        auto r = inner.set(s, u, v);
        if (at_each_write) at_each_write();
        return r;
    }
    Result<> remove(std::string_view s, std::string_view u) override {
        if (at_each_write) at_each_write();
        auto r = inner.remove(s, u);
        if (at_each_write) at_each_write();
        return r;
    }
};

// What a start after the stop finds.
struct AtTheStop {
    bool row = false;
    std::optional<std::string> secret;
};

TEST(AccountSave, AStopBetweenTheSecretAndTheRowLeavesASecretToSignInWith) {
    struct Case {
        const char* name;
        bool existing;  // saved before with "old-password"
    };
    for (const Case& c : {Case{"a new account", false}, Case{"an account's new password", true}}) {
        SCOPED_TRACE(c.name);
        auto keyring = std::make_shared<StoppableKeyring>();
        AccountFixture f(keyring);
        if (c.existing) {
            ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "old-password")).ok);
        }
        auto db = f.db();
        std::mutex mu;
        std::vector<AtTheStop> moments;
        keyring->at_each_write = [&] {
            AtTheStop now;
            now.row = storage::db_get_account(*db, "acc").value().has_value();
            if (auto named = accounts::read_saved_account_password(*db, keyring->inner, "acc"); named.ok())
                now.secret = std::move(named).value();
            std::lock_guard lock(mu);
            moments.push_back(std::move(now));
        };
        auto saved = f.answer("save_account", save_account_args(account("acc"), "new-password"));
        ASSERT_TRUE(saved.ok) << saved.json;
        keyring->at_each_write = nullptr;
        ASSERT_FALSE(moments.empty());
        for (std::size_t i = 0; i < moments.size(); ++i) {
            SCOPED_TRACE(i);
            const AtTheStop& m = moments[i];
            if (!m.row) continue;  // no account to sign in to
            ASSERT_TRUE(m.secret) << "a stop here leaves the account without a secret";
            EXPECT_TRUE(*m.secret == "old-password" || *m.secret == "new-password") << *m.secret;
        }
    }
}

// A save of the account has written its secret and waits for its row when
// the account is deleted: the deletion's removal waits for the save, so the
// save's undo cannot bring back a deleted account's password.
TEST(AccountSave, ADeletionDuringASaveRemovesTheSecretAfterTheSavesUndo) {
    auto keyring = std::make_shared<StoppableKeyring>();
    AccountFixture f(keyring);
    ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "old-password")).ok);
    SecretWrites pending(*keyring);
    ASSERT_TRUE(pending.set("acc", "new-password").ok());
    const std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<bool> removal_reached_the_store{false};
    keyring->at_each_write = [&] {
        if (std::this_thread::get_id() != test_thread) removal_reached_the_store = true;
    };
    std::shared_ptr<test::ReplyCapture> capture;
    platform::Invocation call = test::make_call("delete_account", R"({"id":"acc"})", capture);
    ASSERT_TRUE(dispatch_command(f.app, call));
    // The removal reaches the store or waits for the entry; no clock decides.
    (void)velta::test::eventually([&] { return removal_reached_the_store || keyring->entry_locks().waiting() > 0; });
    pending.undo();  // the save's row failed
    auto deleted = capture->wait();
    ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->json : "no answer");
    keyring->at_each_write = nullptr;
    EXPECT_EQ(keyring->inner.get(kCredentialService, "acc").value(), std::nullopt)
        << "the deleted account's password came back";
}

// Every keyring entry the account may have.
std::vector<std::string> entries_of(const std::string& id) {
    return accounts::account_entries(id)->all();
}

// The password a start signs the account in with, from what the keyring holds.
std::optional<std::string> password_at_start(storage::Db& db, CredentialStore& keyring, const std::string& id) {
    EXPECT_TRUE(accounts::sweep_account_secrets(db, keyring).ok());
    auto password = accounts::read_saved_account_password(db, keyring, id);
    if (!password.ok()) return std::nullopt;
    return std::move(password).value();
}

// Watchers that run until they are stopped.
app::WatcherSpawner idle_watchers() {
    return [](const app::AppHandle& app, const Account&) {
        return spawn_task(app.executor(), [](CancelToken token) -> Task<void> { co_await token.cancelled(); });
    };
}

bool watcher_runs(app::AppState& state, const std::string& id) {
    auto guard = state.watchers()->lock.lock_blocking();
    return state.watchers()->running.contains(id);
}

// Two commands on one account, the second sent from inside the first.
struct Order {
    const char* first;
    const std::string& first_args;
    const char* second;
    const std::string& second_args;
};

// The keyring's hook that sends the second command at the first one's write
// number `stop`, then holds that write until the second has answered or
// waits on a lock the first holds.
std::function<void()> second_at_write(AccountFixture& f, StoppableKeyring& keyring, const Order& order, int stop,
                                      std::atomic<bool>& sent, std::shared_ptr<test::ReplyCapture>& second) {
    auto moment = std::make_shared<std::atomic<int>>(0);
    return [&f, &keyring, &order, stop, &sent, &second, moment] {
        if (sent || (*moment)++ != stop) return;
        sent = true;
        platform::Invocation call = test::make_call(order.second, order.second_args, second);
        ASSERT_TRUE(dispatch_command(f.app, call));
        (void)velta::test::eventually([&] {
            return second->now() || keyring.entry_locks().waiting() > 0 || f.state->account_changes().waiting() > 0;
        });
    };
}

// The second command is sent at one moment of the first one's keyring
// writes, and the first goes on once the second has answered or waits for
// it: every order of the two, decided by the test and not by a clock.
TEST(AccountSave, ASaveAndADeletionOfOneAccountFindEachOtherWhole) {
    const std::string save = save_account_args(account("acc"), "new-password");
    const std::string remove = R"({"id":"acc"})";
    for (const Order& order : {Order{"save_account", save, "delete_account", remove},
                               Order{"delete_account", remove, "save_account", save}}) {
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(std::string(order.second) + " at moment " + std::to_string(stop) + " of " + order.first);
            auto keyring = std::make_shared<StoppableKeyring>();
            AccountFixture f(keyring, std::chrono::seconds(35), idle_watchers());
            ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "old-password")).ok);
            std::atomic<bool> sent{false};
            std::shared_ptr<test::ReplyCapture> second;
            keyring->at_each_write = second_at_write(f, *keyring, order, stop, sent, second);
            auto first = f.answer(order.first, order.first_args);
            ASSERT_TRUE(first.ok) << first.json;
            if (!sent) break;  // past the first command's last write
            auto answered = second->wait();
            ASSERT_TRUE(answered && answered->ok) << (answered ? answered->json : "no answer");
            keyring->at_each_write = nullptr;

            auto db = f.db();
            const bool row = storage::db_get_account(*db, "acc").value().has_value();
            if (row) {
                EXPECT_EQ(password_at_start(*db, keyring->inner, "acc"), std::string("new-password"))
                    << "the account stays without its password";
                EXPECT_TRUE(watcher_runs(*f.state, "acc")) << "the account stays without its watcher";
            } else {
                for (const auto& user : entries_of("acc"))
                    EXPECT_EQ(keyring->inner.get(kCredentialService, user).value(), std::nullopt) << user;
                EXPECT_FALSE(watcher_runs(*f.state, "acc")) << "a deleted account's watcher runs";
            }
        }
    }
}

// A device bundle's apply and a save of one of its accounts, the second
// started at each moment of the first one's keyring writes: the row ends
// with the servers of one and the password of the same one.
TEST(AccountSave, ABundlesApplyAndASaveOfItsAccountFindEachOtherWhole) {
    Account saved = account("acc");
    saved.imap_host = "imap.saved.example";
    Account bundled = account("acc");
    bundled.imap_host = "imap.bundled.example";
    const std::string save = save_account_args(saved, "saved-password");
    DeviceBundle bundle;
    bundle.version = kDeviceBundleVersion;
    bundle.accounts.push_back({bundled, std::string("bundled-password"), std::nullopt});
    const sync::LinkedSession session{"https://api.example", "https://api.example", "session", std::nullopt};
    for (const bool bundle_first : {true, false}) {
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(std::string(bundle_first ? "the save" : "the apply") + " at moment " + std::to_string(stop));
            auto keyring = std::make_shared<StoppableKeyring>();
            AccountFixture f(keyring);
            ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "old-password")).ok);
            auto db = f.db();
            std::atomic<int> moment{0};
            std::atomic<bool> sent{false};
            std::atomic<bool> applied{false};
            std::shared_ptr<test::ReplyCapture> second;
            std::thread apply;
            const auto run_apply = [&] {
                EXPECT_TRUE(sync::apply_device_bundle(*db, *keyring, bundle, session).ok());
                applied = true;
            };
            keyring->at_each_write = [&] {
                if (sent || moment++ != stop) return;
                sent = true;
                if (bundle_first) {
                    platform::Invocation call = test::make_call("save_account", save, second);
                    ASSERT_TRUE(dispatch_command(f.app, call));
                } else {
                    apply = std::thread(run_apply);
                }
                (void)velta::test::eventually([&] {
                    return (bundle_first ? second->now().has_value() : applied.load()) ||
                           keyring->entry_locks().waiting() > 0 || f.state->account_changes().waiting() > 0;
                });
            };
            if (bundle_first) {
                run_apply();
            } else {
                auto first = f.answer("save_account", save);
                ASSERT_TRUE(first.ok) << first.json;
            }
            if (!sent) break;  // past the first one's last write
            if (apply.joinable()) apply.join();
            if (second) {
                auto answered = second->wait();
                ASSERT_TRUE(answered && answered->ok) << (answered ? answered->json : "no answer");
            }
            keyring->at_each_write = nullptr;
            auto row = storage::db_get_account(*db, "acc").value();
            ASSERT_TRUE(row);
            const std::string expected = row->imap_host == saved.imap_host ? "saved-password" : "bundled-password";
            EXPECT_EQ(password_at_start(*db, keyring->inner, "acc"), expected) << "beside " << row->imap_host;
        }
    }
}

// A reconnect of an OAuth account and its deletion, the second started at
// each moment of the first one's keyring writes: a deleted account keeps no
// tokens and no watcher, a kept one has both.
TEST(AccountSave, AReconnectAndADeletionOfOneAccountFindEachOtherWhole) {
    const std::string reconnect = R"({"accountId":"acc","flowId":"flow","email":"me@example.org"})";
    const std::string remove = R"({"id":"acc"})";
    for (const Order& order : {Order{"reconnect_oauth_account", reconnect, "delete_account", remove},
                               Order{"delete_account", remove, "reconnect_oauth_account", reconnect}}) {
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(std::string(order.second) + " at moment " + std::to_string(stop) + " of " + order.first);
            auto keyring = std::make_shared<StoppableKeyring>();
            AccountFixture f(keyring, std::chrono::seconds(35), idle_watchers());
            Account oauth = account("acc");
            oauth.auth_method = AuthMethod::Oauth;
            oauth.provider = "microsoft";
            ASSERT_TRUE(storage::db_upsert_account(*f.db(), oauth).ok());
            ASSERT_TRUE(accounts::store_refreshed_tokens(nullptr, keyring->inner, "acc", {"microsoft", "r-0", "a-0", 1}).ok());
            f.state->pending_logins().insert("flow", {{"microsoft", "r-1", "a-1", 4'000'000'000}, "me@example.org"});
            std::atomic<bool> sent{false};
            std::shared_ptr<test::ReplyCapture> second;
            keyring->at_each_write = second_at_write(f, *keyring, order, stop, sent, second);
            auto first = f.answer(order.first, order.first_args);
            ASSERT_TRUE(first.ok) << first.json;
            if (!sent) break;
            auto answered = second->wait();
            ASSERT_TRUE(answered) << "no answer";
            keyring->at_each_write = nullptr;

            auto db = f.db();
            if (storage::db_get_account(*db, "acc").value()) {
                EXPECT_TRUE(keyring->inner.get(kCredentialService, accounts::account_entries("acc")->tokens()).value());
                EXPECT_TRUE(watcher_runs(*f.state, "acc")) << "the account stays without its watcher";
            } else {
                for (const auto& user : entries_of("acc"))
                    EXPECT_EQ(keyring->inner.get(kCredentialService, user).value(), std::nullopt) << user;
                EXPECT_FALSE(watcher_runs(*f.state, "acc")) << "a deleted account's watcher runs";
            }
        }
    }
}

// A save that moves the account to other servers with another password,
// stopped at any moment of its writes: the next start sends the old
// password to the old servers or the new one to the new servers, never one
// to the other's servers, and always has one to send.
// A new account's save, its deletion and a device bundle's apply that brings
// another, stopped at any of their keyring writes: an entry left without its
// row is one this store noted, which the next start removes (the keyring's
// other row-less entries may be another profile's, and stay).
TEST(AccountSave, AStopAnywhereInANewAccountsSaveOrItsDeletionLeavesNoEntryTheStartCannotClaim) {
    auto keyring = std::make_shared<StoppableKeyring>();
    AccountFixture f(keyring);
    auto db = f.db();
    std::vector<std::string> unclaimed;
    int moment = 0;
    keyring->at_each_write = [&] {
        ++moment;
        const auto noted = accounts::noted_account_secrets(*db).value();
        for (const std::string id : {"acc", "bundled"}) {
            bool held = false;
            for (const auto& user : entries_of(id))
                held = held || keyring->inner.get(kCredentialService, user).value().has_value();
            const bool row = storage::db_get_account(*db, id).value().has_value();
            if (held && !row && std::find(noted.begin(), noted.end(), id) == noted.end())
                unclaimed.push_back(id + " at moment " + std::to_string(moment));
        }
    };
    ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "new-password")).ok);
    ASSERT_TRUE(f.answer("delete_account", R"({"id":"acc"})").ok);
    DeviceBundle bundle;
    bundle.version = kDeviceBundleVersion;
    bundle.accounts.push_back({account("bundled"), std::string("bundled-password"), std::nullopt});
    const sync::LinkedSession session{"https://api.example", "https://api.example", "session", std::nullopt};
    ASSERT_TRUE(sync::apply_device_bundle(*db, *keyring, bundle, session).ok());
    keyring->at_each_write = nullptr;
    EXPECT_GT(moment, 0);
    EXPECT_EQ(unclaimed, std::vector<std::string>{}) << "an entry without its row that no start would remove";
    EXPECT_EQ(accounts::noted_account_secrets(*db).value(), std::vector<std::string>{})
        << "a note outlived its save, deletion or apply";
}

// Where a start after a stop now signs the account "acc" in, and with what.
struct AtStart {
    std::string imap_host;
    std::optional<std::string> password;
};

void start_after_a_stop(storage::Db& db, StoppableKeyring& keyring, std::vector<AtStart>& starts) {
    // The keyring as the stop leaves it, for a start of its own.
    MemoryCredentialStore then;
    for (const auto& user : entries_of("acc"))
        if (auto held = keyring.inner.get(kCredentialService, user).value()) {
            ASSERT_TRUE(then.set(kCredentialService, user, *held).ok());
        }
    auto row = storage::db_get_account(db, "acc").value();
    ASSERT_TRUE(row) << "the account went";
    starts.push_back({row->imap_host, password_at_start(db, then, "acc")});
}

TEST(AccountSave, AStopAnywhereInAMoveToOtherServersSendsEachPasswordOnlyToItsOwn) {
    auto keyring = std::make_shared<StoppableKeyring>();
    AccountFixture f(keyring);
    ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "old-password")).ok);
    Account moved = account("acc");
    moved.imap_host = "imap.moved.example";
    moved.smtp_host = "smtp.moved.example";
    auto db = f.db();
    std::vector<AtStart> starts;
    keyring->at_each_write = [&] { start_after_a_stop(*db, *keyring, starts); };
    auto saved = f.answer("save_account", save_account_args(moved, "new-password"));
    ASSERT_TRUE(saved.ok) << saved.json;
    keyring->at_each_write = nullptr;
    ASSERT_FALSE(starts.empty());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(starts[i].password) << "no password to sign in to " << starts[i].imap_host;
        const std::string expected = starts[i].imap_host == moved.imap_host ? "new-password" : "old-password";
        EXPECT_EQ(*starts[i].password, expected) << "sent to " << starts[i].imap_host;
    }
    // The entry of today's form (the id) held the old password: it has gone.
    EXPECT_EQ(keyring->inner.get(kCredentialService, "acc").value(), std::nullopt);
    EXPECT_EQ(accounts::read_saved_account_password(*db, keyring->inner, "acc").value(), "new-password");
}

// The account moved to other servers from another device, through a
// bundle that brings its password, one that brings none, or a sync item
// (which never does), stopped at any moment of the keyring writes: a start
// then signs in to the old servers with the old password or to the new ones
// with the password given for them, and to the new ones with none when
// none came.
TEST(AccountSave, AStopAnywhereInAChangeOfServersFromElsewhereSendsEachPasswordOnlyToItsOwn) {
    Account moved = account("acc");
    moved.imap_host = "imap.moved.example";
    moved.smtp_host = "smtp.moved.example";
    // Another device's choice, never pinned here.
    moved.allow_invalid_certs = true;
    const sync::LinkedSession session{"https://api.example", "https://api.example", "session", std::nullopt};
    struct Case {
        const char* name;
        std::optional<std::string> brought;
        bool synced;
    };
    for (const Case& c : {Case{"a bundle with its password", std::string("bundled-password"), false},
                          Case{"a bundle without one", std::nullopt, false}, Case{"a sync item", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        auto keyring = std::make_shared<StoppableKeyring>();
        AccountFixture f(keyring);
        ASSERT_TRUE(f.answer("save_account", save_account_args(account("acc"), "old-password")).ok);
        auto db = f.db();
        std::vector<AtStart> starts;
        const auto start_now = [&] { start_after_a_stop(*db, *keyring, starts); };
        keyring->at_each_write = start_now;
        if (c.synced) {
            auto applied = sync::testing::apply_synced_account(*db, *keyring, moved);
            ASSERT_TRUE(applied.ok()) << applied.error().text();
        } else {
            DeviceBundle bundle;
            bundle.version = kDeviceBundleVersion;
            bundle.accounts.push_back({moved, c.brought, std::nullopt});
            auto applied = sync::apply_device_bundle(*db, *keyring, bundle, session);
            ASSERT_TRUE(applied.ok()) << applied.error().text();
        }
        keyring->at_each_write = nullptr;
        start_now();
        for (std::size_t i = 0; i < starts.size(); ++i) {
            SCOPED_TRACE(i);
            const bool at_new = starts[i].imap_host == moved.imap_host;
            EXPECT_EQ(starts[i].password, at_new ? c.brought : std::optional<std::string>("old-password"))
                << "sent to " << starts[i].imap_host;
        }
        EXPECT_EQ(starts.back().imap_host, moved.imap_host);
    }
}

}  // namespace
}  // namespace velta::commands

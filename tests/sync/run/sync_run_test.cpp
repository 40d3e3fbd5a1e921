// Two devices of one directory account against the stand-in's sync store:
// what one changes reaches the other, the service holds only sealed texts,
// and a misbehaving service can withhold or replay items but never make a
// device apply something it did not seal. The counters and the push
// batches of a run.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "accounts/account_passwords.h"
#include "accounts/account_entries.h"
#include "app/account_change_locks.h"
#include "app/watcher_map.h"
#include "core/task_handle.h"
#include "commands/veltatransfer/transfer_fixture.h"
#include "core/base64.h"
#include "core/secret_writes.h"
#include "core/task_strand.h"
#include "json/convert.h"
#include "records/sync.h"
#include "oauth/token_store.h"
#include "storage/db/accounts.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/signatures.h"
#include "storage/db/vltr_identities.h"
#include "support/fake_sync_routes.h"
#include "support/manual_clock.h"
#include "support/patience.h"
#include "sync/run/sealed_element.h"
#include "sync/run/sync_keys.h"
#include "sync/sync_fixture.h"
#include "sync/sync_state.h"
#include "veltatransfer/directory/directory_http.h"
#include "veltatransfer/identity/identity_helpers.h"

namespace velta::sync {
namespace {

using commands::testing::Profile;
using test::StoredSyncItem;

class SyncRun : public commands::testing::ServicesFixture {
protected:
    void SetUp() override {
        services.with_model([&](test::FakeServicesModel& m) {
            m.account("acct-alice")->key->ed25519 = base64_encode(identity.ed25519_public);
            return 0;
        });
        for (Profile* p : {&first, &second}) {
            p->set("directory_account_id", "acct-alice");
            ASSERT_TRUE(storage::db_save_vltr_identity(*p->db(), transfer::vltr_identity_key_record(identity)).ok());
        }
    }
    SyncReport sync(Profile& p) { return p.read<SyncReport>("sync_now"); }
    SyncKeys keys() const { return derive_sync_keys(identity); }
    // An item sealed under the account's keys as another device would.
    StoredSyncItem sealed_item(const std::string& collection, const std::string& id, const std::string& data,
                               std::optional<std::string> element = std::nullopt) {
        const std::string plain = R"({"collection":")" + collection + R"(","id":")" + id + R"(","data":)" + data + "}";
        auto sealed = sync_seal_element(keys(), std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        return {collection, element.value_or(sync_element_id(keys(), collection, id)), 0, *sealed, false};
    }

    test::ManualClock clock;
    transfer::VltrIdentity identity = transfer::VltrIdentity::generate("alice@example.org", clock);
    test::FakeSyncRoutes store{services};
    Profile first{rt, services, std::string(test::kDefaultSessionToken)};
    Profile second{rt, services, std::string(test::kDefaultSessionToken)};
};

TEST_F(SyncRun, ChangesTravelSealedBetweenDevices) {
    ASSERT_TRUE(storage::db_upsert_account(*first.db(), testing::sync_account("A", "ann@example.org", 1)).ok());
    ASSERT_TRUE(storage::db_save_signature(*first.db(), {"S1", "A", "Home", "Warm regards, Ann", true, 2}).ok());
    first.set("prefs", R"({"blockedSenders":["spam@shop.example"]})");
    ASSERT_TRUE(storage::db_set_sender_category(*first.db(), "news@shop.example", std::string("promotions"), false).ok());

    const SyncReport pushed = sync(first);
    EXPECT_EQ(pushed.pushed, 4);
    const std::string held = store.dump("acct-alice");
    for (std::string_view plain : {"ann@example.org", "Warm regards", "spam@shop.example", "news@shop.example", "\"A\""})
        EXPECT_EQ(held.find(plain), std::string::npos) << plain;

    const SyncReport pulled = sync(second);
    EXPECT_EQ(pulled.pulled, 4);
    EXPECT_EQ(pulled.accounts_changed, std::vector<std::string>{"A"});
    EXPECT_TRUE(pulled.signatures_changed && pulled.prefs_changed && pulled.model_changed);
    auto signatures = storage::db_list_signatures(*second.db(), "A");
    ASSERT_TRUE(signatures.ok());
    ASSERT_EQ(signatures->size(), 1u);
    EXPECT_EQ((*signatures)[0].body, "Warm regards, Ann");
    EXPECT_EQ(*storage::db_get_setting(*second.db(), "prefs"), R"({"blockedSenders":["spam@shop.example"]})");
    EXPECT_EQ(*storage::db_non_gmail_sender_categories(*second.db()),
              (std::vector<std::pair<std::string, std::string>>{{"news@shop.example", "promotions"}}));

    // Nothing changed: the second run of each pushes nothing.
    EXPECT_EQ(sync(second).pushed, 0);
    const auto posts_before = store.script([](test::SyncStoreScript& s) { return s.push_sizes.size(); });
    EXPECT_EQ(sync(first).pushed, 0);
    EXPECT_EQ(store.script([](test::SyncStoreScript& s) { return s.push_sizes.size(); }), posts_before);

    // A deletion travels as a null ciphertext; an item only left out of the
    // collection (a Gmail-sorted sender) is never deleted remotely.
    ASSERT_TRUE(storage::db_delete_signature(*first.db(), "S1").ok());
    storage::testing::with(*first.db(), [](storage::Connection& c) {
        storage::testing::exec(c, "UPDATE category_senders SET origin = 'gmail'");
    });
    EXPECT_EQ(sync(first).pushed, 1);
    const SyncReport removed = sync(second);
    EXPECT_TRUE(removed.signatures_changed);
    EXPECT_TRUE(storage::db_list_signatures(*second.db(), "A")->empty());
    EXPECT_EQ(storage::db_non_gmail_sender_categories(*second.db())->size(), 1u);
}

// Deleting an account leaves the user's decisions on its mail: the example
// stays in the store and the next run pushes no deletion of it, so the other
// devices keep it and the account, added again, finds it.
TEST_F(SyncRun, ADeletedAccountKeepsItsDecisionsHereAndElsewhere) {
    ASSERT_TRUE(storage::db_upsert_account(*first.db(), testing::sync_account("A", "ann@example.org", 1)).ok());
    storage::testing::with(*first.db(), [](storage::Connection& c) {
        storage::testing::exec(c, "INSERT INTO emails_cache (id, account_id, folder, uid, message_id) VALUES "
                                  "('A:INBOX:1', 'A', 'INBOX', 1, '<m1@x>')");
    });
    ASSERT_TRUE(storage::db_set_user_category(*first.db(), "A", "INBOX", 1, std::string("newsletters")).ok());
    EXPECT_EQ(sync(first).pushed, 2);
    const std::string element = sync_element_id(keys(), "examples", "category:A:m1@x");

    const auto deleted = first.answer("delete_account", R"({"id":"A"})");
    ASSERT_TRUE(deleted.ok) << deleted.json;
    EXPECT_EQ(storage::db_model_example_ids(*first.db()).value(), std::vector<std::string>{"category:A:m1@x"});
    sync(first);
    EXPECT_EQ(storage::db_model_example_ids(*first.db()).value(), std::vector<std::string>{"category:A:m1@x"});
    const auto example = store.script([&](test::SyncStoreScript& s) {
        std::optional<StoredSyncItem> found;
        for (const auto& i : s.items["acct-alice"])
            if (i.item_id == element) found = i;
        return found;
    });
    ASSERT_TRUE(example);
    EXPECT_FALSE(example->deleted);
    EXPECT_TRUE(example->ciphertext);
}

// An account deleted on another device while a save of it here has written
// its secret and waits for its row: the run's removal of the account's
// secrets waits for the save, so the save's undo cannot leave the deleted
// account's password behind.
TEST_F(SyncRun, ADeletionFromElsewhereRemovesTheSecretAfterASavesUndo) {
    ASSERT_TRUE(storage::db_upsert_account(*first.db(), testing::sync_account("A", "ann@example.org", 1)).ok());
    sync(first);
    EXPECT_EQ(sync(second).accounts_changed, std::vector<std::string>{"A"});
    CredentialStore& keyring = *second.state->credentials();
    ASSERT_TRUE(keyring.set(kCredentialService, "A", "old-password").ok());
    ASSERT_TRUE(first.answer("delete_account", R"({"id":"A"})").ok);
    sync(first);

    SecretWrites pending(keyring);
    ASSERT_TRUE(pending.set("A", "new-password").ok());
    std::shared_ptr<test::ReplyCapture> capture;
    platform::Invocation call = test::make_call("sync_now", "{}", capture);
    ASSERT_TRUE(commands::dispatch_command(second.app, call));
    // The run either ends or its removal waits for the entry; no clock decides.
    (void)velta::test::eventually([&] { return capture->count() > 0 || keyring.entry_locks().waiting() > 0; });
    pending.undo();  // the save's row failed
    auto ran = capture->wait();
    ASSERT_TRUE(ran && ran->ok) << (ran ? ran->json : "no answer");
    EXPECT_EQ(json::from_text<SyncReport>(ran->json).value().accounts_deleted, std::vector<std::string>{"A"});
    EXPECT_EQ(keyring.get(kCredentialService, "A").value(), std::nullopt) << "the deleted account's password stayed";
}

// The account is saved here again while the run applies its deletion from
// another device: the run's removal of the deleted account's secrets waits
// (the test holds one of its entries), and the save comes in then. The
// save's account keeps the password it was saved with.
TEST_F(SyncRun, ASaveHereDuringTheRunsDeletionKeepsItsPassword) {
    const Account a = testing::sync_account("A", "ann@example.org", 1);
    ASSERT_TRUE(storage::db_upsert_account(*first.db(), a).ok());
    sync(first);
    EXPECT_EQ(sync(second).accounts_changed, std::vector<std::string>{"A"});
    CredentialStore& keyring = *second.state->credentials();
    ASSERT_TRUE(keyring.set(kCredentialService, "A", "old-password").ok());
    ASSERT_TRUE(first.answer("delete_account", R"({"id":"A"})").ok);
    sync(first);

    auto held = keyring.entry_locks().hold(accounts::account_entries("A")->tokens());
    std::shared_ptr<test::ReplyCapture> run;
    platform::Invocation run_call = test::make_call("sync_now", "{}", run);
    ASSERT_TRUE(commands::dispatch_command(second.app, run_call));
    (void)velta::test::eventually([&] { return run->count() > 0 || keyring.entry_locks().waiting() > 0; });
    ASSERT_EQ(run->count(), 0) << "the run removed nothing";
    std::shared_ptr<test::ReplyCapture> save;
    platform::Invocation save_call = test::make_call(
        "save_account", R"({"req":{"account":)" + json::to_text(a) + R"(,"password":"saved-here"}})", save);
    ASSERT_TRUE(commands::dispatch_command(second.app, save_call));
    // The save ends, or waits for the run to be done with the account.
    (void)velta::test::eventually([&] { return save->count() > 0 || second.state->account_changes().waiting() > 0; });
    held.reset();
    auto ran = run->wait();
    ASSERT_TRUE(ran && ran->ok) << (ran ? ran->json : "no answer");
    auto saved = save->wait();
    ASSERT_TRUE(saved && saved->ok) << (saved ? saved->json : "no answer");
    ASSERT_TRUE(storage::db_get_account(*second.db(), "A").value());
    auto password = accounts::read_saved_account_password(*second.db(), keyring, "A");
    ASSERT_TRUE(password.ok()) << "the saved account lost its password: " << password.error().text();
    EXPECT_EQ(*password, "saved-here");
}

// A run whose pull fails after a page that deleted an account from another
// device: the deleted account's watcher still stops and its secrets go.
TEST_F(SyncRun, ARunFailingAfterAPageStillStopsTheWatcherOfTheAccountItDeleted) {
    const auto idle = [](const app::AppHandle& app, const Account&) {
        return spawn_task(app.executor(), [](CancelToken token) -> Task<void> { co_await token.cancelled(); });
    };
    Profile watched{rt, services, std::string(test::kDefaultSessionToken), system_clock(), idle};
    watched.set("directory_account_id", "acct-alice");
    ASSERT_TRUE(storage::db_save_vltr_identity(*watched.db(), transfer::vltr_identity_key_record(identity)).ok());
    const auto watcher_runs = [&] {
        auto guard = watched.state->watchers()->lock.lock_blocking();
        return watched.state->watchers()->running.contains("A");
    };
    ASSERT_TRUE(storage::db_upsert_account(*first.db(), testing::sync_account("A", "ann@example.org", 1)).ok());
    sync(first);
    EXPECT_EQ(sync(watched).accounts_changed, std::vector<std::string>{"A"});
    ASSERT_TRUE(watcher_runs());
    CredentialStore& keyring = *watched.state->credentials();
    ASSERT_TRUE(keyring.set(kCredentialService, "A", "password").ok());
    ASSERT_TRUE(first.answer("delete_account", R"({"id":"A"})").ok);
    sync(first);
    // The page after the deletion holds an item without content, which ends the pull.
    store.put("acct-alice", {"prefs", sync_element_id(keys(), "prefs", "main"), 0, std::nullopt, false});
    store.script([](test::SyncStoreScript& s) { return s.page_size = 1; });

    const auto failed = watched.answer("sync_now");
    ASSERT_FALSE(failed.ok) << failed.json;
    EXPECT_EQ(storage::db_get_account(*watched.db(), "A").value(), std::nullopt);
    EXPECT_FALSE(watcher_runs()) << "the deleted account's watcher runs";
    EXPECT_EQ(keyring.get(kCredentialService, "A").value(), std::nullopt) << "the deleted account's password stayed";
}

TEST_F(SyncRun, BatchesVersionsAndTheKeyChange) {
    EXPECT_EQ(sync(first).pushed, 0);  // the key id is recorded
    for (int i = 0; i < 401; ++i)
        ASSERT_TRUE(storage::db_set_sender_category(*first.db(), "s" + std::to_string(i) + "@x.org",
                                                    std::string("primary"), false)
                        .ok());
    const std::string left_out = sync_element_id(keys(), "senders", "s0@x.org");
    store.script([&](test::SyncStoreScript& s) {
        s.omit_from_push_reply = {left_out};
        return 0;
    });
    // The pull after the push fails: what the pushes recorded stays.
    services.misbehave(test::ServiceBase::Api, "GET", "/v1/sync", test::error_reply(503, "unavailable"));
    const auto failed = first.answer("sync_now");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(storage::db_get_setting(*first.db(), "sync_last_error")->value_or(""), "");
    EXPECT_EQ(store.script([](test::SyncStoreScript& s) { return s.push_sizes; }), (std::vector<std::size_t>{400, 1}));
    {
        const State recorded = *sync_state_load(*first.db());
        EXPECT_EQ(recorded.key_id, keys().key_id);
        EXPECT_EQ(recorded.items.at("senders/s0@x.org").version, 0);
        EXPECT_GT(recorded.items.at("senders/s1@x.org").version, 0);
    }

    // An unreadable reply and a refusal with its code are the directory client's texts.
    ASSERT_TRUE(storage::db_set_sender_category(*first.db(), "late@x.org", std::string("primary"), false).ok());
    services.misbehave(test::ServiceBase::Api, "POST", "/v1/sync", test::json_reply(200, "{not json"));
    const auto unreadable = first.answer("sync_now");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_NE(unreadable.json.find("unreadable directory response: "), std::string::npos) << unreadable.json;
    services.misbehave(test::ServiceBase::Api, "GET", "/v1/sync", test::error_reply(500, "server_error"));
    const auto refused = first.answer("sync_now");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json.find("500"), std::string::npos) << refused.json;

    // Another key id: the state starts again, pulls from 0, pushes, pulls.
    State state = *sync_state_load(*first.db());
    state.key_id = "ffffffffffffffff";
    ASSERT_TRUE(sync_state_save(*first.db(), state).ok());
    const auto requests_before = services.requests(test::ServiceBase::Api).size();
    sync(first);
    std::vector<std::string> sync_calls;
    const auto all = services.requests(test::ServiceBase::Api);
    for (std::size_t i = requests_before; i < all.size(); ++i)
        if (all[i].target.rfind("/v1/sync", 0) == 0) sync_calls.push_back(all[i].method + " " + all[i].target);
    ASSERT_GE(sync_calls.size(), 3u);
    EXPECT_EQ(sync_calls.front(), "GET /v1/sync?since=0");
    EXPECT_EQ(sync_calls.back().rfind("GET /v1/sync?since=", 0), 0u);
}

TEST_F(SyncRun, HostileServiceCannotMakeADeviceApplyForeignItems) {
    ASSERT_TRUE(storage::db_upsert_account(*second.db(), testing::sync_account("B", "bob@example.org", 1)).ok());
    // Accounts first in a page, whatever their versions.
    store.put("acct-alice", sealed_item("signatures", "S9", R"({"id":"S9","accountId":"B","name":"n","body":"b","isDefault":false,"createdAt":1})"));
    store.put("acct-alice", sealed_item("accounts", "B", json::to_text(testing::sync_account("B", "bob@example.org", 1))));
    // An item whose plaintext is another element, and one whose account record names another id.
    store.put("acct-alice", sealed_item("prefs", "main", R"({"x":1})", sync_element_id(keys(), "prefs", "other")));
    store.put("acct-alice", sealed_item("accounts", "C", json::to_text(testing::sync_account("B", "evil@example.org", 1))));
    // Sealed under another key: counted, not applied.
    StoredSyncItem foreign = sealed_item("prefs", "main", R"({"y":1})");
    foreign.ciphertext = "v1.0000000000000000.AAAA.AAAA";
    store.put("acct-alice", foreign);
    const SyncReport report = sync(second);
    EXPECT_EQ(report.accounts_changed, std::vector<std::string>{"B"});
    EXPECT_EQ(report.undecryptable, 1);
    EXPECT_EQ(report.pulled, 2);
    EXPECT_FALSE(report.prefs_changed);
    EXPECT_EQ((*storage::db_get_account(*second.db(), "B"))->email, "bob@example.org");
    EXPECT_FALSE(*storage::db_get_account(*second.db(), "C"));

    // A replay of an older sealed state under its old version is ignored.
    const StoredSyncItem old_prefs = sealed_item("prefs", "main", R"({"theme":"old"})");
    const std::int64_t old_version = store.put("acct-alice", old_prefs);
    sync(second);
    store.put("acct-alice", sealed_item("prefs", "main", R"({"theme":"new"})"));
    sync(second);
    EXPECT_EQ(*storage::db_get_setting(*second.db(), "prefs"), R"({"theme":"new"})");
    store.script([&](test::SyncStoreScript& s) {
        for (auto& i : s.items["acct-alice"])
            if (i.item_id == old_prefs.item_id) i = StoredSyncItem{old_prefs.collection, old_prefs.item_id, old_version,
                                                                   old_prefs.ciphertext, false};
        return 0;
    });
    State rewound = *sync_state_load(*second.db());
    rewound.since = 0;
    ASSERT_TRUE(sync_state_save(*second.db(), rewound).ok());
    sync(second);
    EXPECT_EQ(*storage::db_get_setting(*second.db(), "prefs"), R"({"theme":"new"})");

    // "deleted" false without a ciphertext stops the run and is recorded.
    store.put("acct-alice", {"prefs", sync_element_id(keys(), "prefs", "main"), 0, std::nullopt, false});
    const auto failed = second.answer("sync_now");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.json, commands::testing::json_text("invalid: sync item without content: sync interrupted, nothing was deleted"));
    EXPECT_EQ(*storage::db_get_setting(*second.db(), "sync_last_error"),
              "invalid: sync item without content: sync interrupted, nothing was deleted");
}

// The store's own edges: an empty page that claims more, the emptying
// after a key replacement, and a reply slower than the time limit.
TEST_F(SyncRun, EmptyPagesTheEmptiedStoreAndASlowReply) {
    ASSERT_TRUE(storage::db_upsert_account(*first.db(), testing::sync_account("A", "ann@example.org", 1)).ok());
    sync(first);
    EXPECT_EQ(sync(second).accounts_changed, std::vector<std::string>{"A"});
    ASSERT_TRUE(storage::db_save_signature(*first.db(), {"S1", "A", "Home", "Ann", true, 2}).ok());
    EXPECT_EQ(sync(first).pushed, 1);

    // "more" with no item ends the pull; what lies behind it comes next time.
    const std::int64_t since = sync_state_load(*second.db())->since;
    store.script([](test::SyncStoreScript& s) {
        s.empty_page_with_more = true;
        return 0;
    });
    const SyncReport stalled = sync(second);
    EXPECT_EQ(stalled.pulled, 0);
    EXPECT_EQ(sync_state_load(*second.db())->since, since);
    EXPECT_TRUE(storage::db_list_signatures(*second.db(), "A")->empty());
    EXPECT_EQ(sync(second).pulled, 1);
    EXPECT_EQ(storage::db_list_signatures(*second.db(), "A")->size(), 1u);

    // Emptying the store needs the session and removes nothing on a device.
    auto empty_store = [&](const std::optional<std::string>& token) {
        veltatransfer::DirectoryContext ctx;
        ctx.http.engine = http::Engine::create(rt.executor());
        ctx.http.blocking = rt.blocking_executor();
        auto call = [](veltatransfer::DirectoryContext ctx, std::string url,
                       std::optional<std::string> token) -> Task<long> {
            const http::Client client = veltatransfer::directory_http_client(ctx);
            auto sent = co_await veltatransfer::directory_send(
                ctx, client, veltatransfer::directory_request("DELETE", std::move(url), token));
            co_return sent.ok() ? sent->status : 0;
        };
        return asio::co_spawn(task_strand(rt.executor()), call(ctx, services.api_base_url() + "/v1/sync", token), asio::use_future)
            .get();
    };
    EXPECT_EQ(empty_store(std::nullopt), 401);
    EXPECT_NE(store.dump("acct-alice"), "");
    EXPECT_EQ(empty_store(std::string(test::kDefaultSessionToken)), 200);
    EXPECT_EQ(store.dump("acct-alice"), "");
    const SyncReport after = sync(second);
    EXPECT_EQ(after.pulled, 0);
    EXPECT_TRUE(after.accounts_deleted.empty());
    EXPECT_EQ(storage::db_list_signatures(*second.db(), "A")->size(), 1u);
    EXPECT_TRUE(*storage::db_get_account(*second.db(), "A"));

    // A pull answered after the limit fails the run on the time limit and
    // leaves the state as it was.
    Profile third{rt, services, std::string(test::kDefaultSessionToken), clock};
    third.set("directory_account_id", "acct-alice");
    ASSERT_TRUE(storage::db_save_vltr_identity(*third.db(), transfer::vltr_identity_key_record(identity)).ok());
    test::FakeReply slow = test::json_reply(200, R"({"version":0,"items":[],"more":false})");
    slow.delay = std::chrono::seconds(60);
    services.misbehave(test::ServiceBase::Api, "GET", "/v1/sync", slow);
    const auto asked_before = services.requests(test::ServiceBase::Api).size();
    auto answered = std::async(std::launch::async, [&] { return third.answer("sync_now"); });
    auto pull_asked = [&] {
        const auto all = services.requests(test::ServiceBase::Api);
        for (std::size_t i = asked_before; i < all.size(); ++i)
            if (all[i].method == "GET" && all[i].target.rfind("/v1/sync", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !pull_asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(pull_asked());
    ASSERT_TRUE(clock.await_pending_waits([](std::size_t n) { return n >= 1; }));
    clock.advance(veltatransfer::kDirectoryTimeLimit);
    ASSERT_EQ(answered.wait_for(velta::test::kPatience), std::future_status::ready);
    const auto timed_out = answered.get();
    EXPECT_FALSE(timed_out.ok);
    EXPECT_NE(timed_out.json.find("operation timed out"), std::string::npos) << timed_out.json;
    EXPECT_NE(storage::db_get_setting(*third.db(), "sync_last_error")->value_or(""), "");
    EXPECT_EQ(sync_state_load(*third.db()).value_or(State{}).since, 0);
}

TEST_F(SyncRun, CommandsSignedOutAndStatus) {
    Profile out{rt, services, ""};
    EXPECT_EQ(out.answer("sync_now"), commands::testing::failed_reply("invalid: sync unavailable on this device"));
    out.set("sync_last", "abc");
    EXPECT_EQ(out.answer("sync_status"),
              commands::testing::ok_reply(
                  R"({"enabled":true,"unavailable":"sign in to your Corvane account","lastSync":null,"lastError":null})"));
    EXPECT_EQ(out.answer("set_sync_enabled", R"({"enabled":false})"), commands::testing::ok_reply("null"));
    EXPECT_EQ(*storage::db_get_setting(*out.db(), "sync_enabled"), "0");
    EXPECT_FALSE(out.answer("set_sync_enabled", R"({"enabled":"yes"})").ok);

    // Signed in with the key here: no reason; off stops nothing for sync_now.
    first.set("sync_enabled", "0");
    first.set("sync_last_error", "");
    EXPECT_EQ(first.read<SyncStatus>("sync_status").unavailable, std::nullopt);
    EXPECT_FALSE(first.read<SyncStatus>("sync_status").enabled);
    sync(first);
    const SyncStatus done = first.read<SyncStatus>("sync_status");
    EXPECT_TRUE(done.last_sync.has_value());
    EXPECT_EQ(done.last_error, std::nullopt);

    // A key elsewhere: the reason, and sync_now has nothing to do.
    services.with_model([](test::FakeServicesModel& m) {
        m.account("acct-alice")->key->ed25519 = base64_encode(std::vector<std::uint8_t>(32, 1));
        return 0;
    });
    EXPECT_EQ(first.read<SyncStatus>("sync_status").unavailable,
              "the account key is not on this device: receive it from another device");
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(first.answer("sync_now"),
              commands::testing::failed_reply("invalid: Synchronisierung auf diesem Gerät nicht verfügbar"));
    set_ui_language(UiLanguage::English);
}

}  // namespace
}  // namespace velta::sync

// Applying a received bundle on the joining device: a credential store that
// refuses a secret leaves the database as it was, and applying the same
// bundle again, as the next poll does, sets the device up whole. An apply
// holds the entries it writes against every other writer of them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "accounts/account_passwords.h"
#include "accounts/account_entries.h"
#include "accounts/account_saves.h"
#include "core/memory_credential_store.h"
#include "oauth/token_store.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "storage/storage_test_support.h"
#include "sync_service/link/device_bundle.h"
#include "support/patience.h"

namespace velta::sync {
namespace {

// Refuses every write while `refusing` holds, as a locked keyring does, or
// only the writes of `refused_user`.
class RefusingKeyring final : public CredentialStore {
public:
    bool refusing = true;
    std::string refused_user;

    Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
        return inner_.get(service, user);
    }
    Result<> set(std::string_view service, std::string_view user, std::string_view secret) override {
        if (refusing || user == refused_user)
            return AppError::keyring(KeyringError{KeyringError::Kind::NoStorageAccess, "locked"});
        return inner_.set(service, user, secret);
    }
    Result<> remove(std::string_view service, std::string_view user) override { return inner_.remove(service, user); }

private:
    MemoryCredentialStore inner_;
};

DeviceBundle bundle_with_one_account() {
    Account a;
    a.id = "acc-1";
    a.email = "alice@example.org";
    a.imap_host = "127.0.0.1";
    a.imap_port = 1;
    a.smtp_host = "127.0.0.1";
    a.smtp_port = 1;
    a.created_at = 1700000000;
    DeviceBundle bundle;
    bundle.version = 1;
    bundle.directory_base_url = "https://directory.example";
    bundle.accounts.push_back({a, std::string("imap-pass"), std::nullopt});
    bundle.signatures.push_back({"sig-1", "acc-1", "Work", "Alice", true, 10});
    bundle.prefs = json::Value(json::Object{{"theme", "dark"}});
    return bundle;
}

TEST(DeviceBundleApply, ARefusedSecretLeavesTheDatabaseAsItWasAndAgainAppliesWhole) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    const DeviceBundle bundle = bundle_with_one_account();
    const LinkedSession session{"https://api.example", "https://api.example", "session-linked", std::string("acct")};
    RefusingKeyring keyring;

    auto refused = apply_device_bundle(*db, keyring, bundle, session);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(storage::db_list_accounts(*db)->empty()) << "an account without its password";
    EXPECT_TRUE(storage::db_list_signatures(*db, "acc-1")->empty());
    EXPECT_FALSE(storage::db_get_setting(*db, "directory_session_token").value());
    EXPECT_FALSE(storage::db_get_setting(*db, "prefs").value());

    keyring.refusing = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto applied = apply_device_bundle(*db, keyring, bundle, session);
        ASSERT_TRUE(applied.ok()) << applied.error().text();
        EXPECT_EQ(applied->accounts, 1);
        EXPECT_EQ(applied->signatures, 1);
        ASSERT_EQ(storage::db_list_accounts(*db)->size(), 1u);
        EXPECT_EQ(storage::db_list_signatures(*db, "acc-1")->size(), 1u);
        EXPECT_EQ(accounts::read_saved_account_password(*db, keyring, "acc-1").value(), "imap-pass");
        EXPECT_EQ(storage::db_get_setting(*db, "directory_session_token").value(), std::string("session-linked"));
    }
}

Account bundled_account(std::string id, std::string email) {
    Account a = bundle_with_one_account().accounts[0].account;
    a.id = std::move(id);
    a.email = std::move(email);
    return a;
}

// A bundle that cannot be written whole puts every secret it wrote back as it
// was: a working password of an account with the same id stays, and accounts
// the store does not have keep no keyring entry.
TEST(DeviceBundleApply, AFailedWriteLeavesTheKeyringAsItWas) {
    struct Case {
        const char* name;
        bool clash;              // the transaction fails: an address already taken
        std::string refused;     // the keyring refuses this entry
    };
    for (const Case& c : {Case{"failed transaction", true, ""}, Case{"second secret refused", false, "oauth:acc-2"}}) {
        SCOPED_TRACE(c.name);
        storage::testing::TempDir dir;
        auto db = storage::testing::open_or_die(dir.db());
        RefusingKeyring keyring;
        keyring.refusing = false;
        ASSERT_TRUE(storage::db_upsert_account(*db, bundled_account("acc-1", "alice@example.org")).ok());
        ASSERT_TRUE(keyring.set(kCredentialService, "acc-1", "working").ok());
        if (c.clash) {
            ASSERT_TRUE(storage::db_upsert_account(*db, bundled_account("acc-x", "bob@example.org")).ok());
        }
        keyring.refused_user = c.refused;

        DeviceBundle bundle = bundle_with_one_account();
        bundle.accounts[0].password = "from-the-other-device";
        bundle.accounts.push_back({bundled_account("acc-2", "bob@example.org"), std::string("pw-2"),
                                   OAuthTokens{"microsoft", "refresh", "access", 4'000'000'000}});
        const LinkedSession session{"https://api.example", "https://api.example", "session-linked", std::nullopt};
        ASSERT_FALSE(apply_device_bundle(*db, keyring, bundle, session).ok());

        EXPECT_EQ(keyring.get(kCredentialService, "acc-1").value(), std::string("working"));
        EXPECT_EQ(keyring.get(kCredentialService, "acc-2").value(), std::nullopt);
        EXPECT_EQ(keyring.get(kCredentialService, "oauth:acc-2").value(), std::nullopt);
        EXPECT_EQ(storage::db_get_account(*db, "acc-2").value(), std::nullopt);
        EXPECT_FALSE(storage::db_get_setting(*db, "directory_session_token").value());
    }
}

// A memory keyring with a hook after each write lands.
class HookedKeyring final : public CredentialStore {
public:
    MemoryCredentialStore inner;
    std::function<void(std::string_view user, std::string_view secret)> after_set;

    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override { return inner.get(s, u); }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        auto r = inner.set(s, u, v);
        if (after_set) after_set(u, v);
        return r;
    }
    Result<> remove(std::string_view s, std::string_view u) override { return inner.remove(s, u); }
};

// Until `reached`, or until some writer waits for an entry: no clock decides.
template <class Reached>
void until_reached_or_waiting(CredentialStore& store, Reached reached) {
    (void)velta::test::eventually([&] { return reached() || store.entry_locks().waiting() > 0; });
}

DeviceBundle bundle_of(std::vector<BundledAccount> accounts) {
    DeviceBundle bundle;
    bundle.version = 1;
    bundle.accounts = std::move(accounts);
    return bundle;
}

// The account's tokens are refreshed while a bundle that carries other
// tokens for it is applied and then undone: the refreshed token stays (with
// rotating refresh tokens the one from before no longer signs in).
TEST(DeviceBundleApply, ARefreshDuringAnApplyThatIsUndoneKeepsTheRefreshedToken) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    HookedKeyring keyring;
    ASSERT_TRUE(storage::db_upsert_account(*db, bundled_account("acc-2", "bob@example.org")).ok());
    ASSERT_TRUE(storage::db_upsert_account(*db, bundled_account("acc-x", "carol@example.org")).ok());
    const OAuthTokens before{"microsoft", "refresh-0", "access-0", 4'000'000'000};
    const OAuthTokens bundled{"microsoft", "refresh-other-device", "access-other-device", 4'000'000'000};
    const OAuthTokens refreshed{"microsoft", "refresh-1", "access-1", 4'000'003'600};
    ASSERT_TRUE(accounts::store_refreshed_tokens(nullptr, keyring, "acc-2", before).ok());
    // carol's address is taken by acc-x: the transaction fails and the
    // bundle's secrets are undone.
    const DeviceBundle bundle = bundle_of({{bundled_account("acc-2", "bob@example.org"), std::nullopt, bundled},
                                           {bundled_account("acc-3", "carol@example.org"), "pw-3", std::nullopt}});
    const std::string bundled_text = oauth::serialize_oauth_tokens(bundled);
    const std::string refreshed_text = oauth::serialize_oauth_tokens(refreshed);
    std::atomic<bool> refresh_wrote{false};
    std::thread refresh;
    keyring.after_set = [&](std::string_view, std::string_view secret) {
        if (secret == refreshed_text) refresh_wrote = true;
        if (secret != bundled_text) return;
        // The refresh comes between the bundle's write and its undo.
        refresh = std::thread([&] { EXPECT_TRUE(accounts::store_refreshed_tokens(nullptr, keyring, "acc-2", refreshed).ok()); });
        until_reached_or_waiting(keyring, [&] { return refresh_wrote.load(); });
    };
    const LinkedSession session{"https://api.example", "https://api.example", "session-linked", std::nullopt};
    EXPECT_FALSE(apply_device_bundle(*db, keyring, bundle, session).ok());
    ASSERT_TRUE(refresh.joinable());
    refresh.join();
    auto now = oauth::load_oauth_tokens(keyring, "acc-2");
    ASSERT_TRUE(now.ok()) << now.error().text();
    EXPECT_EQ(now->refresh_token, "refresh-1") << "the undo put back the token from before the refresh";
    EXPECT_EQ(now->access_token, "access-1");
}

// Two bundles name the same accounts in opposite orders and are applied at
// once. Each first write waits until the other apply has written too or
// waits for its entries, so an apply that takes its entries one by one holds
// one while it waits for the other's. Answers the process's exit code.
int apply_two_bundles_of_opposite_orders() {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    HookedKeyring keyring;
    const Account a = bundled_account("acc-a", "a@example.org");
    const Account b = bundled_account("acc-b", "b@example.org");
    const DeviceBundle first = bundle_of({{a, "a-from-1", std::nullopt}, {b, "b-from-1", std::nullopt}});
    const DeviceBundle second = bundle_of({{b, "b-from-2", std::nullopt}, {a, "a-from-2", std::nullopt}});
    std::atomic<bool> first_wrote{false}, second_wrote{false};
    keyring.after_set = [&](std::string_view, std::string_view secret) {
        if (secret == "a-from-1") {
            first_wrote = true;
            until_reached_or_waiting(keyring, [&] { return second_wrote.load(); });
        } else if (secret == "b-from-2") {
            second_wrote = true;
            until_reached_or_waiting(keyring, [&] { return first_wrote.load(); });
        }
    };
    const LinkedSession session{"https://api.example", "https://api.example", "session-linked", std::nullopt};
    std::atomic<int> ended{0};
    Result<BundleImportCounts> r1 = AppError::message("not run"), r2 = AppError::message("not run");
    std::thread t1([&] {
        r1 = apply_device_bundle(*db, keyring, first, session);
        ++ended;
    });
    std::thread t2([&] {
        r2 = apply_device_bundle(*db, keyring, second, session);
        ++ended;
    });
    // Both waiting: each holds what the other waits for, and nothing ends it.
    (void)velta::test::eventually([&] { return ended >= 2 || keyring.entry_locks().waiting() >= 2; });
    if (ended < 2) {
        std::fprintf(stderr, "the applies wait on each other\n");
        std::_Exit(1);
    }
    t1.join();
    t2.join();
    for (const auto* r : {&r1, &r2})
        if (!r->ok()) {
            std::fprintf(stderr, "an apply failed: %s\n", r->error().text().c_str());
            return 2;
        }
    // One apply wrote after the other, both of its secrets.
    const auto named = [&](const char* id) -> std::optional<std::string> {
        auto password = accounts::read_saved_account_password(*db, keyring, id);
        if (!password.ok()) return std::nullopt;
        return std::move(password).value();
    };
    const auto pa = named("acc-a");
    const auto pb = named("acc-b");
    if (!(pa == "a-from-1" && pb == "b-from-1") && !(pa == "a-from-2" && pb == "b-from-2")) {
        std::fprintf(stderr, "the keyring mixes the two bundles: %s, %s\n", pa.value_or("-").c_str(),
                     pb.value_or("-").c_str());
        return 3;
    }
    return 0;
}

// An account whose row names its second password entry: the bundle built
// carries that password, and one applied goes to the other entry, which the
// row then names; the entry named before goes.
TEST(DeviceBundleApply, APasswordInTheEntryTheRowNamesTravelsAndOneAppliedGoesToTheOther) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    MemoryCredentialStore keyring;
    const Account a = bundled_account("acc-1", "alice@example.org");
    ASSERT_TRUE(storage::db_save_account(*db, a, false, 1).ok());
    ASSERT_TRUE(keyring.set(kCredentialService, accounts::account_entries("acc-1")->password(1), "current").ok());

    auto built = build_device_bundle(*db, keyring, "https://directory.example");
    ASSERT_TRUE(built.ok()) << built.error().text();
    ASSERT_EQ(built->accounts.size(), 1u);
    EXPECT_EQ(built->accounts[0].password, std::string("current"));

    DeviceBundle bundle = bundle_with_one_account();
    const LinkedSession session{"https://api.example", "https://api.example", "session-linked", std::string("acct")};
    ASSERT_TRUE(apply_device_bundle(*db, keyring, bundle, session).ok());
    EXPECT_EQ(accounts::read_saved_account_password(*db, keyring, "acc-1").value(), "imap-pass");
    EXPECT_EQ(keyring.get(kCredentialService, "acc-1").value(), std::optional<std::string>("imap-pass"));
    EXPECT_EQ(keyring.get(kCredentialService, accounts::account_entries("acc-1")->password(1)).value(), std::nullopt);
}

// An id no account may have (one the program's own entries or a CardDAV
// source's could answer to, or one its keys could not tell apart) refuses
// the whole bundle before anything is written, naming the id.
TEST(DeviceBundleApply, AnAccountIdThatCouldNameAnotherEntryRefusesTheBundle) {
    for (const std::string& id : {std::string(kDatabaseKeyUser), std::string("__new"), std::string("carddav-7"),
                                 std::string("a:b"), std::string("")}) {
        SCOPED_TRACE(id);
        storage::testing::TempDir dir;
        auto db = storage::testing::open_or_die(dir.db());
        MemoryCredentialStore keyring;
        ASSERT_TRUE(keyring.set(kCredentialService, kDatabaseKeyUser, "the-database-key").ok());
        DeviceBundle bundle = bundle_with_one_account();
        bundle.accounts[0].account.id = id;
        bundle.signatures.clear();
        const LinkedSession session{"https://api.example", "https://api.example", "session-linked", std::nullopt};
        auto applied = apply_device_bundle(*db, keyring, bundle, session);
        ASSERT_FALSE(applied.ok()) << "the bundle was applied";
        if (!id.empty()) {
            EXPECT_NE(applied.error().text().find(id), std::string::npos) << applied.error().text();
        }
        EXPECT_EQ(keyring.get(kCredentialService, kDatabaseKeyUser).value(), std::string("the-database-key"));
        EXPECT_EQ(keyring.users(kCredentialService).value(), std::vector<std::string>{std::string(kDatabaseKeyUser)});
        EXPECT_TRUE(storage::db_list_accounts(*db)->empty());
    }
}

TEST(DeviceBundleApply, TwoAppliesOfOppositeOrdersAtOnceBothEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(apply_two_bundles_of_opposite_orders()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velta::sync

// Applying a received bundle on the joining device: a credential store that
// refuses a secret leaves the database as it was, and applying the same
// bundle again, as the next poll does, sets the device up whole.

#include <gtest/gtest.h>

#include "core/memory_credential_store.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "storage/storage_test_support.h"
#include "sync_service/link/device_bundle.h"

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
        EXPECT_EQ(keyring.get(kCredentialService, "acc-1").value(), std::string("imap-pass"));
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

}  // namespace
}  // namespace velta::sync

/*
 * Drives the database key and account password lookups against an in-memory credential store. The
 * key cases take get_or_create_database_key through creating, reusing, replacing a malformed value
 * and failing, then look into the store to see what was left there. Passing counting_fill and kNow
 * makes both the new key and the backup's name predictable. The fixture gives each test a fresh
 * store and puts the UI language back to French, because that setting outlives a test.
 */
#include "core/credential_store.h"
#include "core/memory_credential_store.h"
#include "core/ui_language.h"

#include <set>

#include <gtest/gtest.h>

namespace velta {
namespace {

// The same seconds value ends kBackupUser. Change one without the other and the backup lookups
// miss.
constexpr std::int64_t kNow = 1717000000;
const std::string kBackupUser = "__cache_db_key_v1__.backup-1717000000";

// Memory store whose operations can be made to fail for one user name.
class FaultyStore final : public CredentialStore {
public:
    MemoryCredentialStore inner;
    // One user name each, so a single step of a longer sequence can fail while calls for other
    // names still reach `inner`. The service isn't compared.
    std::string fail_get_for, fail_set_for;

    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override {
        if (u == fail_get_for) return AppError::keyring({KeyringError::Kind::NoStorageAccess, "locked"});
        return inner.get(s, u);
    }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        if (u == fail_set_for) return AppError::keyring({KeyringError::Kind::PlatformFailure, "full"});
        return inner.set(s, u, v);
    }
    Result<> remove(std::string_view s, std::string_view u) override { return inner.remove(s, u); }
};

// The star unwraps the Result, so use this only where the read can't fail. What remains is nullopt
// for a missing entry, which differs from an entry holding "".
std::optional<std::string> stored(CredentialStore& store, std::string_view user) {
    return *store.get(kCredentialService, user);
}

// For a 32-byte key this writes 0 to 31, so each byte tells its own position.
Result<> counting_fill(std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    return ok();
}
const std::string kCountingKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class DatabaseKey : public ::testing::Test {
protected:
    void TearDown() override { set_ui_language(UiLanguage::French); }
    MemoryCredentialStore store;
};

TEST_F(DatabaseKey, CreatedOnceAsLowercaseHexThenReused) {
    auto first = get_or_create_database_key(store);
    ASSERT_TRUE(first.ok());
    // 32 bytes at two hex digits each.
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(stored(store, kDatabaseKeyUser), *first);
    EXPECT_EQ(*get_or_create_database_key(store), *first);
    // Nothing was set aside: there was no key before.
    EXPECT_FALSE(stored(store, database_key_backup_user(kNow)));

    // A second empty store must draw its own key: an equal one would mean the default source isn't
    // random.
    MemoryCredentialStore other;
    EXPECT_NE(*get_or_create_database_key(other), *first);
}

TEST_F(DatabaseKey, HexOrderIsHighNibbleFirst) {
    // Byte 16 has to come out as "10". Low nibble first would give "01", and byte 1 would become
    // "10".
    EXPECT_EQ(*get_or_create_database_key(store, counting_fill, kNow), kCountingKey);
}

TEST_F(DatabaseKey, WellFormedKeyIsReturnedAsStored) {
    // Uppercase digits are valid although new keys are lowercase. The value must come back
    // untouched, not lowercased and not replaced by kCountingKey.
    std::string upper(64, 'A');
    upper[10] = '7';
    ASSERT_TRUE(store.set(kCredentialService, kDatabaseKeyUser, upper).ok());
    EXPECT_EQ(*get_or_create_database_key(store, counting_fill, kNow), upper);
}

TEST_F(DatabaseKey, MalformedKeyIsSetAsideThenReplaced) {
    // One digit short, right length with a bad last character, one digit too long: the length and
    // the character check are each tried alone.
    std::string digits63(63, 'a');
    std::string with_g = std::string(63, 'b') + "g";
    for (const std::string& bad : {digits63, with_g, std::string(65, 'c')}) {
        MemoryCredentialStore s;
        ASSERT_TRUE(s.set(kCredentialService, kDatabaseKeyUser, bad).ok());
        EXPECT_EQ(*get_or_create_database_key(s, counting_fill, kNow), kCountingKey);
        EXPECT_EQ(stored(s, kDatabaseKeyUser), kCountingKey);
        EXPECT_EQ(stored(s, kBackupUser), bad) << bad;
    }
}

TEST_F(DatabaseKey, SecondMalformedKeyInTheSameSecondGetsItsOwnBackup) {
    // The backup name for this second is already taken, so the new backup moves on to a "-1"
    // suffix instead of overwriting "earlier".
    ASSERT_TRUE(store.set(kCredentialService, kBackupUser, "earlier").ok());
    ASSERT_TRUE(store.set(kCredentialService, kDatabaseKeyUser, "later").ok());
    ASSERT_TRUE(get_or_create_database_key(store, counting_fill, kNow).ok());
    EXPECT_EQ(stored(store, kBackupUser), "earlier");
    EXPECT_EQ(stored(store, kBackupUser + "-1"), "later");
}

TEST_F(DatabaseKey, FailuresLeaveTheStoredKeyInPlace) {
    FaultyStore s;
    // A failed read is not a missing key. Taking it for one would write a new key over a good one
    // that was merely locked.
    s.fail_get_for = std::string(kDatabaseKeyUser);
    auto r = get_or_create_database_key(s, counting_fill, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "keyring: Couldn't access platform secure storage: locked");

    FaultyStore backup_fails;
    ASSERT_TRUE(backup_fails.set(kCredentialService, kDatabaseKeyUser, "short").ok());
    // The backup is written before the replacement, so when it fails "short" must still be under
    // the key's own name.
    backup_fails.fail_set_for = kBackupUser;
    r = get_or_create_database_key(backup_fails, counting_fill, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_key_error());
    EXPECT_EQ(stored(backup_fails, kDatabaseKeyUser), "short");

    FaultyStore write_fails;
    // No key exists here, so the failing write is that of the new key. The caller gets the error,
    // not a key that was never saved.
    write_fails.fail_set_for = std::string(kDatabaseKeyUser);
    r = get_or_create_database_key(write_fails, counting_fill, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "keyring: Platform secure storage failure: full");
}

TEST_F(DatabaseKey, RandomSourceFailureIsLocalizedAndStoresNothing) {
    // The source's own text survives behind a translated prefix, while the error's kind changes
    // from io to Message.
    auto broken = [](std::span<std::uint8_t>) -> Result<> { return AppError::io("no entropy"); };
    set_ui_language(UiLanguage::German);
    auto r = get_or_create_database_key(store, broken, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(r.error().text(), "Schlüsselerzeugung: no entropy");
    EXPECT_FALSE(stored(store, kDatabaseKeyUser));
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(get_or_create_database_key(store, broken, kNow).error().text(),
              "génération de clé: no entropy");
}

class AccountPassword : public DatabaseKey {};

TEST_F(AccountPassword, StoredSecretIsReturnedUnchanged) {
    // An empty password is still an entry, blanks are not trimmed, and an entry under another
    // service doesn't count.
    ASSERT_TRUE(store.set(kCredentialService, "acc-1", "").ok());
    ASSERT_TRUE(store.set(kCredentialService, "carddav-7", " p w ").ok());
    ASSERT_TRUE(store.set("another.service", "acc-2", "elsewhere").ok());
    EXPECT_EQ(*read_password_entry(store, "acc-1"), "");
    EXPECT_EQ(*read_password_entry(store, "carddav-7"), " p w ");
    EXPECT_FALSE(read_password_entry(store, "acc-2").ok());
}

TEST_F(AccountPassword, MissingIsARefusedSignInInTheUiLanguage) {
    const struct {
        UiLanguage lang;
        const char* text;
    } cases[] = {
        {UiLanguage::French, "mot de passe absent pour acc-9"},
        {UiLanguage::English, "password missing for acc-9"},
        {UiLanguage::German, "Passwort fehlt für acc-9"},
    };
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        auto r = read_password_entry(store, "acc-9");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(r.error().reason(), SessionReason::PasswordMissing);
        EXPECT_TRUE(r.error().is_refused_sign_in());
    }
    FaultyStore s;
    // A locked store must stay a Keyring error, or the user would be told that the password is
    // missing.
    s.fail_get_for = "acc-9";
    EXPECT_EQ(read_password_entry(s, "acc-9").error().kind(), AppError::Kind::Keyring);
}

}  // namespace
}  // namespace velta

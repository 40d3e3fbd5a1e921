// The start's clean-up of account secrets: what no row names goes, when the
// account is one this store noted; the program's other entries and another
// profile's stay, also those of an id both profiles hold.

#include <gtest/gtest.h>

#include "accounts/account_notes.h"
#include "accounts/account_sweep.h"
#include "core/memory_credential_store.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "test_account.h"

namespace velta::accounts {
namespace {

using testing::account;

TEST(OrphanSecrets, EveryAccountSecretNoRowNamesGoesAndNothingElse) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    ASSERT_TRUE(storage::db_save_account(*db, account("pw", AuthMethod::Password), false, 1).ok());
    ASSERT_TRUE(storage::db_save_account(*db, account("oa", AuthMethod::Oauth), false, std::nullopt).ok());
    // An id another profile holds too (a device link keeps ids): its slot 0
    // is the other profile's password.
    ASSERT_TRUE(storage::db_save_account(*db, account("shared", AuthMethod::Password), false, 1).ok());
    MemoryCredentialStore store;
    struct Entry {
        const char* user;
        bool kept;
    };
    const Entry entries[] = {
        {"password:pw", true},                            // the entry its row names
        {"pw", false},                                    // the other slot
        {"oauth:pw", false},                              // tokens of a password account
        {"oauth:oa", true},
        {"oa", false},                                    // a password of an OAuth account
        {"password:oa", false},
        {"4f0c1a52-7a55-4d4c-9a37-3b1f0e2c9d11", false},  // a new account's save cut short
        {"password:gone", false},                         // a deletion cut short
        {"oauth:gone", false},
        {"elsewhere", true},                              // another profile's, never noted here
        {"password:elsewhere", true},
        {"oauth:elsewhere", true},
        {"__cache_db_key_v1__", true},                    // the program's own keys
        {"__cache_db_key_v1__.backup-1700000000", true},
        {"__tuaal_njj_sdx_h8__", true},
        {"__zav_protection_key_v1__", true},
        {"carddav-7", true},                              // a CardDAV source's password
        {"password:shared", true},                        // the entry its row names
        {"shared", true},                                 // never noted here: the other profile's
        {"oauth:shared", true},
    };
    for (const auto& e : entries) ASSERT_TRUE(store.set(kCredentialService, e.user, "s").ok());
    for (const char* id : {"4f0c1a52-7a55-4d4c-9a37-3b1f0e2c9d11", "gone", "pw", "oa", "never-written"})
        ASSERT_TRUE(note_account_secrets(*db, id).ok());
    ASSERT_TRUE(store.set("another.service", "gone", "s").ok());

    auto dropped = sweep_account_secrets(*db, store);
    ASSERT_TRUE(dropped.ok()) << dropped.error().text();
    std::size_t removed = 0;
    for (const auto& e : entries) {
        EXPECT_EQ(store.get(kCredentialService, e.user).value().has_value(), e.kept) << e.user;
        removed += !e.kept;
    }
    EXPECT_EQ(*dropped, removed);
    EXPECT_TRUE(store.get("another.service", "gone").value()) << "another service's entry went";
    EXPECT_TRUE(noted_account_secrets(*db).value().empty()) << "the notes outlived their clean-up";
}

}  // namespace
}  // namespace velta::accounts

// An id that is not an account's (the program's own keys, a CardDAV source's
// entry, an id naming another account's entry, the empty id) names no entry:
// a deletion of it and the start's sweep of a note of it remove nothing,
// and a stored row with it signs in with nothing.

#include <gtest/gtest.h>

#include "accounts/account_notes.h"
#include "accounts/account_passwords.h"
#include "accounts/account_removal.h"
#include "accounts/account_sweep.h"
#include "core/memory_credential_store.h"
#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "test_account.h"

namespace velta::accounts {
namespace {

using testing::account;

const char* const kReservedIds[] = {"__cache_db_key_v1__", "__zav_protection_key_v1__", "__tuaal_njj_sdx_h8__",
                                    "carddav-7", "password:pw", ""};

// Every entry a reserved id would name, and the program's and an account's own.
const char* const kEntries[] = {"__cache_db_key_v1__", "password:__cache_db_key_v1__", "oauth:__cache_db_key_v1__",
                                "__zav_protection_key_v1__", "__tuaal_njj_sdx_h8__", "carddav-7",
                                "password:carddav-7", "oauth:carddav-7", "password:pw", "password:password:pw",
                                "oauth:password:pw", "", "password:", "oauth:"};

struct Keyring {
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());
    MemoryCredentialStore store;
    Keyring() {
        set_ui_language(UiLanguage::English);
        EXPECT_TRUE(storage::db_save_account(*db, account("pw", AuthMethod::Password), false, 1).ok());
        for (const char* e : kEntries) EXPECT_TRUE(store.set(kCredentialService, e, "s").ok());
    }
    std::vector<std::string> gone() {
        std::vector<std::string> out;
        for (const char* e : kEntries)
            if (!store.get(kCredentialService, e).value()) out.emplace_back(e);
        return out;
    }
};

TEST(ReservedIds, ADeletionOfOneRemovesNoEntryAndLeavesNoNote) {
    for (const char* id : kReservedIds) {
        SCOPED_TRACE(std::string("id '") + id + "'");
        Keyring k;
        ASSERT_TRUE(delete_account_rows(*k.db, id).ok());
        auto removed = remove_deleted_account_secrets(*k.db, k.store, id);
        ASSERT_TRUE(removed.ok()) << removed.error().text();
        EXPECT_FALSE(*removed);
        EXPECT_EQ(k.gone(), std::vector<std::string>{});
        EXPECT_EQ(noted_account_secrets(*k.db).value(), std::vector<std::string>{});
    }
}

// Noted by an earlier build: the note goes, nothing else.
TEST(ReservedIds, TheStartsSweepOfANoteOfOneRemovesNoEntry) {
    Keyring k;
    std::string noted;
    for (const char* id : kReservedIds) noted += std::string(id) + "\n";
    ASSERT_TRUE(storage::db_set_setting(*k.db, "secrets_avant_compte", noted).ok());
    auto dropped = sweep_account_secrets(*k.db, k.store);
    ASSERT_TRUE(dropped.ok()) << dropped.error().text();
    EXPECT_EQ(*dropped, 0u);
    EXPECT_EQ(k.gone(), std::vector<std::string>{});
    EXPECT_EQ(noted_account_secrets(*k.db).value(), std::vector<std::string>{});
}

// A row an earlier build (or a hand) stored under such an id: its sign-in
// finds no password, and the account is asked for one.
TEST(ReservedIds, AStoredRowWithOneSignsInWithNothing) {
    for (const char* id : {"__cache_db_key_v1__", "carddav-x", "a:b", ""}) {
        SCOPED_TRACE(std::string("id '") + id + "'");
        Keyring k;
        ASSERT_TRUE(storage::db_save_account(*k.db, account(id, AuthMethod::Password), false, 0).ok());
        ASSERT_TRUE(k.store.set(kCredentialService, id, "the entry of that name").ok());
        for (const auto& read : {read_account_password(*k.db, k.store, account(id, AuthMethod::Password)),
                                 read_saved_account_password(*k.db, k.store, id)}) {
            ASSERT_FALSE(read.ok()) << "signed in with " << *read;
            EXPECT_EQ(read.error().reason(), SessionReason::PasswordMissing);
            EXPECT_EQ(read.error().text(), "password missing for " + std::string(id));
        }
    }
}

}  // namespace
}  // namespace velta::accounts

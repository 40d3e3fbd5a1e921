// A saved account's password for a reader without a copy of its own (a
// CardDAV source tied to the account): the entry the row names, and the
// true reason when there is none.

#include <gtest/gtest.h>

#include "accounts/account_passwords.h"
#include "core/memory_credential_store.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "test_account.h"

namespace velta::accounts {
namespace {

using testing::account;

TEST(SavedAccountPassword, TheEntryTheRowNamesOrWhyThereIsNone) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    ASSERT_TRUE(storage::db_save_account(*db, account("pw", AuthMethod::Password), false, 1).ok());
    ASSERT_TRUE(storage::db_save_account(*db, account("oa", AuthMethod::Oauth), false, std::nullopt).ok());
    MemoryCredentialStore store;
    ASSERT_TRUE(store.set(kCredentialService, "password:pw", "imap-pass").ok());
    ASSERT_TRUE(store.set(kCredentialService, "pw", "older-slot").ok());
    // A password left under an OAuth account's slot is not its password.
    ASSERT_TRUE(store.set(kCredentialService, "oa", "leftover").ok());

    EXPECT_EQ(read_saved_account_password(*db, store, "pw").value(), "imap-pass");
    for (const char* id : {"oa", "gone"}) {
        SCOPED_TRACE(id);
        auto read = read_saved_account_password(*db, store, id);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().text(), password_missing(id).text());
    }
}

}  // namespace
}  // namespace velta::accounts

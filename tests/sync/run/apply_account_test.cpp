// An account record pulled from another device: an id no account may have
// is refused, and a change of servers keeps nothing of the old ones that
// would let this device sign in to the new ones unasked.

#include <gtest/gtest.h>

#include "core/memory_credential_store.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "sync/sync_fixture.h"
#include "sync/synced_account.h"

namespace velta::sync {
namespace {

TEST(SyncApplyAccount, AnIdThatCouldNameAnotherEntryIsSkipped) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    MemoryCredentialStore keyring;
    for (const char* id : {"__cache_db_key_v1__", "carddav-7", "a:b"}) {
        SCOPED_TRACE(id);
        auto report = testing::apply_synced_account(*db, keyring, testing::sync_account(id, std::string(id) + "@example.org", 1));
        ASSERT_TRUE(report.ok()) << report.error().text();
        EXPECT_TRUE(report->accounts_changed.empty());
        EXPECT_EQ(storage::db_get_account(*db, id).value(), std::nullopt);
    }
}

}  // namespace
}  // namespace velta::sync

// An account new here through a sync item or a device bundle starts with
// the entries it brings only: what a deletion cut short left under its id
// (noted by this store) goes first, and what another profile holds under
// the same id (never noted here) stays.

#include <gtest/gtest.h>

#include "accounts/account_arrivals.h"
#include "accounts/account_notes.h"
#include "accounts/account_passwords.h"
#include "core/memory_credential_store.h"
#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "test_account.h"

namespace velta::accounts {
namespace {

using testing::account;

TEST(AccountArrivals, AnAccountNewHereStartsWithoutTheLeftoversOfItsId) {
    enum class Way { SyncItem, BundleWithoutPassword, BundleWithPassword };
    const struct {
        const char* name;
        Way way;
        bool noted;
        std::optional<std::string> slot0, slot1, tokens;  // what the entries hold after
    } cases[] = {
        {"a sync item", Way::SyncItem, true, std::nullopt, std::nullopt, std::nullopt},
        {"a bundle without a password", Way::BundleWithoutPassword, true, std::nullopt, std::nullopt, std::nullopt},
        {"a bundle with a password", Way::BundleWithPassword, true, "brought", std::nullopt, std::nullopt},
        // Never noted here: the id's entries may be another profile's.
        {"a sync item, another profile's id", Way::SyncItem, false, "left", "left", "left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_ui_language(UiLanguage::English);
        storage::testing::TempDir dir;
        auto db = storage::testing::open_or_die(dir.db());
        MemoryCredentialStore store;
        for (const char* e : {"acc", "password:acc", "oauth:acc"}) ASSERT_TRUE(store.set(kCredentialService, e, "left").ok());
        if (c.noted) {
            ASSERT_TRUE(note_account_secrets(*db, "acc").ok());
        }
        const Account arriving = account("acc", AuthMethod::Password);
        Result<> applied = ok();
        if (c.way == Way::SyncItem) {
            applied = apply_account_from_elsewhere(*db, store, arriving);
        } else {
            BundledAccount entry{arriving, std::nullopt, std::nullopt};
            if (c.way == Way::BundleWithPassword) entry.password = "brought";
            applied = apply_bundled_accounts(*db, store, {entry}, [](storage::Connection&) { return ok(); });
        }
        ASSERT_TRUE(applied.ok()) << applied.error().text();
        EXPECT_EQ(store.get(kCredentialService, "acc").value(), c.slot0);
        EXPECT_EQ(store.get(kCredentialService, "password:acc").value(), c.slot1);
        EXPECT_EQ(store.get(kCredentialService, "oauth:acc").value(), c.tokens);
        auto password = read_account_password(*db, store, arriving);
        EXPECT_EQ(password.ok() ? *password : password.error().text(),
                  c.way == Way::BundleWithPassword ? "brought"
                  : c.noted                        ? "password missing for acc"
                                                   : "left");
        if (c.noted) {
            EXPECT_EQ(noted_account_secrets(*db).value(), std::vector<std::string>{}) << "the note outlived the clean-up";
        }
    }
}

}  // namespace
}  // namespace velta::accounts

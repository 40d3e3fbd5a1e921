// A sync store the service did not empty after the account key was replaced
// is emptied by the next run before anything is pushed; while the service
// refuses, the run fails, records why and pushes nothing.

#include <gtest/gtest.h>

#include "commands/veltatransfer/transfer_fixture.h"
#include "core/base64.h"
#include "records/sync.h"
#include "storage/db/accounts.h"
#include "storage/db/vltr_identities.h"
#include "support/fake_sync_routes.h"
#include "support/manual_clock.h"
#include "sync/sync_fixture.h"
#include "veltatransfer/identity/identity_helpers.h"

namespace velta::sync {
namespace {

using commands::testing::Profile;

// Sets up a device that could sync at once, with a session, the account's key and one mail
// account, but which still has the reset pending.
struct SyncResetPending : commands::testing::ServicesFixture {
    test::ManualClock clock;
    transfer::VltrIdentity identity = transfer::VltrIdentity::generate("alice@example.org", clock);
    test::FakeSyncRoutes store{services};
    Profile device{rt, services, std::string(test::kDefaultSessionToken)};

    SyncResetPending() {
        services.with_model([&](test::FakeServicesModel& m) {
            // The published key has to be the device's own, or sync_now would refuse before
            // reaching the store.
            m.account("acct-alice")->key->ed25519 = base64_encode(identity.ed25519_public);
            return 0;
        });
        device.set("directory_account_id", "acct-alice");
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(storage::db_save_vltr_identity(*device.db(), transfer::vltr_identity_key_record(identity)).ok());
        // Gives the run something to push, so the lack of a push after the refusal means
        // something.
        EXPECT_TRUE(storage::db_upsert_account(*device.db(), testing::sync_account("A", "ann@example.org", 1)).ok());
        device.set("sync_reset_pending", "1");
    }
    std::vector<std::string> sync_requests() const {
        std::vector<std::string> out;
        // Cuts the query off: "GET /v1/sync?since=0" is listed as "GET /v1/sync". Without a query
        // the whole target is kept.
        for (const auto& r : services.requests(test::ServiceBase::Api))
            if (r.target.starts_with("/v1/sync")) out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
        return out;
    }
    std::string setting(std::string_view key) { return storage::db_get_setting(*device.db(), key).value().value_or(""); }
};

TEST_F(SyncResetPending, TheResetGoesFirstAndARefusalPushesNothing) {
    // The 503 answers one DELETE only, so the second run gets through.
    services.misbehave(test::ServiceBase::Api, "DELETE", "/v1/sync", test::error_reply(503, "unavailable"));
    const auto failed = device.answer("sync_now");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(sync_requests(), std::vector<std::string>{"DELETE /v1/sync"});
    // The mark outlives the failure, which is what makes the next run try the reset again.
    EXPECT_EQ(setting("sync_reset_pending"), "1");
    EXPECT_NE(setting("sync_last_error"), "");

    ASSERT_TRUE(device.answer("sync_now").ok);
    const auto seen = sync_requests();
    // The list still begins with the refused DELETE, so the second run starts at index 1.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1], "DELETE /v1/sync");
    EXPECT_EQ(seen[2], "GET /v1/sync");  // a fresh state pulls before it pushes
    EXPECT_EQ(setting("sync_reset_pending"), "");
    EXPECT_EQ(setting("sync_last_error"), "");
}

}  // namespace
}  // namespace velta::sync

// The account key set up from one profile against the stand-in's account-key
// rule: created and published once per verified address, completed for a
// new address alone, replaced (with the sync store emptied), and refused
// when it lives on another device or no address is verified.

#include <gtest/gtest.h>

#include "commands/veltatransfer/transfer_fixture.h"
#include "json/parse.h"
#include "records/transfer.h"
#include "support/fake_device_link_routes.h"

namespace velta::commands::testing {
namespace {

struct AccountKey : ServicesFixture {
    test::FakeDeviceLinkRoutes routes{services};
    Profile device{rt, services, std::string(test::kDefaultSessionToken)};

    // The model starts with a key, so it is removed together with the earlier ones. Verifying the
    // second address gives the account two verified addresses, which is where the publication
    // counts in the tests come from.
    AccountKey() {
        services.with_model([](test::FakeServicesModel& m) {
            m.accounts[0].key.reset();
            m.accounts[0].previous_keys.clear();
            m.accounts[0].addresses[1].verified = true;
        });
    }
    AccountKeyStatus setup(bool replace) {
        return device.read<AccountKeyStatus>("setup_account_key", replace ? R"({"replace":true})" : R"({"replace":false})");
    }
    // The "replace" flag and address of every publication so far.
    std::vector<std::pair<bool, std::string>> publications() const {
        std::vector<std::pair<bool, std::string>> out;
        for (const auto& r : directory()) {
            // The directory also receives other requests, so just the POSTs to the key resource
            // are kept, in the order they arrived. The label is checked on each of them along the
            // way.
            if (r.method != "POST" || r.target != "/v1/keys") continue;
            auto body = json::parse(r.body);
            EXPECT_TRUE(body.ok());
            EXPECT_EQ(body->find("label")->as_string(), "clé du compte");
            out.emplace_back(body->find("replace")->as_bool(), body->find("bundle")->find("email")->as_string());
        }
        return out;
    }
    std::optional<std::string> setting(std::string_view key) { return storage::db_get_setting(*device.db(), key).value(); }
};

TEST_F(AccountKey, CreatedForEveryVerifiedAddressAndCompletedForANewOneAlone) {
    const AccountKeyStatus created = setup(false);
    EXPECT_TRUE(created.published);
    EXPECT_TRUE(created.on_device);
    ASSERT_EQ(created.addresses.size(), 2u);
    for (const auto& a : created.addresses) EXPECT_TRUE(a.published) << a.email;
    EXPECT_EQ(publications(), (std::vector<std::pair<bool, std::string>>{{false, "alice@example.org"},
                                                                         {false, "alice.work@example.org"}}));

    // Nothing to publish: no request to the keys.
    setup(false);
    EXPECT_EQ(publications().size(), 2u);

    services.with_model([](test::FakeServicesModel& m) {
        m.accounts[0].addresses.push_back({"al@example.org", true, {}, ""});
    });
    const AccountKeyStatus completed = setup(false);
    EXPECT_EQ(publications().back(), (std::pair<bool, std::string>{false, "al@example.org"}));
    EXPECT_EQ(publications().size(), 3u);
    // The same fingerprint shows that the new address was added to the existing key; a freshly
    // generated key would have had another one.
    EXPECT_EQ(completed.key_fingerprint, created.key_fingerprint);
}

TEST_F(AccountKey, ReplacingRetiresTheOldKeyAndEmptiesTheSyncStore) {
    const AccountKeyStatus first = setup(false);
    device.set("sync_state", R"({"since":4,"keyId":"k","items":{}})");
    const AccountKeyStatus replaced = setup(true);
    const auto seen = publications();
    // Two publications from the first setup and two from the replacement. Of the latter just the
    // first carries the replace flag: it retires the old key, and the second address is then added
    // to the new key in the ordinary way.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], (std::pair<bool, std::string>{true, "alice@example.org"}));
    EXPECT_EQ(seen[3], (std::pair<bool, std::string>{false, "alice.work@example.org"}));
    EXPECT_NE(replaced.key_fingerprint, first.key_fingerprint);
    EXPECT_EQ(replaced.legacy.size(), 2u);  // the old key under both addresses
    EXPECT_EQ(routes.script([](test::DeviceLinkScript& s) { return s.sync_store_deletes; }), 1);
    EXPECT_EQ(setting("sync_state"), "");
    EXPECT_EQ(setting("sync_reset_pending"), "");

    // A refused reset is only logged; the mark stays for the next sync run.
    routes.script([](test::DeviceLinkScript& s) { s.sync_delete_status = 503; });
    // The first replacement emptied this setting, so it is filled again; otherwise the check below
    // could not tell a state that was kept from one that was already empty.
    device.set("sync_state", R"({"since":4,"keyId":"k","items":{}})");
    EXPECT_TRUE(setup(true).published);
    // Compare the successful case above, where the mark ends up empty. With the store's deletion
    // answered by 503 the key is still published, the mark stays at 1 and the local sync state is
    // not cleared.
    EXPECT_EQ(setting("sync_reset_pending"), "1");
    EXPECT_NE(setting("sync_state"), "");
}

TEST_F(AccountKey, RefusedWithoutAVerifiedAddressOrWhenTheKeyIsElsewhere) {
    services.with_model([](test::FakeServicesModel& m) {
        for (auto& a : m.accounts[0].addresses) a.verified = false;
    });
    EXPECT_EQ(device.answer("setup_account_key", R"({"replace":false})"),
              failed_reply("invalid: verify an account address first"));
    // The refusal has to come before an identity is generated, or a failed setup would leave an
    // unused key on the device.
    EXPECT_EQ(device.answer("list_vltr_identities"), ok_reply("[]"));

    services.with_model([](test::FakeServicesModel& m) {
        m.accounts[0].addresses[0].verified = true;
        // The account now has a key that this device does not hold. Setting up without replace
        // must neither generate a second key nor publish anything, which the empty lists below
        // confirm.
        m.accounts[0].key = test::FakeKey{"ZWQyNTUxOS1jdXJyZW50", "bWxkc2E2NS1jdXJyZW50", {"alice@example.org"},
                                          std::nullopt, std::nullopt};
    });
    EXPECT_EQ(device.answer("setup_account_key", R"({"replace":false})"),
              failed_reply("invalid: the account key is on another device: receive it from that device, or replace it"));
    EXPECT_EQ(device.answer("list_vltr_identities"), ok_reply("[]"));
    EXPECT_TRUE(publications().empty());
}

}  // namespace
}  // namespace velta::commands::testing

// The key backup between two devices of one account: the first uploads it
// sealed with the account password, the second opens it with the same
// password and account id, imports the identities and then holds the key.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "commands/veltatransfer/transfer_fixture.h"
#include "core/base64.h"
#include "core/task_strand.h"
#include "storage/db/vltr_identities.h"
#include "support/manual_clock.h"
#include "veltatransfer/envelope/key_envelope_jobs.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_import.h"

namespace velta::commands {
namespace {

using testing::Profile;

// Two devices signed in to the same account with the same session token, each with its own
// database. The first holds two identities, an older one and the one whose key the account
// publishes; the second holds none, so whatever it has at the end came out of the backup.
class KeyBackupCommands : public testing::ServicesFixture {
protected:
    void SetUp() override {
        services.with_model([&](test::FakeServicesModel& m) {
            // Makes the generated identity the account's key at the service. Without this no
            // identity on the first device would match the published key, and the status would not
            // report keyHere.
            m.account("acct-alice")->key->ed25519 = base64_encode(identity.ed25519_public);
            return 0;
        });
        first.set("directory_account_id", "acct-alice");
        second.set("directory_account_id", "acct-alice");
        ASSERT_TRUE(storage::db_save_vltr_identity(*first.db(), transfer::vltr_identity_key_record(older)).ok());
        ASSERT_TRUE(storage::db_save_vltr_identity(*first.db(), transfer::vltr_identity_key_record(identity)).ok());
    }
    // Declared before the identities because default member initialisers run in declaration order
    // and both generate calls take this clock.
    test::ManualClock clock;
    transfer::VltrIdentity older = transfer::VltrIdentity::generate("old@example.org", clock);
    transfer::VltrIdentity identity = transfer::VltrIdentity::generate("alice@example.org", clock);
    Profile first{rt, services, std::string(test::kDefaultSessionToken)};
    Profile second{rt, services, std::string(test::kDefaultSessionToken)};
};

TEST_F(KeyBackupCommands, RestoresTheKeyOnTheSecondDevice) {
    EXPECT_EQ(first.answer("key_backup_status"), testing::ok_reply(R"({"keyHere":true,"saved":false})"));
    EXPECT_EQ(second.answer("key_backup_status"), testing::ok_reply(R"({"keyHere":false,"saved":false})"));
    EXPECT_EQ(first.answer("key_backup_enable", R"({"password":"wrong"})"),
              testing::failed_reply("incorrect password"));
    EXPECT_EQ(first.answer("key_backup_enable", R"({"password":"correct horse battery staple"})"),
              testing::ok_reply("null"));
    // One upload changes the answer for both devices, since saved describes the account at the
    // service and keyHere the local database.
    EXPECT_EQ(second.answer("key_backup_status"), testing::ok_reply(R"({"keyHere":false,"saved":true})"));
    const std::string backup = *services.with_model([](test::FakeServicesModel& m) {
        return m.account("acct-alice")->key_backup;
    });
    // No address or seed in the clear on the service.
    EXPECT_EQ(backup.find("alice@example.org"), std::string::npos);

    auto opening = transfer::key_envelope_open_job(rt.blocking_executor(), backup, "correct horse battery staple",
                                                   "acct-alice");
    // The coroutine reads opening through the closure's reference captures. The closure is a
    // temporary that lasts to the end of the whole expression, so get() has to stay in it: moved
    // to a later statement, it would wait on a coroutine whose closure is gone. An empty outer
    // optional means the job failed, an empty inner one that it returned no content.
    auto opened = asio::co_spawn(task_strand(rt.executor()),
                                 [&]() -> Task<std::optional<std::optional<SecretBytes>>> {
                                     auto r = co_await std::move(opening);
                                     if (!r.ok()) co_return std::nullopt;
                                     co_return std::move(r).value();
                                 }(),
                                 asio::use_future)
                      .get();
    ASSERT_TRUE(opened && opened->has_value());
    auto imported = transfer::import_identity_seeds(*second.db(), (*opened)->bytes());
    ASSERT_TRUE(imported.ok()) << imported.error().text();
    // Both identities of the first device are in the backup, not just the account key. A second
    // import of the same seeds counts 0, so identities already stored are not added again.
    EXPECT_EQ(*imported, 2);
    EXPECT_EQ(second.answer("key_backup_status"), testing::ok_reply(R"({"keyHere":true,"saved":true})"));
    auto again = transfer::import_identity_seeds(*second.db(), (*opened)->bytes());
    EXPECT_EQ(*again, 0);
}

TEST_F(KeyBackupCommands, KeyNotHereAndSignedOut) {
    const auto before = services.requests(test::ServiceBase::Api).size();
    // The identity is still in the database; without the account id it no longer counts as the
    // account's key here, and the command stops before any API request.
    first.set("directory_account_id", "");
    EXPECT_EQ(first.answer("key_backup_enable", R"({"password":"correct horse battery staple"})"),
              testing::failed_reply("invalid: the account key is not on this device"));
    EXPECT_EQ(services.requests(test::ServiceBase::Api).size(), before);
    EXPECT_EQ(second.answer("key_backup_enable", R"({"password":"correct horse battery staple"})"),
              testing::failed_reply("invalid: the account key is not on this device"));
    Profile out{rt, services, ""};
    const auto quiet = services.requests().size();
    EXPECT_EQ(out.answer("key_backup_status"), testing::ok_reply(R"({"keyHere":false,"saved":false})"));
    EXPECT_EQ(services.requests().size(), quiet);
    EXPECT_FALSE(out.answer("key_backup_enable", R"({})").ok);
}

}  // namespace
}  // namespace velta::commands

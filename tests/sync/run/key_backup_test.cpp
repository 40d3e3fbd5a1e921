// The key backup against the stand-in: built only when the account key is
// here, listing every identity oldest first, sealed so that the account
// password and account id open it; a database failure keeps its own text.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base64.h"
#include "core/task_strand.h"
#include "json/convert.h"
#include "storage/db/settings.h"
#include "storage/db/vltr_identities.h"
#include "storage/storage_test_support.h"
#include "support/manual_clock.h"
#include "support/patience.h"
#include "sync/run/key_backup.h"
#include "veltatransfer/directory/directory_fixture.h"
#include "veltatransfer/envelope/key_envelope.h"
#include "veltatransfer/identity/identity_helpers.h"

namespace velta::sync {
namespace {

// Used both to seal in build() and to open the result in the test.
constexpr std::string_view kBackupPassword = "correct horse battery staple";

// A test chooses which identities the device stores and which public key the account publishes; a
// backup is built only when the two meet. SetUp supplies the account id that the backup is also
// sealed to.
class KeyBackup : public ::testing::Test {
protected:
    void SetUp() override {
        db = storage::testing::open_or_die(dir.db());
        ASSERT_TRUE(storage::db_set_setting(*db, "directory_account_id", "acct-alice").ok());
    }
    void store(const transfer::VltrIdentity& identity) {
        ASSERT_TRUE(storage::db_save_vltr_identity(*db, transfer::vltr_identity_key_record(identity)).ok());
    }
    // Makes this identity's Ed25519 public key the one the directory service reports for the
    // account. Nothing is stored on the device, so a test can make the two disagree.
    void account_key_is(const transfer::VltrIdentity& identity) {
        fx.services.with_model([&](test::FakeServicesModel& m) {
            m.account("acct-alice")->key->ed25519 = base64_encode(identity.ed25519_public);
            return 0;
        });
    }
    // Passing std::nullopt builds as a signed-out device; the default is a valid session.
    Result<std::optional<std::string>> build(std::optional<std::string> session = std::string(test::kDefaultSessionToken)) {
        return fx.run(build_key_backup(db, fx.rt.blocking_executor(), fx.ctx, fx.config(std::move(session)),
                                       std::string(kBackupPassword)));
    }

    veltatransfer::testing::DirectoryFixture fx;
    // Declared before db, so it is destroyed after the fixture has let go of the database inside
    // it.
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db;
    test::ManualClock clock;
};

TEST_F(KeyBackup, ListsEveryIdentityOldestFirst) {
    const auto older = transfer::VltrIdentity::generate("old@example.org", clock);
    // The manual clock stands still by itself, so without this step both identities would have the
    // same age and no defined order.
    clock.advance(std::chrono::seconds(5));
    const auto account = transfer::VltrIdentity::generate("alice@example.org", clock);
    // The newer identity is stored first, so the order expected below cannot come from the order
    // of insertion.
    store(account);
    store(older);
    account_key_is(account);
    auto backup = build();
    ASSERT_TRUE(backup.ok()) << backup.error().text();
    ASSERT_TRUE(backup->has_value());
    auto opened = transfer::key_envelope_open(**backup, kBackupPassword, "acct-alice");
    // Two levels are checked: the Result tells whether opening ran without an error, the optional
    // whether the password and account id fitted.
    ASSERT_TRUE(opened.ok() && opened->has_value());
    const std::string text((*opened)->bytes().begin(), (*opened)->bytes().end());
    auto payload = json::from_text<BackupPayload>(text);
    ASSERT_TRUE(payload.ok());
    ASSERT_EQ(payload->identities.size(), 2u);
    EXPECT_EQ(payload->identities[0], older.to_seeds());
    EXPECT_EQ(payload->identities[1], account.to_seeds());
    // Another account id does not open it.
    auto elsewhere = transfer::key_envelope_open(**backup, kBackupPassword, "acct-bob");
    // A wrong account id is an ordinary answer without a value, not an error.
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_FALSE(elsewhere->has_value());
}

TEST_F(KeyBackup, NoneWhenTheKeyIsNotHere) {
    // Both identities have the same address but different keys, so the missing backup shows that
    // the key is compared and not the email.
    const auto mine = transfer::VltrIdentity::generate("alice@example.org", clock);
    const auto elsewhere = transfer::VltrIdentity::generate("alice@example.org", clock);
    store(mine);
    account_key_is(elsewhere);
    auto not_here = build();
    ASSERT_TRUE(not_here.ok()) << not_here.error().text();
    EXPECT_FALSE(not_here->has_value());

    account_key_is(mine);
    // The key matches now, so the missing session alone is the reason for having no backup.
    auto signed_out = build(std::nullopt);
    ASSERT_TRUE(signed_out.ok());
    EXPECT_FALSE(signed_out->has_value());
    // Here the session is valid but the account has no published key at all.
    fx.services.with_model([](test::FakeServicesModel& m) {
        m.account("acct-alice")->key.reset();
        return 0;
    });
    auto no_key = build();
    ASSERT_TRUE(no_key.ok());
    EXPECT_FALSE(no_key->has_value());

    const auto before = fx.api().size();
    ASSERT_TRUE(storage::db_set_setting(*db, "directory_account_id", "").ok());
    auto no_account = build();
    ASSERT_TRUE(no_account.ok());
    EXPECT_FALSE(no_account->has_value());
    EXPECT_EQ(fx.api().size(), before);  // nothing asked without an account id
    EXPECT_EQ(key_not_on_device_error().text(), "invalid: the account key is not on this device");
}

TEST_F(KeyBackup, CorruptIdentitiesAreTheirOwnFailure) {
    const auto mine = transfer::VltrIdentity::generate("alice@example.org", clock);
    store(mine);
    account_key_is(mine);
    storage::testing::with(*db, [](storage::Connection& c) {
        // One byte is too short for an ML-DSA seed, so the stored identity cannot be rebuilt.
        storage::testing::exec(c, "UPDATE vltr_identities SET mldsa_seed = x'00'");
    });
    auto failed = build();
    ASSERT_FALSE(failed.ok());
    // The failure must not read as a missing key, which would send the user to another device for
    // a key that is stored here.
    EXPECT_EQ(failed.error().text().find("not on this device"), std::string::npos) << failed.error().text();
}

// The store is waited for on the blocking pool: while its connection is held
// elsewhere, the runtime's one worker goes on running other tasks.
TEST_F(KeyBackup, WaitsForTheStoreOffTheRuntime) {
    const auto mine = transfer::VltrIdentity::generate("alice@example.org", clock);
    store(mine);
    account_key_is(mine);
    std::promise<void> held;
    std::promise<void> release;
    // Takes the database connection and keeps it until release is set; held reports that it has
    // it.
    std::thread holder([&] {
        (void)db->with_connection([&](storage::Connection&) -> Result<> {
            held.set_value();
            release.get_future().wait();
            return ok();
        });
    });
    // Without this wait the build could get the connection first, and the test would prove
    // nothing.
    held.get_future().wait();
    // Started without waiting for the result, because the build cannot finish while the connection
    // is held.
    auto building = fx.start(build_key_backup(db, fx.rt.blocking_executor(), fx.ctx, fx.config(),
                                              std::string(kBackupPassword)));
    auto other = asio::co_spawn(task_strand(fx.rt.executor()), []() -> Task<int> { co_return 1; }(), asio::use_future);
    // Measured before the release, so the small task has to finish while the build is still
    // waiting. The bounded wait turns a blocked worker into a failed check rather than a hang.
    const bool runtime_free = other.wait_for(velta::test::kPatience) == std::future_status::ready;
    release.set_value();
    // Joined before anything is checked: destroying a thread that is still joinable would end the
    // program.
    holder.join();
    EXPECT_TRUE(runtime_free);
    auto backup = *building.get();
    ASSERT_TRUE(backup.ok()) << backup.error().text();
    EXPECT_TRUE(backup->has_value());
}

}  // namespace
}  // namespace velta::sync

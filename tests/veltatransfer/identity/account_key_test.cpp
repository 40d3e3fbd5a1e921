// The local identities against the directory account's key: the state the
// front end shows, the verdict on a received identity, the storing of one
// key set under several addresses, and the rebuilding for the account key.

#include <gtest/gtest.h>

#include "storage/db/vltr_identities.h"
#include "storage/storage_test_support.h"
#include "support/manual_clock.h"
#include "veltatransfer/identity/account_identity.h"
#include "veltatransfer/identity/account_key.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"
#include "veltatransfer/pairing/pairing_code.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

using transfer_test::in_each_language;

// The four seeds determine the key pairs, so the result holds the same keys as the original,
// whatever address and creation time are given. With the original's own address and time it serves
// as a copy.
VltrIdentity rebuilt(const VltrIdentity& keys, std::string email, std::string created) {
    return VltrIdentity::from_seeds(std::move(email), std::move(created), keys.x25519_secret.span(),
                                    keys.mlkem_seed.span(), keys.ed25519_seed.span(), keys.mldsa_seed.span());
}

// The members initialise in the order of their declaration: the clock must come before the
// identities generated with it, and the account before the second identity rebuilt from its seeds.
struct Keys {
    test::ManualClock clock;
    // One key set under two addresses, and an unrelated one.
    VltrIdentity account = VltrIdentity::generate("alice@example.org", clock);
    VltrIdentity account_work = rebuilt(account, "alice.work@example.org", account.created_at);
    VltrIdentity other = VltrIdentity::generate("old@example.org", clock);

    // The emails are the addresses the key is published under, and they are dropped when no key is
    // given. The address list is the same in each view: two verified ones, the first in mixed
    // case, and one still unverified.
    AccountView view(std::optional<std::string> key, std::vector<std::string> emails = {}) const {
        AccountView v;
        v.account_id = "acct-alice";
        if (key) v.key = AccountKeyView{*key, std::move(emails), std::nullopt};
        v.addresses = {{"Alice@Example.org", true, {}}, {"alice.work@example.org", true, {}}, {"pending@example.org", false, {}}};
        return v;
    }
};

// Keeps the order of the views, so the comparisons below check the order of the legacy identities
// as well as their number.
std::vector<std::string> fingerprints(const std::vector<VltrIdentityView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.fingerprint);
    return out;
}

TEST(AccountKey, ResolvedAgainstTheLocalIdentities) {
    Keys k;
    const std::vector<VltrIdentity> locals = {rebuilt(k.other, k.other.email, k.other.created_at),
                                              rebuilt(k.account, k.account.email, k.account.created_at),
                                              rebuilt(k.account_work, k.account_work.email, k.account_work.created_at)};
    // In the same order as the local identities, so all[0] is the unrelated one and all[1] and
    // all[2] share the account's keys.
    const std::vector<std::string> all = {vltr_identity_fingerprint(k.other), vltr_identity_fingerprint(k.account),
                                          vltr_identity_fingerprint(k.account_work)};

    // No key: nothing published, every identity legacy, unverified addresses left out.
    AccountKeyStatus none = resolve_account_key(locals, k.view(std::nullopt));
    EXPECT_FALSE(none.published);
    EXPECT_FALSE(none.on_device);
    EXPECT_EQ(none.key_fingerprint, std::nullopt);
    EXPECT_EQ(none.addresses, (std::vector<AddressPublication>{{"Alice@Example.org", false}, {"alice.work@example.org", false}}));
    EXPECT_EQ(fingerprints(none.legacy), all);
    EXPECT_EQ(none.legacy[1].bundle.fingerprint, all[1]);

    // A key no local identity holds.
    AccountKeyStatus elsewhere = resolve_account_key(locals, k.view(identity_key_text(k.other) + "x", {"alice@example.org"}));
    // Published says that the account has a key, on_device that one of the local identities holds
    // it; the two are independent. The key's fingerprint is given when it is held here, and
    // without it each local identity is legacy.
    EXPECT_TRUE(elsewhere.published);
    EXPECT_FALSE(elsewhere.on_device);
    EXPECT_EQ(elsewhere.key_fingerprint, std::nullopt);
    EXPECT_EQ(fingerprints(elsewhere.legacy), all);

    // Held by two identities of two addresses: the account key is theirs and
    // neither is legacy. The address matches ignoring ASCII case only.
    AccountKeyStatus held =
        resolve_account_key(locals, k.view(identity_key_text(k.account), {"ALICE@example.ORG", "pending@example.org"}));
    EXPECT_TRUE(held.published);
    EXPECT_TRUE(held.on_device);
    EXPECT_EQ(held.key_fingerprint, vltr_account_key_fingerprint(k.account));
    EXPECT_EQ(held.addresses, (std::vector<AddressPublication>{{"Alice@Example.org", true}, {"alice.work@example.org", false}}));
    EXPECT_EQ(fingerprints(held.legacy), std::vector<std::string>{all[0]});
    // The first holder in list order wins, although the third identity has the same key. The
    // result points into the list, so it is valid as long as the list is neither changed nor
    // destroyed.
    EXPECT_EQ(find_identity_by_account_key(locals, k.view(identity_key_text(k.account))), &locals[1]);
    EXPECT_EQ(find_identity_by_account_key(locals, k.view(std::nullopt)), nullptr);
    EXPECT_EQ(find_identity_by_account_key({}, k.view(identity_key_text(k.account))), nullptr);

    // The key text is compared exactly, and only ASCII letters fold.
    AccountView unicode = k.view(identity_key_text(k.account), {"élise@example.org"});
    // The two spellings differ in their first letter, which lies outside ASCII, so the address
    // counts as not published.
    unicode.addresses = {{"Élise@example.org", true, {}}};
    EXPECT_EQ(resolve_account_key(locals, unicode).addresses, (std::vector<AddressPublication>{{"Élise@example.org", false}}));
    std::string lowered = identity_key_text(k.account);
    // tolower is undefined for negative values, which a plain char may hold, hence the step
    // through unsigned char.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(resolve_account_key(locals, k.view(lowered)).on_device);
}

TEST(AccountKey, ReceivedIdentityIsAnAccountKeyADeviceKeyOrRefused) {
    Keys k;
    AccountView view = k.view(identity_key_text(k.account));
    view.previous_keys = {{identity_key_text(k.other), std::nullopt, std::string("2026-01-01T00:00:00Z")}};
    const VltrIdentity device = VltrIdentity::generate("alice.work@example.org", k.clock);
    // Registered for an unverified address: devices count whatever the verification.
    view.addresses[2].devices = {{vltr_identity_fingerprint(device), "Laptop"}};

    // Three outcomes: true for a key of the account, current or previous; false for a registered
    // device; an error for the rest. The identity here has the account's key under another
    // address, so the key decides and not the address.
    EXPECT_EQ(identity_account_key_status(view, k.account_work).value(), true);
    // A retired key still counts as the account's, so what was sealed for it can be received.
    EXPECT_EQ(identity_account_key_status(view, k.other).value(), true);
    EXPECT_EQ(identity_account_key_status(view, device).value(), false);

    // A verified address of the account with fresh keys: owning the address is not enough to be
    // accepted.
    const VltrIdentity stranger = VltrIdentity::generate("alice@example.org", k.clock);
    EXPECT_EQ(in_each_language([&] { return identity_account_key_status(view, stranger).error().text(); }),
              (std::vector<std::string>{"invalid: clé reçue inconnue du compte — transfert rejeté",
                                        "invalid: received key unknown to the account — transfer rejected",
                                        "invalid: Empfangener Schlüssel ist dem Konto unbekannt – Übertragung abgelehnt"}));
    // A device entry names the identity, not its keys: the same keys under another address are unknown.
    EXPECT_FALSE(identity_account_key_status(view, rebuilt(device, "x@example.org", device.created_at)).ok());
}

// The members are destroyed in reverse order, so this fixture lets go of the database before the
// temporary directory that holds it goes away.
class TransferredIdentities : public ::testing::Test {
protected:
    void SetUp() override { db = storage::testing::open_or_die(dir.db()); }
    // ASSERT cannot be used in a function that returns a value, so a failed listing is recorded
    // with EXPECT and the caller goes on with an empty list.
    std::vector<storage::VltrIdentityRow> rows() {
        auto listed = storage::db_list_vltr_identities(*db);
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : std::vector<storage::VltrIdentityRow>{};
    }
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db;
    Keys k;
};

TEST_F(TransferredIdentities, OneRowPerAddressAndOneIdentityPerGivenAddress) {
    // Addresses are trimmed and lowercased before they are compared, so the first two are one
    // address. The result still has an entry for each given address, in the given order, while the
    // table gets one row for each distinct address.
    auto made = store_transferred_identities(*db, k.account, {"  Bob@Example.ORG", "bob@example.org", "Carol@x"});
    ASSERT_TRUE(made.ok()) << made.error().text();
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ((*made)[0].email, "bob@example.org");
    EXPECT_EQ(vltr_identity_fingerprint((*made)[0]), vltr_identity_fingerprint((*made)[1]));
    EXPECT_EQ((*made)[2].email, "carol@x");
    // The identities take the creation time of the key set they come from, not the time of
    // storing.
    EXPECT_EQ((*made)[2].created_at, k.account.created_at);
    EXPECT_EQ(vltr_account_key_fingerprint((*made)[2]), vltr_account_key_fingerprint(k.account));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(load_vltr_identities(*db)->size(), 2u);
}

TEST_F(TransferredIdentities, AddressesStoredUnderTheSameKeysAreNotWrittenAgain) {
    // This row has the keys and the address of the call below but an older creation time, so it
    // shows whether that call writes it again.
    ASSERT_TRUE(storage::db_save_vltr_identity(*db, vltr_identity_key_record(rebuilt(k.account, "bob@x", "2024-01-01T00:00:00+00:00"))).ok());
    // The creation time is no part of the fingerprint: a second write would show as the template's time.
    const VltrIdentity later = rebuilt(k.account, "alice@example.org", "2026-06-01T00:00:00+00:00");
    auto made = store_transferred_identities(*db, later, {"bob@x", "BOB@x"});
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(made->size(), 2u);
    // The returned identity carries the time of the given key set while the row keeps its own, so
    // the two may differ for an address that was already stored.
    EXPECT_EQ((*made)[1].created_at, "2026-06-01T00:00:00+00:00");
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].created_at, "2024-01-01T00:00:00+00:00");
    // No addresses is a success with an empty result, not an error.
    EXPECT_TRUE(store_transferred_identities(*db, later, {})->empty());
}

TEST(PairingCodeTyped, NormalisedForComparison) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ABCDE-FGH12", "ABCDEFGH12"},
        {"abcde-fgh12", "ABCDEFGH12"},
        {"abcde fgh12", "ABCDEFGH12"},
        {"o1iLl-OOz9q", "0111100Z9Q"},
        {" 7x\t-_.+Y ", "7XY"},
        {"É\u00a0Ａ9", "9"},  // nothing outside ASCII, not even a letter-like one
        {"", ""},
    };
    for (const auto& [typed, want] : cases) {
        std::string out;
        normalize_pairing_code(typed, out);
        EXPECT_EQ(out, want) << typed;
    }
    // The result is appended to what the string already holds, so a caller that reuses a string
    // has to clear it first.
    std::string out = "AB";
    normalize_pairing_code("c-d", out);
    EXPECT_EQ(out, "ABCD");
}

TEST(AccountIdentity, RebuiltFromItsSeedsUnderANormalisedAddress) {
    Keys k;
    const VltrIdentity same = identity_from_account_seeds(k.account, k.account.email);
    EXPECT_EQ(same.email, k.account.email);
    EXPECT_EQ(same.created_at, k.account.created_at);
    EXPECT_EQ(same.x25519_public, k.account.x25519_public);
    EXPECT_EQ(same.mlkem_public, k.account.mlkem_public);
    EXPECT_EQ(same.ed25519_public, k.account.ed25519_public);
    EXPECT_EQ(same.mldsa_public, k.account.mldsa_public);
    // The identity fingerprint covers the address as well as the keys, so it matches here because
    // the address is unchanged.
    EXPECT_EQ(vltr_identity_fingerprint(same), vltr_identity_fingerprint(k.account));

    // Trimming and lowering go beyond ASCII here: the em space is removed and É becomes é, unlike
    // the comparison of published addresses, which folds ASCII letters alone.
    for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
             {"  Alice.Work@Example.ORG \n", "alice.work@example.org"}, {"\u2003ÉLISE@X", "élise@x"}}) {
        const VltrIdentity moved = identity_from_account_seeds(k.account, given);
        EXPECT_EQ(moved.email, stored) << given;
        // The account key fingerprint does not depend on the address, so it stays the same when
        // the keys move to another one.
        EXPECT_EQ(vltr_account_key_fingerprint(moved), vltr_account_key_fingerprint(k.account));
        EXPECT_TRUE(moved.mldsa_seed == k.account.mldsa_seed);
    }
}

}  // namespace
}  // namespace velta::transfer

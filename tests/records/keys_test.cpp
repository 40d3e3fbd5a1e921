// Key, identity, directory, pairing, backup, device-link and sync records.

#include <gtest/gtest.h>

#include "records/directory.h"
#include "records/keys.h"
#include "records/sync.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Checks how key, directory, pairing and sync records are read from JSON. Nearly all of it is
// tables: a row holds a body and either the record it must give or the exact message it must fail
// with, and check_reads runs the table. The rows cover both accepted shapes of a record, an object
// with named keys and an array in member order, along with number ranges and absent values. This
// bundle is the expected result in the bundle rows and again inside the lookup rows.
const PublicBundle kBundle{"a@x", "fp", {"X", "K"}, {"E", "D"}, "sig"};

TEST(KeyRecords, PublicBundlesSeedsAndBlocks) {
    // The two shapes can be mixed, as in an object whose encryption is ["X","K"]. A bad value is
    // reported as soon as it is met: {"encryption":5} also lacks an email, yet the message is
    // about the 5. Missing keys are noticed only after the object has been read, and then the
    // first in member order is named, so a body with just selfSig and fingerprint reports email.
    const std::vector<ReadCase<PublicBundle>> bundles = {
        {R"({"email":"a@x","fingerprint":"fp","encryption":{"x25519":"X","mlkem768":"K"},)"
         R"("signing":{"ed25519":"E","mldsa65":"D"},"selfSig":"sig"})",
         kBundle, ""},
        {R"({"email":"a@x","fingerprint":"fp","encryption":["X","K"],"signing":["E","D"],"selfSig":"sig"})", kBundle, ""},
        {R"(["a@x","fp",["X","K"],["E","D"],"sig"])", kBundle, ""},
        {R"(["a@x","fp",["X","K"],["E","D"]])", std::nullopt,
         "invalid length 4, expected struct PublicBundle with 5 elements"},
        {R"(["a@x","fp",["X","K"],["E","D"],"sig",1])", std::nullopt,
         "invalid length 6, expected fewer elements in array", "trailing characters"},
        {R"({"email":"a@x","fingerprint":"fp","encryption":["X","K"],"signing":"E","selfSig":"s"})", std::nullopt,
         "invalid type: string \"E\", expected struct SigningKeys"},
        {R"({"encryption":5})", std::nullopt, "invalid type: integer `5`, expected struct EncryptionKeys"},
        {R"({"signing":["E"]})", std::nullopt, "invalid length 1, expected struct SigningKeys with 2 elements"},
        {R"({"selfSig":"s","fingerprint":"f"})", std::nullopt, "missing field `email`"},
        {R"({})", std::nullopt, "missing field `email`"},
    };
    testing::check_reads(bundles);

    // Seeds travel as arrays of numbers from 0 to 255, not as encoded text. 256 is out of range,
    // and 1.0 is refused because a number written with a fraction does not count as an integer.
    // The failing rows can leave out the other keys since the bad value is reported first.
    const std::vector<ReadCase<IdentitySeeds>> seeds = {
        {R"({"email":"a@x","createdAt":"2024","x25519":[0,255],"mlkem":[],"ed25519":[1],"mldsa":[2]})",
         IdentitySeeds{"a@x", "2024", {0, 255}, {}, {1}, {2}}, ""},
        {R"({"x25519":[0,256]})", std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"x25519":"AAE="})", std::nullopt, "invalid type: string \"AAE=\", expected a sequence"},
        {R"({"x25519":[1.0]})", std::nullopt, "invalid type: floating point `1.0`, expected u8"},
    };
    testing::check_reads(seeds);
    // Any length is read; sizes are checked where an identity is rebuilt.
    auto backup = json::from_text<BackupPayload>(
        R"({"identities":[["a@x","t",[1,2,3],[],[],[]]]})");
    // This has to be an ASSERT: the next line dereferences the result, which holds no payload if
    // reading failed.
    ASSERT_TRUE(backup.ok());
    EXPECT_EQ(backup->identities.at(0).x25519, (std::vector<std::uint8_t>{1, 2, 3}));
    // The message uses the singular for a record with one member. An empty array is a record with
    // nothing in it, not a payload with no identities.
    EXPECT_EQ(testing::without_position(json::from_text<BackupPayload>("[]").error().inner()),
              "invalid length 0, expected struct BackupPayload with 1 element");

    // The array row fixes the member order, and the object row shows that errors name the JSON key
    // rather than the C++ member.
    const std::vector<ReadCase<RecipientBlock>> blocks = {
        {R"(["fp","e","c","n","w"])", RecipientBlock{"fp", "e", "c", "n", "w"}, ""},
        {R"({"fingerprint":"fp","ephX25519":"e","mlkemCt":"c","wrapNonce":"n"})", std::nullopt,
         "missing field `wrappedCek`"},
    };
    testing::check_reads(blocks);
}

TEST(KeyRecords, DirectoryViews) {
    const AddressView addr{"a@x", true, {{"fp", "laptop"}}};
    const std::vector<ReadCase<AccountView>> views = {
        {R"({"accountId":"u1","addresses":[]})", AccountView{"u1", std::nullopt, {}, {}}, ""},
        {R"({"accountId":"u1","key":null,"addresses":[{"email":"a@x","verified":true,"devices":[["fp","laptop"]]}]})",
         AccountView{"u1", std::nullopt, {}, {addr}}, ""},
        {R"({"accountId":"u1","key":{"ed25519":"E"},"previousKeys":[["O"],{"ed25519":"P","retiredAt":"2023"}],)"
         R"("addresses":[["a@x",true,[{"fingerprint":"fp","label":"laptop"}]]]})",
         AccountView{"u1",
                     AccountKeyView{"E", {}, std::nullopt},
                     {{"O", std::nullopt, std::nullopt}, {"P", std::nullopt, "2023"}},
                     {addr}},
         ""},
        {R"(["u1"])", std::nullopt, "invalid length 3, expected struct AccountView with 4 elements"},
        {R"([])", std::nullopt, "invalid length 0, expected struct AccountView with 4 elements"},
        {R"({"accountId":"u1","key":{"ed25519":"E"}})", std::nullopt, "missing field `addresses`"},
        {R"({"key":{"ed25519":"E"}})", std::nullopt, "missing field `accountId`"},
        {R"({"accountId":"u1","key":{"ed25519":"E","emails":null},"addresses":[]})", std::nullopt,
         "invalid type: null, expected a sequence"},
        {R"({"accountId":"u1","addresses":[{"email":"a@x","verified":"true","devices":[]}]})", std::nullopt,
         "invalid type: string \"true\", expected a boolean"},
        {R"({"accountId":"u1","addresses":[{"email":"a@x","verified":null,"devices":[]}]})", std::nullopt,
         "invalid type: null, expected a boolean"},
        {R"({"accountId":"u1","addresses":[{"email":"a@x","devices":[]}]})", std::nullopt,
         "missing field `verified`"},
        {R"("u1")", std::nullopt, "invalid type: string \"u1\", expected struct AccountView"},
    };
    testing::check_reads(views);

    // One malformed bundle fails the whole lookup, even after a good one; it is not dropped from
    // the list.
    const std::vector<ReadCase<LookupResult>> lookups = {
        {R"({"email":"a@x","bundles":[["a@x","fp",["X","K"],["E","D"],"sig"]],"devices":[]})",
         LookupResult{"a@x", {kBundle}, {}}, ""},
        {R"({"email":"a@x","bundles":[["a@x","fp",["X","K"],["E","D"],"sig"],["a@x"]],"devices":[]})", std::nullopt,
         "invalid length 1, expected struct PublicBundle with 5 elements"},
    };
    testing::check_reads(lookups);

    // In the array form the outer brackets are the Wrap itself, the next pair its list of pairings
    // and the third a single pairing. So [] is a Wrap without its one member and fails, while [[]]
    // would be the shape of an empty list.
    const std::vector<ReadCase<Wrap>> wraps = {
        {R"({"pairings":[{"pairingId":"p","ephPub":{"x25519":"X","mlkem768":"K"},"createdAt":"t"}]})",
         Wrap{{{"p", {"X", "K"}, "t"}}}, ""},
        {R"([[["p",["X","K"],"t"]]])", Wrap{{{"p", {"X", "K"}, "t"}}}, ""},
        {R"({"pairings":[{"pairingId":"p","ephPub":["X"],"createdAt":"t"}]})", std::nullopt,
         "invalid length 1, expected struct EphPub with 2 elements"},
        {R"([])", std::nullopt, "invalid length 0, expected struct Wrap with 1 element"},
    };
    testing::check_reads(wraps);
}

TEST(KeyRecords, SyncItemsAndDeviceBundles) {
    // Versions are signed 64-bit integers, so -4 is read, 3.0 is refused, and 9223372036854775808
    // is one above the largest value and out of range. The more and deleted flags default to false
    // when absent, but a string in their place is an error.
    const std::vector<ReadCase<SyncPage>> pages = {
        {R"({"version":3,"items":[]})", SyncPage{3, {}, false}, ""},
        {R"({"version":3,"items":[{"collection":"prefs","itemId":"p","version":2}],"more":true})",
         SyncPage{3, {{"prefs", "p", 2, std::nullopt, false}}, true}, ""},
        {R"({"version":3,"items":[["accounts","a1",-4,"c",true]]})",
         SyncPage{3, {{"accounts", "a1", -4, "c", true}}, false}, ""},
        {R"({"items":[]})", std::nullopt, "missing field `version`"},
        {R"({"version":3.0,"items":[]})", std::nullopt, "invalid type: floating point `3.0`, expected i64"},
        {R"({"version":9223372036854775808,"items":[]})", std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"version":1,"items":[{"collection":"c","itemId":"i","version":1,"deleted":"no"}]})", std::nullopt,
         "invalid type: string \"no\", expected a boolean"},
        {R"({"version":1,"items":[["c","i"]]})", std::nullopt,
         "invalid length 2, expected struct SyncItemOut with 5 elements"},
    };
    testing::check_reads(pages);

    const std::string account =
        R"({"id":"a1","email":"e","imapHost":"i","imapPort":993,"imapSecurity":"ssl","smtpHost":"s",)"
        R"("smtpPort":465,"smtpSecurity":"ssl","createdAt":0})";
    // Only the members that differ from a default Account are set. The text above also gives "ssl"
    // twice and a createdAt of 0, so these rows rely on the defaults having those values.
    Account a;
    a.id = "a1";
    a.email = "e";
    a.imap_host = "i";
    a.imap_port = 993;
    a.smtp_host = "s";
    a.smtp_port = 465;
    // Password and tokens may be missing from an object but not from an array: {"account":...} is
    // read, while the same account alone in brackets fails with length 1. A null or a value has to
    // hold each position. Tokens that are present must be complete.
    const std::vector<ReadCase<BundledAccount>> accounts = {
        {"{\"account\":" + account + "}", BundledAccount{a, std::nullopt, std::nullopt}, ""},
        {"[" + account + ",\"pw\",[\"google\",\"r\",\"t\",5]]", BundledAccount{a, "pw", OAuthTokens{"google", "r", "t", 5}}, ""},
        {"[" + account + "]", std::nullopt, "invalid length 1, expected struct BundledAccount with 3 elements"},
        {"{\"account\":" + account + ",\"oauth\":{\"provider\":\"google\"}}", std::nullopt,
         "missing field `refreshToken`"},
    };
    testing::check_reads(accounts);

    // Left without its braces so that the rows below can append a prefs key before closing the
    // object.
    const std::string head = R"("version":1,"directoryBaseUrl":"https://dir","identities":[],"accounts":[],"signatures":[)"
                             R"({"id":"s","accountId":"a1","name":"n","body":"b","isDefault":false,"createdAt":1}])";
    const DeviceBundle bundle{1, "https://dir", {}, {}, {{"s", "a1", "n", "b", false, 1}}, std::nullopt};
    DeviceBundle with_prefs = bundle;
    // Prefs are kept as a free JSON value, whatever their shape. The dereference needs this
    // literal to stay valid JSON.
    with_prefs.prefs = *json::parse(R"({"theme":"dark","n":[1]})");
    // A null prefs gives the same record as no prefs, not a stored JSON null. The array with five
    // elements still fails, since the last position may not be left out even though the key may.
    // The version has to fit in 8 bits, so 256 is out of range.
    const std::vector<ReadCase<DeviceBundle>> bundles = {
        {"{" + head + "}", bundle, ""},
        {"{" + head + ",\"prefs\":null}", bundle, ""},
        {"{" + head + R"(,"prefs":{"theme":"dark","n":[1]}})", with_prefs, ""},
        {R"({"version":256})", std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"version":"1"})", std::nullopt, "invalid type: string \"1\", expected u8"},
        {R"({"version":1,"identities":[],"accounts":[],"signatures":[]})", std::nullopt,
         "missing field `directoryBaseUrl`"},
        {R"([1,"u",[],[],[]])", std::nullopt, "invalid length 5, expected struct DeviceBundle with 6 elements"},
    };
    testing::check_reads(bundles);
}

}  // namespace
}  // namespace velta

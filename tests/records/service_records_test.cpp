// The service records of settings sync, device linking, key backup, signup
// and key look-up, read as the services send them: duplicate and unknown
// keys, missing and null members, wrong types, the array form, trailing
// bytes and integer edges, one table per record family.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/convert.h"
#include "records/directory.h"
#include "records/directory_replies.h"
#include "records/keys.h"
#include "records/sync.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Refusals only the text reader makes (a parsed value keeps the later of two
// equal keys and never sees trailing bytes): the message without position.
template <class T>
std::string service_text_outcome(const std::string& input) {
    // Gives the outcome as a string, so that accepted and refused inputs can be compared in the
    // same way. An accepted input says just "ok"; what was read is not looked at.
    auto read = json::from_text<T>(input);
    return read.ok() ? "ok" : testing::without_position(read.error().inner());
}

// Covers the stored state first, then single items, then the replies that wrap lists of items. The
// state is also written and read back, since it is kept between runs of the sync as text.
TEST(ServiceRecords, SyncStateAndReplies) {
    State five;
    five.since = 5;
    State full;
    full.since = -1;
    full.key_id = "k";
    // Known takes the item id, the hash and the version. These are the values of the later of the
    // two entries in the second row below.
    full.items["prefs/prefs"] = Known{"i2", "h2", 7};
    // A repeated key inside items is data of a map, where the later entry replaces the earlier
    // one, even in the text reader. The keyId may be left out of an object and reads as "", but
    // null is refused and the array form must give it a place. 5e0 counts as floating point and is
    // reported as 5.0.
    const std::vector<ReadCase<State>> states = {
        {R"({"since":5,"items":{}})", five, ""},
        {R"({"items":{"prefs/prefs":{"itemId":"i1","hash":"h1","version":1},)"
         R"("prefs/prefs":{"itemId":"i2","hash":"h2","version":7}},"keyId":"k","since":-1,"x":[{"a":1}]})",
         full, ""},
        {R"([5,"",{}])", five, ""},
        {R"({"since":5,"keyId":"k"})", std::nullopt, "missing field `items`"},
        {R"({"keyId":"k","items":{}})", std::nullopt, "missing field `since`"},
        {R"({"since":5.0,"items":{}})", std::nullopt, "invalid type: floating point `5.0`, expected i64"},
        {R"({"since":5e0,"items":{}})", std::nullopt, "invalid type: floating point `5.0`, expected i64"},
        {R"({"since":"5","items":{}})", std::nullopt, "invalid type: string \"5\", expected i64"},
        {R"({"since":null,"items":{}})", std::nullopt, "invalid type: null, expected i64"},
        {R"({"since":9223372036854775808,"items":{}})", std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"since":5,"keyId":null,"items":{}})", std::nullopt, "invalid type: null, expected a string"},
        {R"([5,"k"])", std::nullopt, "invalid length 2, expected struct State with 3 elements"},
        {R"([5,"k",{},1])", std::nullopt, "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"since":1,"items":{"a/b":{"itemId":"i","hash":"h"}}})", std::nullopt, "missing field `version`"},
    };
    testing::check_reads(states);
    State lowest;
    // The macro is needed because C++ has no negative literals: 9223372036854775808 would be taken
    // first and does not fit a signed 64-bit type. The JSON reader takes the sign and the digits
    // together and accepts the number.
    lowest.since = INT64_MIN;
    EXPECT_EQ(deserialize_state(R"({"since":-9223372036854775808,"items":{}})").value(), lowest);

    // The two lines mark the difference between keys: a repeated member of the record is refused,
    // while a repeated unknown key is skipped both times.
    EXPECT_EQ(service_text_outcome<State>(R"({"since":1,"since":2,"items":{}})"), "duplicate field `since`");
    EXPECT_EQ(service_text_outcome<State>(R"({"since":1,"items":{}, "z":1,"z":2})"), "ok");
    // White space after the value, line breaks and tabs included, is allowed. Any other byte there
    // makes the whole input fail, as the next line shows.
    EXPECT_EQ(service_text_outcome<State>("{\"since\":1,\"items\":{}}\r\n\t "), "ok");
    EXPECT_EQ(service_text_outcome<State>(R"({"since":1,"items":{}}x)"), "trailing characters");
    EXPECT_EQ(service_text_outcome<State>(""), "EOF while parsing a value");
    EXPECT_EQ(service_text_outcome<State>(R"({"s\u0069nce":3,"items":{}})"), "ok");

    // Written compact, items by key in byte order whatever the insert order.
    State written;
    written.since = 12;
    written.key_id = "ab";
    // Inserted in an order that is not the sorted one. In bytes "Z" (0x5A) comes before "a"
    // (0x61), so accounts/Z is written before accounts/a. A fixed order gives the same text for
    // the same state.
    written.items["senders/b"] = {"B", "hb", 2};
    written.items["accounts/Z"] = {"Z", "hz", 1};
    written.items["accounts/a"] = {"A", "ha", 3};
    EXPECT_EQ(serialize_state(written),
              R"({"since":12,"keyId":"ab","items":{"accounts/Z":{"itemId":"Z","hash":"hz","version":1},)"
              R"("accounts/a":{"itemId":"A","hash":"ha","version":3},"senders/b":{"itemId":"B","hash":"hb","version":2}}})");
    // Compares the records and not the texts, so it also shows that no member is lost between the
    // writer and the reader.
    EXPECT_EQ(deserialize_state(serialize_state(written)).value(), written);

    // An item without ciphertext and not deleted, which is what the first three members alone must
    // give.
    const SyncItemOut bare{"accounts", "x", 3, std::nullopt, false};
    // The ciphertext can be absent, so null is accepted for it; deleted is a plain flag with a
    // default, so it may be missing but not null. In the array form both may be left off the end.
    const std::vector<ReadCase<SyncItemOut>> items = {
        {R"({"collection":"accounts","itemId":"x","version":3})", bare, ""},
        {R"({"collection":"accounts","itemId":"x","version":3,"ciphertext":null,"deleted":false})", bare, ""},
        {R"(["accounts","x",3])", bare, ""},
        {R"(["accounts","x",3,"c",true])", SyncItemOut{"accounts", "x", 3, "c", true}, ""},
        {R"({"collection":"accounts","itemId":"x","version":3,"deleted":null})", std::nullopt,
         "invalid type: null, expected a boolean"},
        {R"({"collection":"accounts","itemId":"x"})", std::nullopt, "missing field `version`"},
        {R"(["accounts","x",3,"c",true,1])", std::nullopt, "invalid length 6, expected fewer elements in array",
         "trailing characters"},
    };
    testing::check_reads(items);
    EXPECT_EQ(service_text_outcome<SyncItemOut>(R"({"collection":"a","itemId":"x","version":1,"version":2})"),
              "duplicate field `version`");

    // In the second row the outermost brackets are the reply, the next pair its list of items and
    // the innermost a single item. The item then falls back to its defaults as above.
    const std::vector<ReadCase<SyncPushed>> pushed = {
        {R"({"items":[],"other":[{"x":[1]}]})", SyncPushed{}, ""},
        {R"([[["prefs","p",4]]])", SyncPushed{{{"prefs", "p", 4, std::nullopt, false}}}, ""},
        {R"({})", std::nullopt, "missing field `items`"},
        {R"({"items":null})", std::nullopt, "invalid type: null, expected a sequence"},
    };
    testing::check_reads(pushed);
    // The flag at the end of the page is false when the reply does not send it. The space after
    // the closing brace is accepted.
    EXPECT_EQ(deserialize_sync_page(R"({"version":4,"items":[]} )").value(), (SyncPage{4, {}, false}));
    EXPECT_FALSE(deserialize_sync_pushed(R"({"items":[]},)").ok());
}

// Seeds are lists of numbers from 0 to 255, not encoded strings. The same record is used in a
// backup payload, which adds nothing but the list around it.
TEST(ServiceRecords, BackupAndBundleSeeds) {
    // Without braces, so that a row can wrap it, nest it or put something before it. 0 and 255 are
    // the two ends of the byte range, and the empty list shows that the reader does not demand a
    // length.
    const std::string seeds = R"("email":"a@x","createdAt":"t","x25519":[0,255],"mlkem":[],"ed25519":[1],"mldsa":[2])";
    const IdentitySeeds want{"a@x", "t", {0, 255}, {}, {1}, {2}};
    // 256 and -1 are integers outside the byte range and are refused by value, while 1.0 is
    // refused by type. A base64 string is not decoded but refused, so data in that form cannot
    // pass for a seed.
    const std::vector<ReadCase<IdentitySeeds>> identity = {
        {"{" + seeds + "}", want, ""},
        {R"(["a@x","t",[0,255],[],[1],[2]])", want, ""},
        {R"({"email":"a@x","createdAt":"t","x25519":"AAE=","mlkem":[],"ed25519":[1],"mldsa":[2]})", std::nullopt,
         "invalid type: string \"AAE=\", expected a sequence"},
        {R"({"email":"a@x","createdAt":"t","x25519":[256],"mlkem":[],"ed25519":[1],"mldsa":[2]})", std::nullopt,
         "invalid value: integer `256`, expected u8"},
        {R"({"email":"a@x","createdAt":"t","x25519":[-1],"mlkem":[],"ed25519":[1],"mldsa":[2]})", std::nullopt,
         "invalid value: integer `-1`, expected u8"},
        {R"({"email":"a@x","createdAt":"t","x25519":[1.0],"mlkem":[],"ed25519":[1],"mldsa":[2]})", std::nullopt,
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"email":"a@x","createdAt":"t","x25519":[],"mlkem":[],"ed25519":[1]})", std::nullopt,
         "missing field `mldsa`"},
        {R"({"email":null,"createdAt":"t","x25519":[],"mlkem":[],"ed25519":[],"mldsa":[]})", std::nullopt,
         "invalid type: null, expected a string"},
        {R"(["a@x","t",[],[],[]])", std::nullopt, "invalid length 5, expected struct IdentitySeeds with 6 elements"},
    };
    testing::check_reads(identity);
    // The added email comes first, so the one inside seeds is the repeat. It is refused instead of
    // replacing the first.
    EXPECT_EQ(service_text_outcome<IdentitySeeds>("{\"email\":\"b\"," + seeds + "}"), "duplicate field `email`");

    // The key "v" is unknown to the payload and skipped, so a version there has no effect on
    // reading. A payload with no identities is valid as long as the list itself is given.
    const std::vector<ReadCase<BackupPayload>> payloads = {
        {R"({"identities":[]})", BackupPayload{}, ""},
        {"{\"v\":2,\"identities\":[{" + seeds + "}]}", BackupPayload{{want}}, ""},
        {R"({})", std::nullopt, "missing field `identities`"},
        {R"([])", std::nullopt, "invalid length 0, expected struct BackupPayload with 1 element"},
    };
    testing::check_reads(payloads);
    EXPECT_EQ(service_text_outcome<BackupPayload>(R"({"identities":[]} x)"), "trailing characters");
    EXPECT_TRUE(deserialize_backup_payload("\n{\"identities\":[]}\n").ok());

    // A written payload reads back; the array of numbers is the only byte form.
    EXPECT_EQ(json::to_text(BackupPayload{{want}}), "{\"identities\":[{" + seeds + "}]}");
    // Reads a single identity through its own entry point and must give the same record as the
    // table above.
    EXPECT_EQ(deserialize_identity_seeds("{" + seeds + "}").value(), want);
    EXPECT_FALSE(deserialize_bundled_account("{}").ok());
    auto v2 = deserialize_device_bundle(
        R"({"version":2,"directoryBaseUrl":"","identities":[],"accounts":[],"signatures":[],"prefs":5})");
    // The result is used through the arrow below, which needs a value, so a refusal has to stop
    // the test here.
    ASSERT_TRUE(v2.ok());
    EXPECT_EQ(v2->version, 2);
    // The preferences are kept as a generic JSON value, so even a bare number passes through
    // unchanged. Code that reads them has to check their form.
    EXPECT_EQ(v2->prefs, json::Value(5));
    EXPECT_FALSE(deserialize_device_bundle(R"({"version":-1})").ok());
    EXPECT_FALSE(deserialize_device_bundle(R"({"version":1.0})").ok());
}

// Statuses are plain strings to the reader: an empty or unknown one is accepted and left to the
// caller. What the tables check is which of the other members may be missing at any status.
TEST(ServiceRecords, LinkAndPairingReplies) {
    const LinkCreated created{"l1", "ABC", "2030-01-01T00:00:00Z"};
    // The time of expiry is read as text and not parsed. With an empty object the first member in
    // record order is named, which is linkId.
    const std::vector<ReadCase<LinkCreated>> links = {
        {R"({"linkId":"l1","code":"ABC","expiresAt":"2030-01-01T00:00:00Z","extra":[{"a":[1]},{}]})", created, ""},
        {R"(["l1","ABC","2030-01-01T00:00:00Z"])", created, ""},
        {R"({})", std::nullopt, "missing field `linkId`"},
        {R"({"linkId":"l1","code":null,"expiresAt":"e"})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"linkId":"l1","code":1,"expiresAt":"e"})", std::nullopt,
         "invalid type: integer `1`, expected a string"},
        {R"(["l1","ABC","e","x"])", std::nullopt, "invalid length 4, expected fewer elements in array",
         "trailing characters"},
    };
    testing::check_reads(links);

    const LinkStatus waiting{"waiting", std::nullopt};
    // The key record may be absent or null, but one that is present has to be complete: without
    // mlkem768 the whole reply is refused, not just that member.
    const std::vector<ReadCase<LinkStatus>> statuses = {
        {R"({"status":"waiting"})", waiting, ""},
        {R"({"status":"waiting","ephPub":null})", waiting, ""},
        {R"({"status":""})", LinkStatus{"", std::nullopt}, ""},
        {R"({"status":"joined","ephPub":{"x25519":"X","mlkem768":"K"}})", LinkStatus{"joined", EphPub{"X", "K"}}, ""},
        {R"({"status":null})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"status":"joined","ephPub":{"x25519":"X"}})", std::nullopt, "missing field `mlkem768`"},
        {R"({})", std::nullopt, "missing field `status`"},
    };
    testing::check_reads(statuses);
    // The same rules as for the sync state, checked on this record: a repeated member is refused,
    // a repeated unknown key is not, white space may follow, other bytes may not, and escaped key
    // names are resolved.
    EXPECT_EQ(service_text_outcome<LinkStatus>(R"({"status":"a","status":"b"})"), "duplicate field `status`");
    EXPECT_EQ(service_text_outcome<LinkStatus>(R"({"status":"a","u":1,"u":2})"), "ok");
    EXPECT_EQ(service_text_outcome<LinkStatus>("{\"status\":\"a\"} \n"), "ok");
    EXPECT_EQ(service_text_outcome<LinkStatus>(R"({"status":"a"};)"), "trailing characters");
    EXPECT_EQ(service_text_outcome<LinkStatus>(R"({"st\u0061tus":"a"})"), "ok");

    const Envelope sealed{"E", "C", "N", "T", "F"};
    // A complete object with its braces, to be placed right after a "sealed" key. It has to match
    // the record above, which the tables expect in return.
    const std::string envelope = R"({"ephX25519":"E","mlkemCt":"C","nonce":"N","ciphertext":"T","fingerprint":"F"})";
    // Nothing ties the members to the status: a "delivered" result without envelope, token and
    // account is accepted, so callers must check for each before using it. The array with three
    // elements shows that the account may be left off the end.
    const std::vector<ReadCase<LinkResult>> results = {
        {R"({"status":"delivered"})", LinkResult{"delivered", std::nullopt, std::nullopt, std::nullopt}, ""},
        {R"({"status":"delivered","sealed":)" + envelope + R"(,"sessionToken":"s","accountId":"a"})",
         LinkResult{"delivered", sealed, "s", "a"}, ""},
        {R"({"status":"pending","sealed":null,"sessionToken":null,"accountId":null})",
         LinkResult{"pending", std::nullopt, std::nullopt, std::nullopt}, ""},
        {R"(["delivered",null,"s"])", LinkResult{"delivered", std::nullopt, "s", std::nullopt}, ""},
        {R"({"status":"delivered","sealed":{"ephX25519":"E"}})", std::nullopt, "missing field `mlkemCt`"},
        {R"({"status":"delivered","sessionToken":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"(["delivered",null,"s","a","z"])", std::nullopt, "invalid length 5, expected fewer elements in array",
         "trailing characters"},
    };
    testing::check_reads(results);

    // The envelope stands between the key and the time. In an object it may simply be missing, but
    // an array has to hold its place with null. Otherwise "t" moves into that place and is refused
    // as an envelope, as in the last row.
    const std::vector<ReadCase<PairingState>> pairings = {
        {R"({"ephPub":{"x25519":"X","mlkem768":"K"},"createdAt":"t"})", PairingState{{"X", "K"}, std::nullopt, "t"}, ""},
        {R"({"ephPub":["X","K"],"sealed":)" + envelope + R"(,"createdAt":"t","more":{}})",
         PairingState{{"X", "K"}, sealed, "t"}, ""},
        {R"([["X","K"],null,"t"])", PairingState{{"X", "K"}, std::nullopt, "t"}, ""},
        {R"({"ephPub":{"x25519":"X","mlkem768":"K"}})", std::nullopt, "missing field `createdAt`"},
        {R"({"ephPub":null,"createdAt":"t"})", std::nullopt, "invalid type: null, expected struct EphPub"},
        {R"([["X","K"],"t"])", std::nullopt, "invalid type: string \"t\", expected struct Envelope"},
    };
    testing::check_reads(pairings);

    // The list is required even when it is empty. A single incomplete pairing makes the whole
    // reply fail, so the complete ones beside it are not delivered either.
    const std::vector<ReadCase<Wrap>> pending = {
        {R"({"pairings":[]})", Wrap{}, ""},
        {R"({"pairings":[{"pairingId":"p","ephPub":{"x25519":"X"},"createdAt":"t"}]})", std::nullopt,
         "missing field `mlkem768`"},
        {R"({"other":[]})", std::nullopt, "missing field `pairings`"},
    };
    testing::check_reads(pending);
}

// Both replies come from a directory service. The signup reply can do without most of its members,
// while the look-up needs both of its lists.
TEST(ServiceRecords, SignupAndLookupReplies) {
    const SignupResult minimal{"u", "a@x", std::nullopt, false, std::nullopt, false};
    // The token and the sender may be null or missing, but the two flags are true or false or
    // missing. The string "true" is not converted. The array with five elements leaves out the
    // last flag, which then reads as false.
    const std::vector<ReadCase<SignupResult>> signups = {
        {R"({"accountId":"u","email":"a@x"})", minimal, ""},
        {R"({"accountId":"u","email":"a@x","verifyToken":null,"sender":null})", minimal, ""},
        {R"(["u","a@x",null,true,"s@x"])", SignupResult{"u", "a@x", std::nullopt, true, "s@x", false}, ""},
        {R"({"accountId":"u","email":"a@x","codeSent":null})", std::nullopt, "invalid type: null, expected a boolean"},
        {R"({"accountId":"u","email":"a@x","codeSent":"true"})", std::nullopt,
         "invalid type: string \"true\", expected a boolean"},
        {R"({"accountId":"u","verifyToken":"v","codeSent":true,"sender":"s","autoVerify":true})", std::nullopt,
         "missing field `email`"},
    };
    testing::check_reads(signups);
    // The writer keeps the absent token as null and puts out both flags, so all six keys are
    // there.
    EXPECT_EQ(json::to_text(SignupResult{"u", "a@x", std::nullopt, true, "s", true}),
              R"({"accountId":"u","email":"a@x","verifyToken":null,"codeSent":true,"sender":"s","autoVerify":true})");

    // Joined from two raw strings into one object and used as a list element below. Its members
    // must stay equal to the PublicBundle that the second row expects.
    const std::string bundle =
        R"({"email":"a@x","fingerprint":"F","encryption":{"x25519":"X","mlkem768":"K"},)"
        R"("signing":{"ed25519":"E","mldsa65":"M"},"selfSig":"S"})";
    // No bundles and no devices is a valid answer, but a reply without the devices key is not. The
    // last row repeats the bundle without its signature; the error from inside the list refuses
    // the whole look-up, so a bundle lacking selfSig never reaches the caller.
    const std::vector<ReadCase<LookupResult>> lookups = {
        {R"({"email":"a@x","bundles":[],"devices":[],"note":"x"})", LookupResult{"a@x", {}, {}}, ""},
        {R"({"email":"a@x","bundles":[)" + bundle + R"(],"devices":[{"fingerprint":"F","label":"L"}]})",
         LookupResult{"a@x", {PublicBundle{"a@x", "F", {"X", "K"}, {"E", "M"}, "S"}}, {{"F", "L"}}}, ""},
        {R"({"email":"a@x","bundles":[]})", std::nullopt, "missing field `devices`"},
        {R"({"email":"a@x","bundles":[{"email":"a@x","fingerprint":"F","encryption":{"x25519":"X","mlkem768":"K"},)"
         R"("signing":{"ed25519":"E","mldsa65":"M"}}],"devices":[]})",
         std::nullopt, "missing field `selfSig`"},
    };
    testing::check_reads(lookups);
}

}  // namespace
}  // namespace velta

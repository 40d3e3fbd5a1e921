// The exported key bundle, transfer-identity views, the directory's account
// view as written, directory and mail-API status, pending verifications,
// update offers, CardDAV sources and the sign-in tokens.

#include <gtest/gtest.h>

#include "records/contacts.h"
#include "records/directory.h"
#include "records/mail_api.h"
#include "records/transfer.h"
#include "records/update.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Compares records with exact JSON: as compact text in declaration order, as a value with sorted
// keys, and for the key bundle also as indented text. The bundle here and its text below describe
// the same data and are reused inside the identity views. Status and view records are only
// written, whereas counters, pending verifications, CardDAV sources and sign-in tokens are also
// read from tables of accepted and refused inputs. In those tables an optional key may be missing
// from an object, while an array has to reach at least the last position without a default.
const PublicBundle kBundle{"a@x", "fp", {"X25", "KEM"}, {"ED", "DSA"}, "SIG"};
// Has to change together with kBundle, since the identity view texts are put together from it.
const std::string kBundleJson =
    R"({"email":"a@x","fingerprint":"fp","encryption":{"x25519":"X25","mlkem768":"KEM"},)"
    R"("signing":{"ed25519":"ED","mldsa65":"DSA"},"selfSig":"SIG"})";

TEST(DirectoryRecords, BundleExportAndValue) {
    // Two spaces per level, one space after each colon, and no line break after the last brace.
    EXPECT_EQ(json::to_pretty_text(kBundle),
              "{\n"
              "  \"email\": \"a@x\",\n"
              "  \"fingerprint\": \"fp\",\n"
              "  \"encryption\": {\n"
              "    \"x25519\": \"X25\",\n"
              "    \"mlkem768\": \"KEM\"\n"
              "  },\n"
              "  \"signing\": {\n"
              "    \"ed25519\": \"ED\",\n"
              "    \"mldsa65\": \"DSA\"\n"
              "  },\n"
              "  \"selfSig\": \"SIG\"\n"
              "}");
    EXPECT_EQ(json::to_text(kBundle), kBundleJson);
    // Sorting reaches the nested objects too: mlkem768 comes before x25519 here, the reverse of
    // the declaration order.
    EXPECT_EQ(json::to_text(json::to_value(kBundle)),
              R"({"email":"a@x","encryption":{"mlkem768":"KEM","x25519":"X25"},"fingerprint":"fp",)"
              R"("selfSig":"SIG","signing":{"ed25519":"ED","mldsa65":"DSA"}})");
    // Reads the indented form, so an exported bundle can be taken back in with its line breaks and
    // spaces.
    auto back = json::from_text<PublicBundle>(json::to_pretty_text(kBundle));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, kBundle);
}

TEST(DirectoryRecords, IdentityViews) {
    const VltrIdentityView view{"fp", "kfp", "a@x", "2024-05-01T10:00:00Z", kBundle};
    // The two raw literals are joined into one before the + operators apply, and the bundle text
    // goes in unchanged as the last member.
    const std::string view_json = R"({"fingerprint":"fp","keyFingerprint":"kfp","email":"a@x",)"
                                  R"("createdAt":"2024-05-01T10:00:00Z","bundle":)" +
                                  kBundleJson + "}";
    EXPECT_EQ(json::to_text(view), view_json);
    // The keyFingerprint is null without a key, but the lists are written even when empty:
    // "addresses" is [] here and "legacy" is in the next case.
    EXPECT_EQ(json::to_text(AccountKeyStatus{false, false, std::nullopt, {}, {view}}),
              R"({"published":false,"onDevice":false,"keyFingerprint":null,"addresses":[],"legacy":[)" + view_json +
                  "]}");
    // The overall published flag and the one of each address are separate values: b@x is false
    // although the account counts as published.
    EXPECT_EQ(json::to_text(AccountKeyStatus{true, true, "kfp", {{"a@x", true}, {"b@x", false}}, {}}),
              R"({"published":true,"onDevice":true,"keyFingerprint":"kfp","addresses":[{"email":"a@x",)"
              R"("published":true},{"email":"b@x","published":false}],"legacy":[]})");
    EXPECT_EQ(json::to_text(std::vector<PendingTransfer>{{"p1", "123-456", "2024-05-01 10:00:00"}}),
              R"([{"pairingId":"p1","code":"123-456","createdAt":"2024-05-01 10:00:00"}])");
    EXPECT_EQ(json::to_text(KeyTransferStart{"p1", "123-456"}), R"({"pairingId":"p1","code":"123-456"})");

    // The account view as written for the front end and, sorted, for the export.
    const AccountView account{"u1",
                              AccountKeyView{"ED", {"a@x"}, std::nullopt},
                              {{"OLD", "k0", std::nullopt}},
                              {{"a@x", true, {{"fp", "laptop"}}}}};
    EXPECT_EQ(json::to_text(account),
              R"({"accountId":"u1","key":{"ed25519":"ED","emails":["a@x"],"keyFingerprint":null},)"
              R"("previousKeys":[{"ed25519":"OLD","keyFingerprint":"k0","retiredAt":null}],)"
              R"("addresses":[{"email":"a@x","verified":true,"devices":[{"fingerprint":"fp","label":"laptop"}]}]})");
    // Only the keys inside objects are sorted, at every depth; the elements of a list keep their
    // order.
    EXPECT_EQ(json::to_text(json::to_value(account)),
              R"({"accountId":"u1","addresses":[{"devices":[{"fingerprint":"fp","label":"laptop"}],"email":"a@x",)"
              R"("verified":true}],"key":{"ed25519":"ED","emails":["a@x"],"keyFingerprint":null},)"
              R"("previousKeys":[{"ed25519":"OLD","keyFingerprint":"k0","retiredAt":null}]})");
    // No key is written as "key":null, while the two lists become [].
    EXPECT_EQ(json::to_text(AccountView{"u1", std::nullopt, {}, {}}),
              R"({"accountId":"u1","key":null,"previousKeys":[],"addresses":[]})");
}

TEST(DirectoryRecords, StatusRecords) {
    EXPECT_EQ(json::to_text(DirectoryStatus{"https://dir.x", false, std::nullopt}),
              R"({"baseUrl":"https://dir.x","loggedIn":false,"accountId":null})");
    EXPECT_EQ(json::to_text(DirectoryLoginOutcome{BackupOutcome::Restored, 2, std::nullopt}),
              R"({"outcome":"restored","keys":2,"detail":null})");
    // With the restored case above, this covers the outcome words none, saved, error and restored.
    // The key count is a plain number and stays 0 in these three, also for the error, which adds
    // its text in detail.
    EXPECT_EQ(json::to_text(std::vector<DirectoryLoginOutcome>{{BackupOutcome::None, 0, std::nullopt},
                                                               {BackupOutcome::Saved, 0, std::nullopt},
                                                               {BackupOutcome::Error, 0, "wrong password"}}),
              R"([{"outcome":"none","keys":0,"detail":null},{"outcome":"saved","keys":0,"detail":null},)"
              R"({"outcome":"error","keys":0,"detail":"wrong password"}])");
    EXPECT_EQ(json::to_text(ApiSettings{"https://api.x", "https://api.default", true}),
              R"({"baseUrl":"https://api.x","defaultBaseUrl":"https://api.default","hasKey":true})");
    // A default record has no value in any field and still writes its four keys, each as null.
    EXPECT_EQ(json::to_text(LinkResolution{}), R"({"url":null,"hops":null,"error":null,"phishing":null})");
    EXPECT_EQ(json::to_text(LinkResolution{"https://t.x", 3, std::nullopt, "suspicious"}),
              R"({"url":"https://t.x","hops":3,"error":null,"phishing":"suspicious"})");
    // The first of two cases with the same versions: here the optional values are absent and
    // written as null, and the flags are written although false. The next one fills them all.
    EXPECT_EQ(json::to_text(UpdateInfo{"2.1.0", "2.0.0", std::nullopt, false, std::nullopt, std::nullopt, false, false}),
              R"({"version":"2.1.0","currentVersion":"2.0.0","notes":null,"mandatory":false,"minVersion":null,)"
              R"("downloadSize":null,"delta":false,"alreadyInstalled":false})");
    EXPECT_EQ(json::to_text(UpdateInfo{"2.1.0", "2.0.0", "Fixes", true, "1.9.0", 123456789, true, true}),
              R"({"version":"2.1.0","currentVersion":"2.0.0","notes":"Fixes","mandatory":true,"minVersion":"1.9.0",)"
              R"("downloadSize":123456789,"delta":true,"alreadyInstalled":true})");
}

TEST(DirectoryRecords, UsageCounters) {
    // unlimited is written only when it is true, so this counter gives three keys and the open one
    // four.
    const Counter limited{3, 100, 1700000000, false};
    const Counter open{5, 0, 0, true};
    testing::check_writes<Usage>({
        {Usage{limited, open}, R"({"images":{"used":3,"limit":100,"resetAt":1700000000},)"
                               R"("linkResolves":{"used":5,"limit":0,"resetAt":0,"unlimited":true}})"},
    });
    // The array form may stop after resetAt because unlimited defaults to false; two elements are
    // too few. An explicit null for unlimited is refused, as the default is for an absent value.
    const std::vector<ReadCase<Counter>> cases = {
        {"[3,100,1700000000]", limited, ""},
        {"[5,0,0,true]", open, ""},
        {"[3,100]", std::nullopt, "invalid length 2, expected struct Counter with 4 elements"},
        {R"({"used":3,"limit":100,"resetAt":1700000000,"unlimited":null})", std::nullopt,
         "invalid type: null, expected a boolean"},
        {R"({"used":3,"limit":100})", std::nullopt, "missing field `resetAt`"},
    };
    testing::check_reads(cases);
    // images is accepted in its short array form, so the reader gets as far as the missing second
    // counter. The expected text is 28 characters long, and the cut drops whatever follows it in
    // the message.
    EXPECT_EQ(json::from_text<Usage>(R"({"images":[1,2,3]})").error().inner().substr(0, 28),
              "missing field `linkResolves`");
}

TEST(DirectoryRecords, PendingVerifications) {
    // Has neither a nonce nor tried folders, the state that the shorter inputs below read as.
    const Pending fresh{"a@x", "verify@dir.x", "https://dir.x", 1700000000, std::nullopt, {}};
    const Pending tried{"b@x", "verify@dir.x", "https://dir.x", 5, "n0", {"INBOX", "Spam"}};
    testing::check_writes<Pending>({
        {fresh, R"({"email":"a@x","sender":"verify@dir.x","baseUrl":"https://dir.x","requestedAt":1700000000,)"
                R"("nonce":null,"tried":[]})"},
        {tried, R"({"email":"b@x","sender":"verify@dir.x","baseUrl":"https://dir.x","requestedAt":5,)"
                R"("nonce":"n0","tried":["INBOX","Spam"]})"},
    });
    // tried may be missing in both forms and then reads as an empty list. The nonce may be missing
    // from an object, but an array has to hold at least a null in its place, so four positions are
    // refused and five are enough.
    const std::vector<ReadCase<Pending>> cases = {
        {R"({"email":"a@x","sender":"verify@dir.x","baseUrl":"https://dir.x","requestedAt":1700000000})", fresh, ""},
        {R"(["a@x","verify@dir.x","https://dir.x",1700000000,null])", fresh, ""},
        {R"(["a@x","verify@dir.x","https://dir.x",1700000000])", std::nullopt,
         "invalid length 4, expected struct Pending with 6 elements"},
        {R"({"email":"a@x","sender":"s","requestedAt":1})", std::nullopt, "missing field `baseUrl`"},
    };
    testing::check_reads(cases);

    // The setting is one object keyed by address, given here with b@x first. The joined text lives
    // until the end of this statement while the set is used after it, so the entries must hold
    // their own strings.
    const PendingSet set = pending_from_setting(
        std::string_view(R"({"b@x":)" + json::to_text(tried) + R"(,"a@x":)" + json::to_text(fresh) + "}"));
    // Checked first and fatally, because at() throws for an address that is not there.
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.at("a@x"), fresh);
    EXPECT_EQ(set.at("b@x"), tried);
    // Anything that is not an object of pending entries is no pending entries.
    for (std::optional<std::string_view> bad :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
          std::optional<std::string_view>{"[]"}, std::optional<std::string_view>{R"({"a@x":{"email":"a@x"}})"},
          std::optional<std::string_view>{"{"}}) {
        // One incomplete entry empties the whole result: {"a@x":{"email":"a@x"}} lacks its sender
        // and gives no entries, the same as an absent setting, an empty text, an array or broken
        // JSON. None of these is reported as an error.
        EXPECT_TRUE(pending_from_setting(bad).empty());
    }
    EXPECT_EQ(json::to_text(PendingSet{}), "{}");
}

TEST(DirectoryRecords, CardDavSources) {
    const Source fresh{"carddav-1", "Work", "https://dav.x", "me", std::nullopt, {}, std::nullopt, std::nullopt,
                       std::nullopt};
    // A source after a successful sync: time and count are set and lastError stays null. The
    // account id is optional too and is filled in here.
    const Source synced{"carddav-2", "Home", "https://dav.y", "me", "a1", {"/books/1"}, 1700000000, 42, std::nullopt};
    testing::check_writes<Source>({
        {fresh, R"({"id":"carddav-1","label":"Work","url":"https://dav.x","username":"me","accountId":null,)"
                R"("books":[],"lastSync":null,"lastCount":null,"lastError":null})"},
        {synced, R"({"id":"carddav-2","label":"Home","url":"https://dav.y","username":"me","accountId":"a1",)"
                 R"("books":["/books/1"],"lastSync":1700000000,"lastCount":42,"lastError":null})"},
    });
    // None of the nine positions has a default for the array form, so eight are refused even
    // though the missing one could be null. Keys match by exact case: "Id" is skipped as unknown,
    // and then id is missing. In the last row the bad lastCount is reported although books is
    // missing as well, since values are checked before absent keys.
    const std::vector<ReadCase<Source>> cases = {
        {R"({"id":"carddav-1","label":"Work","url":"https://dav.x","username":"me","books":[]})", fresh, ""},
        {R"(["carddav-1","Work","https://dav.x","me",null,[],null,null,null])", fresh, ""},
        {R"(["carddav-1","Work","https://dav.x","me",null,[],null,null])", std::nullopt,
         "invalid length 8, expected struct Source with 9 elements"},
        {R"({"Id":"carddav-1","label":"Work","url":"https://dav.x","username":"me","books":[]})", std::nullopt,
         "missing field `id`"},
        {R"({"id":"c","label":"l","url":"u","username":"n","lastCount":-1})", std::nullopt,
         "invalid value: integer `-1`, expected u64"},
    };
    testing::check_reads(cases);
    EXPECT_EQ(json::to_text(std::vector<Source>{}), "[]");
}

TEST(DirectoryRecords, SignInTokens) {
    // These keys use underscores, unlike the other records here, so "accessToken" does not count
    // as the access token. A missing refresh token is accepted, but a missing expiry is not. The
    // expiry is signed and its value is not checked: -1 reads as it stands.
    const std::vector<ReadCase<Tokens>> cases = {
        {R"({"access_token":"at","expires_at":1700000000})", Tokens{"at", std::nullopt, 1700000000}, ""},
        {R"({"access_token":"at","refresh_token":"rt","expires_at":-1})", Tokens{"at", "rt", -1}, ""},
        {R"({"access_token":"at","refresh_token":"rt"})", std::nullopt, "missing field `expires_at`"},
        {R"({"accessToken":"at","expires_at":1})", std::nullopt, "missing field `access_token`"},
    };
    testing::check_reads(cases);
    // An absent refresh token is written as null, so the key is there although reading does not
    // require it.
    testing::check_writes<Tokens>({
        {Tokens{"at", std::nullopt, 5}, R"({"access_token":"at","refresh_token":null,"expires_at":5})"},
    });
}

}  // namespace
}  // namespace velta

// Settings-sync items and results, device-link results and bundles, the key
// backup status, and the small setting readers of the sync status.

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "json/parse.h"
#include "records/sync.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

TEST(SyncRecords, ItemsAndKnown) {
    // The data is a generic value, so its keys come out sorted, a before z, while the array keeps
    // its order.
    const Plain prefs{"prefs", "prefs", *json::parse(R"({"z":1,"a":[true,null]})")};
    const Plain cleared{"prefs", "p", json::Value()};
    testing::check_writes<Plain>({
        {prefs, R"({"collection":"prefs","id":"prefs","data":{"a":[true,null],"z":1}})"},
        {cleared, R"({"collection":"prefs","id":"p","data":null})"},
    });
    // Null data is a value of its own and reads back as such, but leaving the data out is an error
    // in both the object and the positional form. A writer must therefore send null explicitly.
    const std::vector<ReadCase<Plain>> plains = {
        {R"({"collection":"prefs","id":"p","data":null})", cleared, ""},
        {R"(["prefs","p",null])", cleared, ""},
        {R"({"collection":"prefs","id":"p"})", std::nullopt, "missing field `data`"},
        {R"(["prefs","p"])", std::nullopt, "invalid length 2, expected struct Plain with 3 elements"},
    };
    testing::check_reads(plains);

    // A negative version is written unchanged.
    testing::check_writes<Known>({{Known{"accounts/a1", "h", -3}, R"({"itemId":"accounts/a1","hash":"h","version":-3})"}});
    const std::vector<ReadCase<Known>> known = {
        {R"({"itemId":"i","hash":"h"})", std::nullopt, "missing field `version`"},
        {R"(["i","h",2])", Known{"i", "h", 2}, ""},
    };
    testing::check_reads(known);
    // The sync state keeps them keyed by item, sorted.
    EXPECT_EQ(json::to_text(std::map<std::string, Known>{{"s/b", {"b", "h2", 2}}, {"e/a", {"a", "h1", 1}}}),
              R"({"e/a":{"itemId":"a","hash":"h1","version":1},"s/b":{"itemId":"b","hash":"h2","version":2}})");

    // A push body: a generic value whose items list ciphertext, collection, itemId.
    json::Object body;
    // Passing the list through a generic value is what sorts the keys and puts ciphertext first.
    // An absent ciphertext still writes its key, as null.
    body.insert_or_assign("items", json::to_value(std::vector<SyncPushItem>{{"prefs", "p", "CT"},
                                                                             {"accounts", "a1", std::nullopt}}));
    EXPECT_EQ(json::to_text(json::Value(std::move(body))),
              R"({"items":[{"ciphertext":"CT","collection":"prefs","itemId":"p"},)"
              R"({"ciphertext":null,"collection":"accounts","itemId":"a1"}]})");

    // The name is the kind, a slash and the id as given, with no escaping or case change. Since an
    // id may contain slashes itself, as "ex/1/a" does, only the first slash separates the kind.
    EXPECT_EQ(category_item_name(kExamplesKind, "ex/1/a"), "examples/ex/1/a");
    EXPECT_EQ(category_item_name(kSendersKind, "Ann@X.org"), "senders/Ann@X.org");
}

TEST(SyncRecords, ResultsAndStatus) {
    EXPECT_EQ(json::to_text(SyncReport{}),
              R"({"pushed":0,"pulled":0,"accountsChanged":[],"accountsDeleted":[],"signaturesChanged":false,)"
              R"("prefsChanged":false,"modelChanged":false,"undecryptable":0})");
    // The three flags are true, false, true and the counts differ, so a neighbouring pair written
    // in the wrong order would show.
    EXPECT_EQ(json::to_text(SyncReport{2, 5, {"a1"}, {"a2", "a3"}, true, false, true, 1}),
              R"({"pushed":2,"pulled":5,"accountsChanged":["a1"],"accountsDeleted":["a2","a3"],)"
              R"("signaturesChanged":true,"prefsChanged":false,"modelChanged":true,"undecryptable":1})");
    EXPECT_EQ(json::to_text(SyncStatus{true, "sign in to your Corvane account", std::nullopt, std::nullopt}),
              R"({"enabled":true,"unavailable":"sign in to your Corvane account","lastSync":null,"lastError":null})");
    EXPECT_EQ(json::to_text(SyncStatus{false, std::nullopt, 42, "timeout"}),
              R"({"enabled":false,"unavailable":null,"lastSync":42,"lastError":"timeout"})");
    EXPECT_EQ(json::to_text(KeyBackupStatus{}), R"({"keyHere":false,"saved":false})");

    // Exactly "0" turns sync off. A missing or empty setting, "false", "00" and even " 0" leave it
    // on, so code that disables sync has to store that one text.
    EXPECT_FALSE(sync_enabled_from_setting("0"));
    for (std::string_view on : {"1", "false", "00", "", " 0"}) EXPECT_TRUE(sync_enabled_from_setting(on)) << on;
    EXPECT_TRUE(sync_enabled_from_setting(std::nullopt));

    // The whole text must be a number with at most one sign: "12x" gives nothing rather than 12,
    // and a leading space is refused too. 9223372036854775808 is one above INT64_MAX and also
    // gives nothing instead of being clamped.
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::int64_t>>> last = {
        {"1700000000", 1700000000}, {"+42", 42}, {"-7", -7},  {"9223372036854775807", INT64_MAX},
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"+", std::nullopt},
        {"-", std::nullopt}, {"+-1", std::nullopt}, {"12x", std::nullopt}, {" 1", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [setting, expected] : last) {
        EXPECT_EQ(last_sync_from_setting(setting), expected) << setting.value_or("(none)");
    }
}

TEST(SyncRecords, DeviceLink) {
    EXPECT_EQ(json::to_text(DeviceLinkStart{"l1", "ABCD", "data:image/png;base64,iVBO", "2024-05-01T10:10:00Z"}),
              R"({"linkId":"l1","code":"ABCD","qrPng":"data:image/png;base64,iVBO","expiresAt":"2024-05-01T10:10:00Z"})");
    // Verification is written as null while the link is waiting, so the key is there in both
    // states.
    EXPECT_EQ(json::to_text(DeviceLinkCheck{"waiting", std::nullopt}), R"({"status":"waiting","verification":null})");
    EXPECT_EQ(json::to_text(DeviceLinkCheck{"joined", "12-34"}), R"({"status":"joined","verification":"12-34"})");
    EXPECT_EQ(json::to_text(BundleImportCounts{1, 2, 3}), R"({"accounts":1,"signatures":2,"keys":3})");

    // A bundle written for the new device: secrets absent as null, seeds as numbers.
    Account a;
    a.id = "a1";
    // The four seeds have 32, 1, 0 and 2 bytes, which shows that writing and reading a bundle put
    // no length check on them. The account carries neither password nor oauth, and there are no
    // signatures or preferences.
    DeviceBundle bundle{kDeviceBundleVersion, "https://dir.x",
                        {{"a@x", "2024", std::vector<std::uint8_t>(32, 0), {255}, {}, {1, 2}}},
                        {{a, std::nullopt, std::nullopt}}, {}, std::nullopt};
    const std::string text = json::to_text(bundle);
    // Bytes are written as arrays of numbers from 0 to 255, not as base64, and an empty seed is
    // []. Searching for a fragment keeps the check independent of the account's own fields, which
    // stand elsewhere in the text.
    EXPECT_NE(text.find(R"("x25519":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"mlkem":[255],)"
                        R"("ed25519":[],"mldsa":[1,2]})"),
              std::string::npos)
        << text;
    // The fragment runs from the end of the account entry to the closing brace, so it also fixes
    // the order of the bundle's last keys.
    EXPECT_NE(text.find(R"(,"password":null,"oauth":null}],"signatures":[],"prefs":null})"), std::string::npos) << text;
    auto back = json::from_text<DeviceBundle>(text);
    ASSERT_TRUE(back.ok()) << back.error().inner();
    // Writing and reading must agree, because one device produces this text and another takes it
    // in. Equality covers the seeds and the absent secrets too.
    EXPECT_EQ(*back, bundle);

    // The language is shared state outside this test, so it is saved here and put back at the end;
    // otherwise later tests in the same process would get German messages. The checks in between
    // use EXPECT, which continues after a mismatch and so still reaches the restore.
    const UiLanguage before = ui_language();
    set_ui_language(UiLanguage::English);
    EXPECT_EQ(unsupported_bundle_version(2), "link version 2 not supported: update Corvane");
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(unsupported_bundle_version(2), "version de liaison 2 non prise en charge : mettez Corvane à jour");
    set_ui_language(UiLanguage::German);
    // A different number from the one above shows that the version comes from the argument and is
    // not part of the translated text.
    EXPECT_EQ(unsupported_bundle_version(7), "Verknüpfungsversion 7 wird nicht unterstützt: Aktualisieren Sie Corvane");
    set_ui_language(before);
}

}  // namespace
}  // namespace velta

/*
 * Checks how call parameters are read from JSON and how the method table is laid out. Most tests
 * parse a literal with params(), pass it to one bridge_param_ reader and compare either the value
 * or the whole error that invalid() builds, so a refusal must also name the right parameter. The
 * account test needs a store as well: it saves accounts in a temporary database and resolves them
 * by id. The last test compares the table of method names with the separate list of write methods,
 * in both directions.
 */
#include "bridge/bridge_params.h"

#include <gtest/gtest.h>

#include "bridge/bridge_methods.h"
#include "json/parse.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"

namespace velta::bridge {
namespace {

// Malformed text is recorded as a test failure and becomes a null value, so a typing error in a
// row is reported with its text and the test carries on.
json::Value params(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v).value() : json::Value();
}

BridgeError invalid(std::string_view name) { return bridge_invalid_params(name); }

// The largest value taken is 4294967295, and one more is refused, not wrapped to 0. The spelling
// counts too: 1.0 and 1e3 are whole numbers but are refused.
TEST(BridgeParams, UnsignedIntegersRefuseEveryOtherSpelling) {
    const struct {
        const char* p;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {R"({"uid":4294967295})", 4294967295u}, {R"({"uid":0})", 0u},
        {R"({"uid":4294967296})", std::nullopt}, {R"({"uid":-1})", std::nullopt},
        {R"({"uid":1.5})", std::nullopt},       {R"({"uid":1.0})", std::nullopt},
        {R"({"uid":1e3})", std::nullopt},       {R"({"uid":"12"})", std::nullopt},
        {R"({"uid":true})", std::nullopt},      {R"({"uid":null})", std::nullopt},
        {R"({})", std::nullopt},                {R"([12])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = bridge_param_u32(params(c.p), "uid");
        // This asks whether a value is expected, not whether it is nonzero, so the row for uid 0
        // takes the accepting branch.
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.p;
            EXPECT_EQ(*got, *c.want) << c.p;
        } else {
            ASSERT_FALSE(got.ok()) << c.p;
            EXPECT_EQ(got.error(), invalid("uid")) << c.p;
        }
    }
    // With a default only absence and null take it; a text is still refused.
    EXPECT_EQ(*bridge_param_page(params("{}")), 0u);
    EXPECT_EQ(*bridge_param_page(params(R"({"page":null})")), 0u);
    EXPECT_EQ(*bridge_param_page(params(R"({"page":3})")), 3u);
    EXPECT_EQ(bridge_param_page(params(R"({"page":"1"})")).error(), invalid("page"));
}

TEST(BridgeParams, TextsCountBytesAndAreTakenAsSent) {
    // Exactly 1000 bytes is the longest folder name taken; the 1001 bytes of exact + "x" are
    // refused.
    const std::string exact(1000, 'x');
    auto folder = bridge_param_folder(json::Object{{"folder", exact}});
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, exact);
    EXPECT_EQ(bridge_param_folder(json::Object{{"folder", exact + "x"}}).error(), invalid("folder"));
    // 500 two-byte letters are 1000 bytes; one more is over.
    std::string wide;
    for (int i = 0; i < 501; ++i) wide += "é";
    EXPECT_FALSE(bridge_param_folder(json::Object{{"folder", wide}}).ok());
    // Leading blanks are part of the name: "  Inbox" comes back with both of them.
    EXPECT_EQ(*bridge_param_folder(json::Object{{"folder", "  Inbox"}}), "  Inbox");
    for (const char* p : {R"({"folder":""})", R"({"folder":null})", R"({"folder":7})", R"({})", R"(null)"})
        EXPECT_EQ(bridge_param_folder(params(p)).error(), invalid("folder")) << p;
    EXPECT_EQ(bridge_param_bool(params(R"({"seen":"true"})"), "seen").error(), invalid("seen"));
    // The result has to be dereferenced: a successful read of false is different from a failed
    // read.
    EXPECT_EQ(*bridge_param_bool(params(R"({"seen":false})"), "seen"), false);
}

// The refused rows each break one rule: upper case, 15 digits, 17 digits, the letter g, and a
// number with 16 digits in place of a text.
TEST(BridgeParams, ThreadIdsAreSixteenLowerCaseHexDigits) {
    EXPECT_EQ(*bridge_param_thread_id(params(R"({"threadId":"0123456789abcdef"})")), "0123456789abcdef");
    for (const char* p : {R"({"threadId":"0123456789ABCDEF"})", R"({"threadId":"0123456789abcde"})",
                          R"({"threadId":"0123456789abcdef0"})", R"({"threadId":"0123456789abcdeg"})",
                          R"({"threadId":1234567890123456})"})
        EXPECT_EQ(bridge_param_thread_id(params(p)).error(), invalid("threadId")) << p;
}

// An account is excluded only when it uses OAuth and its provider is exactly "google". "Google"
// with a capital and a Google account with a password both resolve normally.
TEST(BridgeParams, AccountsResolveUnlessUnknownOrSignedInWithGoogle) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.path() / "t.sqlite");
    Account base;
    base.email = "a@example.org";
    base.imap_host = base.smtp_host = "mail.example.org";
    const struct {
        const char* id;
        AuthMethod auth;
        const char* provider;
        bool excluded;
    } accounts[] = {
        {"google", AuthMethod::Oauth, "google", true},
        {"google-caps", AuthMethod::Oauth, "Google", false},
        {"microsoft", AuthMethod::Oauth, "microsoft", false},
        {"google-password", AuthMethod::Password, "google", false},
    };
    // Each account is judged twice, first as the struct in memory and then through the store by
    // its id. The second check therefore also needs auth_method and provider to survive being
    // saved and read back.
    for (const auto& a : accounts) {
        Account acc = base;
        acc.id = a.id;
        acc.auth_method = a.auth;
        acc.provider = a.provider;
        acc.email = std::string(a.id) + "@example.org";
        auto saved = storage::db_upsert_account(*db, acc);
        ASSERT_TRUE(saved.ok()) << saved.error().text();
        EXPECT_EQ(bridge_account_excluded(acc), a.excluded) << a.id;
        auto got = bridge_param_account(*db, json::Object{{"accountId", a.id}});
        if (a.excluded) {
            EXPECT_EQ(got.error(), bridge_error(kExcludedAccount)) << a.id;
        } else {
            ASSERT_TRUE(got.ok()) << a.id;
            EXPECT_EQ(got->id, a.id);
        }
    }
    // An unknown id, an empty one, one of 201 bytes and a parameter list that is an array all give
    // the same error. The array holds "google", which must not be taken for the id.
    for (const json::Value& p : {json::Value(json::Object{{"accountId", "nobody"}}),
                                 json::Value(json::Object{{"accountId", ""}}),
                                 json::Value(json::Object{{"accountId", std::string(201, 'a')}}),
                                 json::Value(json::Array{json::Value("google")})})
        EXPECT_EQ(bridge_param_account(*db, p).error(), invalid("accountId"));
}

TEST(BridgeMethods, TheTableHoldsThirtyTwoNamesAndTheSixteenWritesExactly) {
    auto names = bridge_method_names();
    ASSERT_EQ(names.size(), 32u);
    std::size_t writes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index of a name has to be its position in the table, which also fails if a name
        // occurs twice.
        EXPECT_EQ(bridge_method_index(names[i].name), i);
        EXPECT_EQ(names[i].kind == BridgeMethodKind::Write, bridge_is_write_method(names[i].name)) << names[i].name;
        // The comparison adds 1 for a write method and 0 otherwise.
        writes += names[i].kind == BridgeMethodKind::Write;
    }
    // The loop only sees names in the table. Equal counts add the other direction: a write method
    // listed separately but absent from the table would make the list longer than this count.
    EXPECT_EQ(writes, bridge_write_methods().size());
    EXPECT_EQ(bridge_write_methods().size(), 16u);
    // Names match whole and case-sensitively, so a trailing blank, an extra letter or a mere
    // beginning such as "set" finds nothing.
    for (const char* name : {"Folders", "folders ", "", "foo", "calendarRespondX", "set"})
        EXPECT_FALSE(bridge_method_index(name)) << name;
}

}  // namespace
}  // namespace velta::bridge

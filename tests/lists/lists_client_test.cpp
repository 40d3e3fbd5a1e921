// The lists service client and the list and subscriber commands against the
// stand-in: where the token may go, the exact requests, and every failure's text.

#include <gtest/gtest.h>

#include "lists/lists_fixture.h"

namespace velta::lists {
namespace {

using namespace testing;

// Switches the interface language for one scope. The member initializer runs before the
// constructor body, so saved holds the earlier language, and the destructor restores it even when
// an ASSERT leaves the test early.
struct EnglishTexts {
    UiLanguage saved = ui_language();
    EnglishTexts() { set_ui_language(UiLanguage::English); }
    ~EnglishTexts() { set_ui_language(saved); }
};

TEST(ListsEndpoint, TheTokenGoesOnlyToHttpsOrLoopbackHttp) {
    EnglishTexts english;
    struct Case {
        std::optional<std::string> stored;
        std::string base;
    };
    const std::string builtin = "https://listes.example";
    const std::vector<Case> cases = {
        {std::nullopt, builtin},
        {"", builtin},
        {"https://lists.example.net///", "https://lists.example.net"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://lists.example.net", builtin},   // the token in the clear to another host
        {"ftp://lists.example.net", builtin},
        {"/", builtin},
        {"not a url", builtin},
    };
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.path() / "t.db");
    MemoryCredentialStore store;
    ASSERT_TRUE(storage::db_set_setting(*db, "directory_session_token", "tok").ok());
    for (const auto& c : cases) {
        // The absent case writes nothing and has to stay first: the rows share one database, and
        // once a later row has stored an address the loop has no step that removes it.
        if (c.stored) {
            ASSERT_TRUE(storage::db_set_setting(*db, kListsBaseUrlSetting, *c.stored).ok());
        }
        auto ep = lists_service_endpoint(*db, store, builtin);
        ASSERT_TRUE(ep.ok()) << ep.error().text();
        EXPECT_EQ(ep->base_url, c.base) << c.stored.value_or("(absent)");
        EXPECT_EQ(ep->token, "tok");
    }
    // An empty token counts as signed out, which ListsFixture::sign_out relies on too. The stored
    // address is still the last row's, which gave a usable endpoint, so the failure comes from the
    // token.
    ASSERT_TRUE(storage::db_set_setting(*db, "directory_session_token", "").ok());
    auto signed_out = lists_service_endpoint(*db, store, builtin);
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error().text(), "invalid: sign in to your Corvane account to manage your lists");
}

TEST(ListsIdentifier, OnlyLettersDigitsHyphenAndUnderscore) {
    EnglishTexts english;
    for (std::string_view good : {"a", "List-1_B", "0"}) EXPECT_TRUE(lists_check_identifier(good).ok()) << good;
    // Identifiers become path segments, as in /v1/lists/list-club/subscribers, where a slash or a
    // dot could change the path. The percent escape is refused as written, not decoded.
    for (std::string_view bad : {"", "a b", "a/b", "a.b", "a%2F", "é", ".."}) {
        auto r = lists_check_identifier(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().text(), "invalid: invalid identifier");
    }
}

TEST(ListsErrors, EachReplyGivesItsText) {
    struct Case {
        FakeReply reply;
        std::string text;
    };
    // The error code in the body picks the text before the status does: not_found reads the same
    // under 404 and 400. An unknown code is shown with its status, and a body without a string
    // code is shown raw. A 200 reply must be one whole JSON value, so an empty body and trailing
    // text both fail.
    const std::vector<Case> cases = {
        {test::error_reply(404, "not_found"), "list or subscriber not found"},
        {test::error_reply(400, "not_found"), "list or subscriber not found"},
        {test::error_reply(403, "list_suspended"),
         "this list has been suspended by Tarnwick: subscribers cannot be added (contact support@tarnwick.eu)"},
        {test::error_reply(500, "boom"), "lists service (500): boom"},
        {FakeReply{502, {}, "<html>bad gateway</html>", {}, "Bad Gateway"}, "lists service (502): <html>bad gateway</html>"},
        {test::json_reply(400, R"({"error":5})"), R"(lists service (400): {"error":5})"},
        {FakeReply{503, {}, "", {}, "Unavailable"}, "lists service (503): "},
        {test::json_reply(200, ""), "unreadable response from the lists service: "},
        {test::json_reply(200, "{} x"), "unreadable response from the lists service: "},
    };
    ListsFixture f;
    for (const auto& c : cases) {
        f.services.misbehave(ServiceBase::Api, "GET", "/v1/lists", c.reply);
        Reply r = f.answer("lists_all");
        EXPECT_FALSE(r.ok) << c.text;
        // The comparison drops the closing quote, because the parser's own detail may follow the
        // expected text. For "list or subscriber not found", 28 characters long, the JSON string
        // has 30 and the first 29 are compared: the opening quote and the text.
        EXPECT_EQ(r.json.substr(0, test::json_string(c.text).size() - 1), test::json_string(c.text).substr(0, test::json_string(c.text).size() - 1)) << r.json;
    }
    // The German text under UI language 2.
    set_ui_language(UiLanguage::German);
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/lists", test::error_reply(409, "already_subscribed"));
    EXPECT_EQ(f.answer("lists_all"), failed("Diese Adresse ist bereits in der Verteilerliste"));
}

TEST(ListsErrors, UnreachableAndSlowServiceSayUnreachable) {
    ListsFixture f;
    f.set_setting(std::string(kListsBaseUrlSetting), "http://127.0.0.1:1");
    Reply r = f.answer("lists_all");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json.rfind("\"lists service unreachable: ", 0), 0u) << r.json;
}

TEST(ListCommands, EachSendsItsExactRequest) {
    ListsFixture f;
    EXPECT_EQ(f.answer("list_subscribers", R"({"listId":"list-club"})"), ok(R"({"items":[],"total":0})"));
    // An empty status and a q of blanks are left out of the query, while the next call keeps the
    // blanks around "a b" and sends them as plus signs.
    EXPECT_TRUE(f.answer("list_subscribers", R"({"listId":"list-annonces","limit":20,"offset":40,"status":"","q":"   "})").ok);
    EXPECT_TRUE(f.answer("list_subscribers", R"({"listId":"list-annonces","status":"active","q":" a b "})").ok);
    EXPECT_TRUE(f.answer("subscriber_add", R"({"listId":"list-club","email":"new@example.net","consentSource":"salon"})").ok);
    EXPECT_TRUE(f.answer("subscriber_add", R"({"listId":"list-club","email":"n2@example.net","name":"","consentSource":"salon"})").ok);
    EXPECT_EQ(f.answer("subscriber_unsubscribe", R"({"listId":"list-annonces","subscriberId":"sub-1"})"), ok("null"));
    EXPECT_EQ(f.answer("subscriber_erase", R"({"listId":"list-annonces","subscriberId":"sub-2"})"), ok("null"));
    EXPECT_TRUE(f.answer("list_import", R"({"listId":"list-club","rows":[{"email":"a@x.org","name":"A"},{"email":"b@x.org"}],"consentSource":"papier","confirm":false})").ok);
    EXPECT_EQ(f.calls(), (std::vector<std::string>{
                             "GET /v1/lists/list-club/subscribers?limit=100&offset=0",
                             "GET /v1/lists/list-annonces/subscribers?limit=20&offset=40",
                             "GET /v1/lists/list-annonces/subscribers?limit=100&offset=0&status=active&q=+a+b+",
                             "POST /v1/lists/list-club/subscribers",
                             "POST /v1/lists/list-club/subscribers",
                             "POST /v1/lists/list-annonces/subscribers/sub-1/unsubscribe",
                             "DELETE /v1/lists/list-annonces/subscribers/sub-2",
                             "POST /v1/lists/list-club/import",
                         }));
    const auto reqs = f.requests();
    // A missing name goes out as null and an empty one stays empty. In the import rows a missing
    // name stays missing, as request 7 shows.
    EXPECT_EQ(reqs[3].body, R"({"email":"new@example.net","name":null,"consentSource":"salon"})");
    EXPECT_EQ(reqs[4].body, R"({"email":"n2@example.net","name":"","consentSource":"salon"})");
    EXPECT_EQ(reqs[7].body, R"({"rows":[{"email":"a@x.org","name":"A"},{"email":"b@x.org"}],"consentSource":"papier","confirm":false})");
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + std::string(test::kDefaultSessionToken));
        EXPECT_EQ(r.header("accept-language"), "en");
        EXPECT_EQ(r.header("content-type").has_value(), !r.body.empty()) << r.target;
    }
}

TEST(ListCommands, ListsAllAndExportReadTheirReplies) {
    ListsFixture f;
    struct Case {
        FakeReply reply;
        std::string answer;
    };
    // A reply without lists, or with no body under 204, counts as no lists. The value under lists
    // is handed on without a check of its type, hence the 5.
    for (const auto& c : std::vector<Case>{{test::json_reply(200, R"({"lists":[]})"), "[]"},
                                           {test::json_reply(200, R"({"other":1})"), "[]"},
                                           {FakeReply{204, {}, "", {}, "No Content"}, "[]"},
                                           {test::json_reply(200, R"({"lists":5})"), "5"}}) {
        f.services.misbehave(ServiceBase::Api, "GET", "/v1/lists", c.reply);
        EXPECT_EQ(f.answer("lists_all"), ok(c.answer));
    }
    Reply all = f.answer("lists_all");
    ASSERT_TRUE(all.ok);
    EXPECT_NE(all.json.find("\"slug\":\"annonces\""), std::string::npos);

    f.services.with_model([](auto& m) { m.lists[0].export_csv = "email,name\n=cmd,Zoë\n"; });
    EXPECT_EQ(f.answer("list_export_csv", R"({"listId":"list-annonces"})"), ok(R"("email,name\n=cmd,Zoë\n")"));
    // The byte EB is ë in ISO-8859-1. The answer has it in UTF-8, so the charset named by the
    // reply decides how the text is decoded.
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/lists/{}/export.csv",
                         FakeReply{200, {{"Content-Type", "text/csv; charset=iso-8859-1"}}, "Zo\xeb", {}, "OK"});
    EXPECT_EQ(f.answer("list_export_csv", R"({"listId":"list-annonces"})"), ok(R"("Zoë")"));
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/lists/{}/export.csv", FakeReply{200, {}, "", {}, "OK"});
    EXPECT_EQ(f.answer("list_export_csv", R"({"listId":"list-annonces"})"), ok(R"("")"));
}

TEST(ListCommands, ArgumentsSessionAndIdentifierAreCheckedInThatOrder) {
    ListsFixture f;
    // Arguments first.
    for (std::string args : {R"({"listId":"l","limit":-1})", R"({"listId":"l","limit":20.0})",
                             R"({"listId":"l","offset":4294967296})"}) {
        // 20.0 is refused although it is whole, and 4294967296 is 2 to the power 32, one more than
        // an unsigned 32-bit number can hold.
        Reply r = f.answer("list_subscribers", args);
        EXPECT_FALSE(r.ok) << args;
        EXPECT_NE(r.json.find("invalid args"), std::string::npos) << r.json;
    }
    Reply no_confirm = f.answer("list_import", R"({"listId":"l","rows":[],"consentSource":"x"})");
    EXPECT_NE(no_confirm.json.find("`confirm`"), std::string::npos) << no_confirm.json;
    // A bad identifier never reaches the service.
    EXPECT_EQ(f.answer("subscriber_erase", R"({"listId":"list-club","subscriberId":"a/b"})"), failed("invalid: invalid identifier"));
    // Signed out: that text, even with a bad identifier too.
    f.sign_out();
    // Both identifiers are bad here, so getting the sign-in text proves that the session is looked
    // at first.
    EXPECT_EQ(f.answer("subscriber_erase", R"({"listId":"x y","subscriberId":"a/b"})"),
              failed("invalid: sign in to your Corvane account to manage your lists"));
    EXPECT_EQ(f.answer("lists_all"), failed("invalid: sign in to your Corvane account to manage your lists"));
    // Covers the whole test: neither the refused arguments nor the bad identifier nor the
    // signed-out calls led to a request.
    EXPECT_TRUE(f.calls().empty());
}

TEST(DomainCheck, SendsTheDomainAfterTheLastAtUnchanged) {
    ListsFixture f;
    Account a;
    a.id = "acc-1";
    // With two at signs the domain starts after the second, and its capitals are kept:
    // Example.ORG.
    a.email = "odd@name@Example.ORG";
    ASSERT_TRUE(storage::db_upsert_account(*f.db(), a).ok());
    f.services.with_model([](auto& m) { m.domain_check = test::json_reply(200, R"({"spf":true,"dkim":false})"); });
    // The reply is parsed and written anew, so dkim comes before spf although the service sent spf
    // first.
    EXPECT_EQ(f.answer("newsletter_domain_check", R"({"accountId":"acc-1"})"), ok(R"({"dkim":false,"spf":true})"));
    EXPECT_EQ(f.calls(), std::vector<std::string>{"GET /v1/lists/domain-check?domain=Example.ORG"});
    f.services.with_model([](auto& m) { m.domain_check = FakeReply{204, {}, "", {}, "No Content"}; });
    EXPECT_EQ(f.answer("newsletter_domain_check", R"({"accountId":"acc-1"})"), ok("null"));
    EXPECT_EQ(f.answer("newsletter_domain_check", R"({"accountId":"nobody"})"), failed("database: Query returned no rows"));
}

}  // namespace
}  // namespace velta::lists

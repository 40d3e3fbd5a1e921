/*
 * Runs the resolve_link and link_rules commands against a fake API service and checks both their
 * JSON answers and the requests that reached the service. LinkFixture prepares the accounts,
 * settings and credential store; a test then scripts the service's replies, sends a command
 * through answer() and reads the recorded requests back. The settings carry state from one command
 * to the next: the session token for resolving, and the cached rules with their tag for
 * refreshing. Within a test the order of calls therefore matters.
 */
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "support/fake_link_routes.h"
#include "support/fake_maker_services.h"
#include "support/log_capture.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using testing::AccountFixture;
using testing::ok;
using test::FakeMakerServices;
using test::FakeReply;
using test::ServiceBase;

// Adds the fake service to the account fixture, with one password account, one Google account and
// one Microsoft account. The link routes hold on to services, which is why services is declared
// first.
struct LinkFixture : AccountFixture {
    std::shared_ptr<MemoryCredentialStore> store;
    FakeMakerServices services;
    test::FakeLinkRoutes links{services};

    // The store is copied both to the base and to the member, so a test can add a key to the very
    // store the commands read. Moving s into the base would leave the member null, since the base
    // is built first.
    explicit LinkFixture(std::shared_ptr<MemoryCredentialStore> s = std::make_shared<MemoryCredentialStore>())
        : AccountFixture(s), store(s) {
        set("api_base_url", services.api_base_url());
        save_account("acc", AuthMethod::Password, std::nullopt);
        save_account("google", AuthMethod::Oauth, "google");
        save_account("ms", AuthMethod::Oauth, "microsoft");
    }
    // A helper returning void because ASSERT_TRUE cannot be used in a constructor. A failure here
    // leaves only this helper, so the calling test goes on after it is recorded.
    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(storage::db_set_setting(*db(), key, value).ok());
    }
    // Gives nullopt for a key that was never stored, which the tests tell apart from a stored
    // empty text.
    std::optional<std::string> get(const std::string& key) { return storage::db_get_setting(*db(), key).value(); }
    void save_account(std::string id, AuthMethod method, std::optional<std::string> provider) {
        Account a;
        a.id = id;
        a.email = id + "@example.org";
        a.auth_method = method;
        a.provider = std::move(provider);
        ASSERT_TRUE(storage::db_save_account(*db(), a, true).ok());
    }
    void sign_in() { set("directory_session_token", std::string(test::kDefaultSessionToken)); }
    // The URL is escaped but the account id is pasted in as it is, so ids with quotes or
    // backslashes would break the request. For "acc" the arguments begin
    // {"accountId":"acc","url":.
    testing::Reply resolve(const std::string& account, const std::string& url) {
        return answer("resolve_link", R"({"accountId":")" + account + R"(","url":)" + test::json_string(url) + "}");
    }
    // Matches the whole target, so a request with a query string after the path would not be
    // listed.
    std::vector<test::SeenRequest> link_requests(const std::string& path) {
        std::vector<test::SeenRequest> out;
        for (auto& r : services.requests(ServiceBase::Api))
            if (r.target == path) out.push_back(r);
        return out;
    }
};

// Builds the expected answer from pieces of raw JSON, so strings bring their own quotes and a null
// pointer becomes null. With only the error given as "\"no_api_key\"" the result is
// {"url":null,"hops":null,"error":"no_api_key","phishing":null}.
std::string resolution(const char* url, const char* hops, const char* error, const char* phishing) {
    auto field = [](const char* v) { return v ? std::string(v) : std::string("null"); };
    return R"({"url":)" + field(url) + R"(,"hops":)" + field(hops) + R"(,"error":)" + field(error) + R"(,"phishing":)" +
           field(phishing) + "}";
}

// Refusals are ordinary answers with an error code, not failed commands. The empty request list is
// the real point: the link must not leave the machine in these cases.
TEST(ResolveLink, NoRequestForGoogleOrUnknownAccountsOrWithoutCredential) {
    LinkFixture f;
    f.sign_in();
    EXPECT_EQ(f.resolve("google", "https://bit.ly/a"), ok(resolution(nullptr, nullptr, "\"google_account\"", nullptr)));
    // An unknown account is treated like a Google one, so a missing row can never lead to a
    // request.
    EXPECT_EQ(f.resolve("nobody", "https://bit.ly/a"), ok(resolution(nullptr, nullptr, "\"google_account\"", nullptr)));
    EXPECT_TRUE(f.link_requests("/v1/links/resolve").empty());
    // With no key in the store either, this leaves no credential to send.
    f.set("directory_session_token", "");
    EXPECT_EQ(f.resolve("acc", "https://bit.ly/a"), ok(resolution(nullptr, nullptr, "\"no_api_key\"", nullptr)));
    EXPECT_TRUE(f.link_requests("/v1/links/resolve").empty());
}

TEST(ResolveLink, TheBearerIsTheKeyElseTheSessionAndNothingElseIsSent) {
    LinkFixture f;
    f.sign_in();
    f.links.script([](test::LinkScript& s) {
        // The surplus field must not reach the front end, which gets the four known fields only.
        s.resolutions["https://bit.ly/a"] = test::json_reply(200, R"({"url":"https://dest.example/x","hops":2,"extra":1})");
    });
    // An OAuth account is no obstacle in itself: Microsoft resolves with the session token, while
    // Google is refused.
    EXPECT_EQ(f.resolve("ms", "https://bit.ly/a"), ok(resolution("\"https://dest.example/x\"", "2", nullptr, nullptr)));
    // The session token is still stored when the key is added, so the second request shows that
    // the key wins over it.
    ASSERT_TRUE(f.store->set(kCredentialService, kMailApiKeyUser, "api-key-1").ok());
    EXPECT_EQ(f.resolve("acc", "https://bit.ly/a").json, resolution("\"https://dest.example/x\"", "2", nullptr, nullptr));
    auto sent = f.link_requests("/v1/links/resolve");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("authorization"), std::optional<std::string>("Bearer " + std::string(test::kDefaultSessionToken)));
    EXPECT_EQ(sent[1].header("authorization"), std::optional<std::string>("Bearer api-key-1"));
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "POST");
        // The exact body rules out any account id, address or other field beside the link.
        EXPECT_EQ(r.body, R"({"url":"https://bit.ly/a"})");
        EXPECT_EQ(r.target.find("acc"), std::string::npos);
    }
}

// The service's own error code is used when the body has one; otherwise the status makes the code,
// as in http_502 for an HTML page. A phishing name is kept beside either. A 200 needs both url and
// a hops count that fits 32 unsigned bits: 4294967295 passes, while -1 or no hops gives
// invalid_response with no url.
TEST(ResolveLink, EveryOutcomeIsACodeInsideTheResult) {
    LinkFixture f;
    f.sign_in();
    const struct {
        FakeReply reply;
        std::string expected;
    } cases[] = {
        {test::json_reply(403, R"({"error":"phishing_blocked","phishing":"dest.example"})"),
         resolution(nullptr, nullptr, "\"phishing_blocked\"", "\"dest.example\"")},
        {FakeReply{502, {{"Content-Type", "text/html"}}, "<html>Bad gateway</html>", {}, "Bad Gateway"},
         resolution(nullptr, nullptr, "\"http_502\"", nullptr)},
        {test::json_reply(429, R"({"phishing":"x"})"), resolution(nullptr, nullptr, "\"http_429\"", "\"x\"")},
        {test::json_reply(200, R"({"url":"https://d.example"})"), resolution(nullptr, nullptr, "\"invalid_response\"", nullptr)},
        {test::json_reply(200, "not json"), resolution(nullptr, nullptr, "\"invalid_response\"", nullptr)},
        {test::json_reply(200, R"({"url":"https://d.example","hops":1,"phishing":null})"),
         resolution("\"https://d.example\"", "1", nullptr, nullptr)},
        {test::json_reply(200, R"({"url":"https://d.example","hops":4294967295,"phishing":"lookalike"})"),
         resolution("\"https://d.example\"", "4294967295", nullptr, "\"lookalike\"")},
        {test::json_reply(200, R"({"url":"https://d.example","hops":-1})"), resolution(nullptr, nullptr, "\"invalid_response\"", nullptr)},
    };
    for (const auto& c : cases) {
        // The same link gets a new reply in each case, so an answer kept from the case before
        // would fail the comparison.
        f.links.script([&](test::LinkScript& s) { s.resolutions["https://l.example/"] = c.reply; });
        EXPECT_EQ(f.resolve("acc", "https://l.example/"), ok(c.expected)) << c.expected;
    }
    FakeReply gone;
    // The connection closes without any reply, so there is no status to make a code from and the
    // answer is unreachable.
    gone.hang_up = true;
    f.services.misbehave(ServiceBase::Api, "POST", "/v1/links/resolve", gone);
    EXPECT_EQ(f.resolve("acc", "https://l.example/"), ok(resolution(nullptr, nullptr, "\"unreachable\"", nullptr)));
}

// The command answers with the rules document as one JSON string, in the service's exact text, and
// stores that same text. The tag stored beside it decides whether the next request is conditional.
TEST(LinkRules, StoredWithItsTagAndRevalidated) {
    LinkFixture f;
    ASSERT_TRUE(f.store->set(kCredentialService, kMailApiKeyUser, "api-key-1").ok());
    const std::string doc = R"({"providers":{"bit.ly":{"unwrap":true}},"v":1})";
    f.links.script([&](test::LinkScript& s) {
        s.rules = doc;
        s.etag = "\"r1\"";
    });
    // First call: nothing is cached, so the request carries no tag, and both document and tag are
    // stored.
    EXPECT_EQ(f.answer("link_rules"), ok(test::json_string(doc)));
    EXPECT_EQ(f.get("link_rules_json"), std::optional<std::string>(doc));
    EXPECT_EQ(f.get("link_rules_etag"), std::optional<std::string>("\"r1\""));
    f.set("link_rules_json", doc);  // the same text, written by us: a 304 must not write it again
    EXPECT_EQ(f.answer("link_rules"), ok(test::json_string(doc)));
    auto sent = f.link_requests("/v1/links/rules");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].header("if-none-match"));
    // The quotes are part of the tag and go back exactly as received.
    EXPECT_EQ(sent[1].header("if-none-match"), std::optional<std::string>("\"r1\""));
    for (const auto& r : sent) EXPECT_FALSE(r.header("authorization")) << "a credential went with the rules";

    // No ETag: the document is stored with an empty tag, and the next request is unconditional.
    const std::string doc2 = R"({"providers":{}})";
    f.links.script([&](test::LinkScript& s) {
        s.rules = doc2;
        // The script now sends no tag, so the old "r1" must be replaced and not kept beside the
        // new document.
        s.etag.reset();
    });
    EXPECT_EQ(f.answer("link_rules"), ok(test::json_string(doc2)));
    EXPECT_EQ(f.get("link_rules_etag"), std::optional<std::string>(""));
    EXPECT_EQ(f.answer("link_rules"), ok(test::json_string(doc2)));
    // back() is the latest request, the one made after the empty tag was stored.
    EXPECT_FALSE(f.link_requests("/v1/links/rules").back().header("if-none-match"));

    // A tag with a control byte is no tag.
    f.links.script([&](test::LinkScript& s) { s.etag = std::string("\"a\x01\""); });
    // The document is still accepted; only its tag is dropped, as such a byte has no place in a
    // request header.
    EXPECT_EQ(f.answer("link_rules"), ok(test::json_string(doc2)));
    EXPECT_EQ(f.get("link_rules_etag"), std::optional<std::string>(""));

    // A tag without a document is never sent.
    f.set("link_rules_json", "");
    // If this tag were sent, the service could answer "not modified" and there would be no stored
    // document to fall back on.
    f.set("link_rules_etag", "\"orphan\"");
    f.answer("link_rules");
    EXPECT_FALSE(f.link_requests("/v1/links/rules").back().header("if-none-match"));
}

// Whatever goes wrong, the command still succeeds with the cached document, and the reason goes to
// the log. Covered are providers of the wrong type, no providers, unreadable JSON, an error status
// and a dropped connection.
TEST(LinkRules, AFailedRefreshKeepsTheCacheWithOneInfoLine) {
    LinkFixture f;
    const std::string doc = R"({"providers":{"a":1}})";
    f.set("link_rules_json", doc);
    f.set("link_rules_etag", "\"old\"");
    const struct {
        // Receives the fixture as an argument, so the table can be written with lambdas that
        // capture nothing.
        std::function<void(LinkFixture&)> setup;
        std::string line;
    } cases[] = {
        {[](LinkFixture& f) { f.links.script([](test::LinkScript& s) { s.rules = R"({"providers":[]})"; }); },
         "règles sans fournisseurs"},
        {[](LinkFixture& f) { f.links.script([](test::LinkScript& s) { s.rules = R"({"v":1})"; }); }, "règles sans fournisseurs"},
        {[](LinkFixture& f) { f.links.script([](test::LinkScript& s) { s.rules = "{oops"; }); }, "règles illisibles : "},
        {[](LinkFixture& f) { f.services.misbehave(ServiceBase::Api, "GET", "/v1/links/rules", test::error_reply(503, "maintenance")); },
         "maintenance"},
        {[](LinkFixture& f) {
             FakeReply gone;
             gone.hang_up = true;
             f.services.misbehave(ServiceBase::Api, "GET", "/v1/links/rules", gone);
         },
         "règles injoignables : "},
    };
    for (const auto& c : cases) {
        c.setup(f);
        // Taken just before the command, so a line logged by an earlier case cannot satisfy this
        // one.
        auto mark = test::LogCapture::get().mark();
        EXPECT_EQ(f.answer("link_rules"), ok(test::json_string(doc))) << c.line;
        const std::string logged = test::LogCapture::get().since(mark);
        // Texts ending in " : " are only the start of the reason; what follows is left open
        // because it depends on the parser or the network.
        EXPECT_NE(logged.find("règles de liens non rafraîchies : " + c.line), std::string::npos) << logged;
        EXPECT_EQ(f.get("link_rules_json"), std::optional<std::string>(doc));
        // The tag must stay with the document it belongs to: a new tag beside the old text would
        // make later refreshes confirm the wrong version.
        EXPECT_EQ(f.get("link_rules_etag"), std::optional<std::string>("\"old\""));
    }
    // Nothing cached and the service unreachable: null.
    LinkFixture empty;
    // Points the API at a local port where no server is expected, on a new fixture whose cache is
    // empty.
    empty.set("api_base_url", "http://127.0.0.1:1");
    auto mark = test::LogCapture::get().mark();
    // Even with nothing to offer the command succeeds, with null in place of the document.
    EXPECT_EQ(empty.answer("link_rules"), ok("null"));
    EXPECT_NE(test::LogCapture::get().since(mark).find("règles de liens non rafraîchies : règles injoignables : "),
              std::string::npos);
}

}  // namespace
}  // namespace velta::commands

// Every call of the directory client against the stand-in: the exact
// request (URL, method, headers, body bytes) and the reading of its reply.

#include <gtest/gtest.h>

#include "json/convert.h"
#include "support/log_capture.h"
#include "support/reply_capture.h"
#include "veltatransfer/directory/directory_fixture.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/key_backup.h"
#include "veltatransfer/directory/link_status.h"
#include "veltatransfer/directory/pending_pairings.h"
#include "veltatransfer/directory/verification.h"

namespace velta::veltatransfer {
namespace {

using namespace std::chrono_literals;
using testing::DirectoryFixture;
using testing::failure_text;
using testing::lines_of;
using test::error_reply;
using test::json_reply;

std::optional<std::string> header(const SeenRequest& r, const std::string& name) { return r.header(name); }

// The headers a directory call sends, in order, without the transport's own.
std::vector<std::pair<std::string, std::string>> call_headers(const SeenRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    // Names are compared in lower case, as the recorded requests hold them. Whatever is not
    // filtered here stays in the list, so an extra header such as a user agent makes the
    // comparison fail.
    for (const auto& h : r.headers)
        if (h.first != "host" && h.first != "accept" && h.first != "accept-encoding" && h.first != "content-length") out.push_back(h);
    return out;
}

class DirectoryCalls : public ::testing::TestWithParam<bool> {};  // plain http, TLS

// One long conversation whose steps depend on their order. Later calls reuse the identity token
// obtained by the first, and the backup is absent, then uploaded, then read back. Account service
// calls carry the session token; directory calls that need a sign-in carry an identity token,
// which the account service issues in exchange for it.
TEST_P(DirectoryCalls, EachCallSendsItsExactRequestAndReadsItsReply) {
    DirectoryFixture f(GetParam());
    const std::string bearer = "Bearer " + std::string(test::kDefaultSessionToken);
    // Bases as a user may store them: trailing slashes are cut before "/v1".
    DirectoryConfig config = f.config();
    config.directory_base += "///";
    config.api_base += "/";

    // Three requests behind one call: the account from the account service, an identity token, and
    // then the directory's own view of the account. The result joins both replies.
    auto account = f.run(directory_fetch_account(f.ctx, config));
    ASSERT_TRUE(account.ok()) << failure_text(account);
    EXPECT_EQ(account->account_id, "acct-alice");
    ASSERT_EQ(account->addresses.size(), 2u);
    EXPECT_EQ(account->addresses[0].devices, (std::vector<DeviceView>{{"A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90", "Laptop"}}));
    ASSERT_TRUE(account->key);
    EXPECT_EQ(account->key->emails, std::vector<std::string>{"alice@example.org"});
    ASSERT_EQ(account->previous_keys.size(), 1u);
    EXPECT_EQ(account->previous_keys[0].retired_at, std::optional<std::string>("2026-01-02T03:04:05Z"));

    // The two services record separately, so each list shows the order within one service only.
    EXPECT_EQ(lines_of(f.api()), (std::vector<std::string>{"GET /v1/account/me", "POST /v1/account/identity-token"}));
    EXPECT_EQ(lines_of(f.directory()), std::vector<std::string>{"GET /v1/account/me"});
    const auto me = f.api()[0];
    EXPECT_EQ(call_headers(me), (std::vector<std::pair<std::string, std::string>>{
                                    {"accept-language", "en"}, {"authorization", bearer}}));
    const auto token_request = f.api()[1];
    // The audience is the directory's base URL without the slashes added above, so a sloppily
    // stored base still names the same audience.
    EXPECT_EQ(token_request.body, R"({"audience":")" + f.services.directory_base_url() + R"("})");
    EXPECT_EQ(call_headers(token_request), (std::vector<std::pair<std::string, std::string>>{
                                               {"accept-language", "en"},
                                               {"authorization", bearer},
                                               {"content-type", "application/json"}}));
    // The directory sees the identity token and not the session token.
    EXPECT_EQ(header(f.directory()[0], "authorization"), "Bearer identity-1");
    EXPECT_EQ(header(f.directory()[0], "user-agent"), std::nullopt);

    // The pending pairings reuse the fresh identity token: one request.
    auto pairings = f.run(directory_pending_pairings(f.ctx, config));
    ASSERT_TRUE(pairings.ok()) << failure_text(pairings);
    ASSERT_EQ(pairings->size(), 1u);
    EXPECT_EQ((*pairings)[0].pairing_id, "pair-1");
    EXPECT_EQ((*pairings)[0].eph_pub.mlkem768, "bWxrZW03NjgtZXBo");
    EXPECT_EQ(lines_of(f.directory()).back(), "GET /v1/pairing/pending");
    // Still the two requests of the account call, so no new token was fetched.
    EXPECT_EQ(f.api().size(), 2u);

    // Link status comes from the account service, so it goes out with the session token.
    auto link = f.run(link_fetch_status(f.ctx, config, "link-1"));
    ASSERT_TRUE(link.ok()) << failure_text(link);
    EXPECT_EQ(*link, (LinkStatus{"joined", EphPub{"eDI1NTE5LWxpbms=", "bWxrZW03NjgtbGluaw=="}}));
    EXPECT_EQ(lines_of(f.api()).back(), "GET /v1/link/link-1");
    EXPECT_EQ(header(f.api().back(), "authorization"), bearer);

    // A missing backup is a successful empty answer, not a failure, so callers can tell it from a
    // call that went wrong.
    auto none = f.run(directory_get_key_backup(f.ctx, config));
    ASSERT_TRUE(none.ok()) << failure_text(none);
    EXPECT_EQ(*none, std::nullopt) << "404: no backup";
    // The quote inside the backup tests the escaping in both directions: it leaves as \" in the
    // body and comes back as a plain quote in the read below.
    auto put = f.run(directory_put_key_backup(f.ctx, config, "correct horse battery staple", "sealed\"backup"));
    ASSERT_TRUE(put.ok()) << failure_text(put);
    const auto upload = f.api().back();
    EXPECT_EQ(upload.method + " " + upload.target, "PUT /v1/account/key-backup");
    EXPECT_EQ(upload.body, R"({"backup":"sealed\"backup","password":"correct horse battery staple"})");
    EXPECT_EQ(header(upload, "content-type"), "application/json");
    auto stored = f.run(directory_get_key_backup(f.ctx, config));
    ASSERT_TRUE(stored.ok()) << failure_text(stored);
    EXPECT_EQ(*stored, std::optional<std::string>("sealed\"backup"));

    // The address is trimmed and lower-cased before it is sent. The no-break space at the end is
    // there because trimming limited to ASCII whitespace would leave it in place.
    auto verified = f.run(directory_verify_sender(f.ctx, config, " \tALICE@Example.ORG\u00a0", "ZWQyNTUxOS1jdXJyZW50",
                                                  "bWxkc2E2NS1jdXJyZW50"));
    ASSERT_TRUE(verified.ok()) << failure_text(verified);
    EXPECT_TRUE(*verified);
    EXPECT_EQ(f.directory().back().body,
              R"({"ed25519":"ZWQyNTUxOS1jdXJyZW50","email":"alice@example.org","mldsa65":"bWxkc2E2NS1jdXJyZW50"})");
    // Account, identity token, link status, backup read, upload and second read make six. A
    // seventh would be another token request.
    EXPECT_EQ(f.api().size(), 6u) << "the cached identity token served the sender check";

    // Takes just a base URL, not the configuration, so it has no session token to send. Someone
    // who is still verifying an address may have none.
    auto code = f.run(directory_submit_verification(f.ctx, config.directory_base, "alice.work@example.org", "246810"));
    ASSERT_TRUE(code.ok()) << failure_text(code);
    EXPECT_EQ(*code, (VerifyResult{"alice.work@example.org", true}));
    const auto submitted = f.directory().back();
    EXPECT_EQ(submitted.method + " " + submitted.target, "POST /v1/account/verify");
    EXPECT_EQ(submitted.body, R"({"email":"alice.work@example.org","token":"246810"})");
    EXPECT_EQ(header(submitted, "authorization"), std::nullopt) << "even though signed in";
}

// Runs the whole conversation twice, once over plain http and once over TLS, with readable names
// in the test output.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, DirectoryCalls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// The language is changed between calls within one fixture, and each request carries the new one,
// so the header is not fixed at start-up. A value outside the known languages falls back to
// French.
TEST(DirectoryClient, AcceptLanguageFollowsTheUiLanguageWhenTheClientIsBuilt) {
    DirectoryFixture f;
    const std::pair<UiLanguage, const char*> cases[] = {
        {UiLanguage::French, "fr"}, {UiLanguage::English, "en"}, {UiLanguage::German, "de"},
        {static_cast<UiLanguage>(7), "fr"}};
    for (auto [language, code] : cases) {
        set_ui_language(language);
        auto r = f.run(link_fetch_status(f.ctx, f.config(), "link-1"));
        ASSERT_TRUE(r.ok()) << failure_text(r);
        EXPECT_EQ(header(f.api().back(), "accept-language"), code);
    }
}

// Seven calls that need a session, all with the same refusal. The token is checked before any
// connection is made, so the services see no request at all, not even one without authorization.
TEST(DirectoryClient, WithoutASessionTokenNothingIsSent) {
    DirectoryFixture f;
    const auto signed_out = f.config(std::nullopt);
    std::vector<std::string> texts;
    texts.push_back(failure_text(f.run(directory_fetch_account(f.ctx, signed_out))));
    texts.push_back(failure_text(f.run(directory_get_key_backup(f.ctx, signed_out))));
    texts.push_back(failure_text(f.run(directory_put_key_backup(f.ctx, signed_out, "pw", "b"))));
    texts.push_back(failure_text(f.run(link_fetch_status(f.ctx, signed_out, "link-1"))));
    texts.push_back(failure_text(f.run(directory_pending_pairings(f.ctx, signed_out))));
    texts.push_back(failure_text(f.run(directory_verify_sender(f.ctx, signed_out, "a@x", "e", "m"))));
    texts.push_back(failure_text(f.run(directory_identity_token(f.ctx, signed_out))));
    for (const auto& t : texts) EXPECT_EQ(t, "not signed in to the Corvane directory");
    EXPECT_TRUE(f.services.requests().empty());
    // The refusal is worded in the UI language at the time of the call, so a caller must not
    // compare its text.
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(failure_text(f.run(directory_get_key_backup(f.ctx, signed_out))), "nicht beim Corvane-Verzeichnis angemeldet");
}

// An id is encoded so that it cannot leave its place in the path. With a plain slash, the first
// one would address the key backup instead of a link.
TEST(DirectoryClient, PathParametersStayOneSegment) {
    DirectoryFixture f;
    // Dots are encoded only when the whole id is "..", which would otherwise mean the parent path;
    // in "..%2Faccount" the segment is no longer just dots. A literal "%" becomes "%25", so
    // decoding returns the original id. "@" is allowed in a path segment and stays.
    const std::pair<const char*, const char*> ids[] = {
        {"../account/key-backup", "/v1/link/..%2Faccount%2Fkey-backup"},
        {"..", "/v1/link/%2E%2E"},
        {"a b?c#d%e", "/v1/link/a%20b%3Fc%23d%25e"},
        {"bob@example.org", "/v1/link/bob@example.org"},
    };
    for (auto [id, target] : ids) {
        auto r = f.run(link_fetch_status(f.ctx, f.config(), id));
        // None of these ids exists, so the answer is a refusal; what counts is the target recorded
        // below.
        EXPECT_EQ(failure_text(r), "recipient not found in the directory") << id;
        EXPECT_EQ(f.api().back().target, target);
    }
}

// Reading is lenient and uploading is strict. Any JSON without a string under "backup" means there
// is none, while an upload needs a readable JSON reply to count as done.
TEST(DirectoryClient, KeyBackupReplies) {
    DirectoryFixture f;
    const auto config = f.config();
    struct Case {
        FakeReply reply;
        std::string outcome;  // the backup, "none", or the failure text
    };
    // A 404 is settled by its status, so the HTML body is never parsed. In "not json" the parser
    // takes the "n" for the start of null and fails on the "o", hence column 2.
    const Case gets[] = {
        {FakeReply{404, {}, "<html>not json</html>", {}, "Not Found"}, "none"},
        {json_reply(200, R"({"backup":null})"), "none"},
        {json_reply(200, R"({"backup":12})"), "none"},
        {json_reply(200, R"({"other":"x"})"), "none"},
        {json_reply(200, R"(["backup"])"), "none"},
        {json_reply(200, R"({"backup":"B1"})"), "B1"},
        {json_reply(200, "not json"), "unreadable directory response: expected ident at line 1 column 2"},
        {error_reply(401, "not_authenticated"), "session expired: sign in to Corvane again"},
    };
    for (const auto& c : gets) {
        // Replaces the answer to a single request, so it has to be set again for each case.
        f.services.misbehave(ServiceBase::Api, "GET", "/v1/account/key-backup", c.reply);
        auto r = f.run(directory_get_key_backup(f.ctx, config));
        EXPECT_EQ(r.ok() ? r->value_or("none") : r.failure().message, c.outcome) << c.reply.body;
    }
    // For an upload a 403 means a wrong password whatever error code the body holds. A 200 with an
    // empty body fails as well, since there is no JSON to read.
    const Case puts[] = {
        {error_reply(403, "anything at all"), "incorrect password"},
        {json_reply(200, ""), "unreadable directory response: EOF while parsing a value at line 1 column 0"},
        {error_reply(401, "not_authenticated"), "session expired: sign in to Corvane again"},
    };
    for (const auto& c : puts) {
        f.services.misbehave(ServiceBase::Api, "PUT", "/v1/account/key-backup", c.reply);
        EXPECT_EQ(failure_text(f.run(directory_put_key_backup(f.ctx, config, "pw", "b"))), c.outcome);
    }
    // The stand-in's own check of the password.
    EXPECT_EQ(failure_text(f.run(directory_put_key_backup(f.ctx, config, "wrong password", "b"))), "incorrect password");
    // The scripted replies and the refused password must leave nothing stored.
    EXPECT_EQ(f.services.with_model([](auto& m) { return m.accounts[0].key_backup; }), std::nullopt);
}

TEST(DirectoryClient, ThePasswordTravelsOnlyOverTlsOrToLoopback) {
    DirectoryFixture f;
    for (const char* base : {"http://api.example.org", "http://10.0.0.1:8080"}) {
        DirectoryConfig config = f.config();
        config.api_base = base;
        auto r = f.run(directory_put_key_backup(f.ctx, config, "correct horse battery staple", "b"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().message, "connection to the directory: URL not allowed") << base;
        // Tells the caller that the failure came before any reply. Together with the empty request
        // list it shows that the password never left the process.
        EXPECT_TRUE(r.failure().before_reply);
    }
    EXPECT_TRUE(f.services.requests().empty());
}

TEST(DirectoryClient, ThePasswordOfTheUploadReachesNoLogLine) {
    auto& capture = test::LogCapture::get();
    // Without an installed capture the log text would be empty and the search at the end would
    // pass without proving anything.
    ASSERT_TRUE(capture.installed());
    DirectoryFixture f;
    // Limits the search to lines written from here on.
    const auto mark = capture.mark();
    // An unusual string, so a match in the log can only come from this upload.
    const std::string password = "pw-Zq81-never-logged";
    f.services.misbehave(ServiceBase::Api, "PUT", "/v1/account/key-backup",
                         FakeReply{302, {{"Location", f.services.api_base_url() + "/v1/account/key-backup2"}}, ""});
    (void)f.run(directory_put_key_backup(f.ctx, f.config(), password, "b"));
    (void)f.run(directory_put_key_backup(f.ctx, f.config(), password, "b"));
    EXPECT_EQ(capture.since(mark).find(password), std::string::npos);
}

TEST(DirectoryClient, LinkStatusAndPendingPairingsReadTheirRecords) {
    DirectoryFixture f;
    const auto config = f.config();
    struct Case {
        FakeReply reply;
        std::string outcome;
    };
    // A missing "ephPub" and a null one read the same, and unknown fields are ignored. A record
    // may also come as an array, read by position: status first, then the key. Only "status" is
    // required, and its absence is noticed at the closing brace, which is column 15 of
    // {"ephPub":null}.
    const Case links[] = {
        {json_reply(200, R"({"status":"waiting"})"), R"({"status":"waiting","ephPub":null})"},
        {json_reply(200, R"({"status":"waiting","ephPub":null,"extra":[{}]})"), R"({"status":"waiting","ephPub":null})"},
        {json_reply(200, R"(["joined",{"x25519":"X","mlkem768":"K"}])"),
         R"({"status":"joined","ephPub":{"x25519":"X","mlkem768":"K"}})"},
        {json_reply(200, R"({"ephPub":null})"), "unreadable directory response: missing field `status` at line 1 column 15"},
        {error_reply(410, "expired"), "pairing expired: restart the transfer"},
    };
    for (const auto& c : links) {
        // The braces stand for the link id, which is "l" here.
        f.services.misbehave(ServiceBase::Api, "GET", "/v1/link/{}", c.reply);
        auto r = f.run(link_fetch_status(f.ctx, config, "l"));
        // Writing the parsed record back as JSON checks all its fields in one comparison.
        EXPECT_EQ(r.ok() ? json::to_text(*r) : r.failure().message, c.outcome) << c.reply.body;
    }
    // One incomplete pairing fails the whole list instead of being skipped. Column 69 is the
    // closing brace of that pairing, where "createdAt" is found missing. A 404 is a failure here,
    // unlike for the key backup.
    const Case pending[] = {
        {json_reply(200, R"({"pairings":[]})"), "0"},
        {json_reply(200, R"({"pairings":[{"pairingId":"p","ephPub":{"x25519":"X","mlkem768":"K"}}]})"),
         "unreadable directory response: missing field `createdAt` at line 1 column 69"},
        {json_reply(200, R"({})"), "unreadable directory response: missing field `pairings` at line 1 column 2"},
        {error_reply(404, "not_found"), "recipient not found in the directory"},
    };
    for (const auto& c : pending) {
        f.services.misbehave(ServiceBase::Directory, "GET", "/v1/pairing/pending", c.reply);
        auto r = f.run(directory_pending_pairings(f.ctx, config));
        EXPECT_EQ(r.ok() ? std::to_string(r->size()) : r.failure().message, c.outcome) << c.reply.body;
    }
}

// The built-in address is left out of the link to keep it short; any other is added as the
// parameter "a".
TEST(DirectoryClient, DeepLinkNamesTheAccountServiceOnlyWhenItIsNotTheBuiltInOne) {
    const std::string builtin = "https://api.tarnwick.eu";
    EXPECT_EQ(device_link_deep_link("K7-Q2", builtin, builtin), "corvane://link/K7-Q2");
    // Trailing slashes are cut before the comparison, so a base stored with them still counts as
    // the built-in one.
    EXPECT_EQ(device_link_deep_link("K7-Q2", builtin + "///", builtin), "corvane://link/K7-Q2");
    // The colon and slashes are encoded as %3A and %2F, so the address stays a single query value.
    EXPECT_EQ(device_link_deep_link("K7-Q2", "http://localhost:8080", builtin),
              "corvane://link/K7-Q2?a=http%3A%2F%2Flocalhost%3A8080");
    EXPECT_EQ(device_link_deep_link("K7-Q2", "HTTPS://api.tarnwick.eu", builtin),
              "corvane://link/K7-Q2?a=HTTPS%3A%2F%2Fapi.tarnwick.eu") << "compared byte for byte";
}

// Unlike the sender check, this call neither trims nor lower-cases: the spaces and capitals of the
// first case arrive in the body as given. Only the base URL is tidied, so all three spellings lead
// to the same path.
TEST(DirectoryClient, CodeSubmissionSendsWhatItIsGiven) {
    DirectoryFixture f;
    struct Case {
        std::string base;  // after the stand-in's directory URL
        std::string email, code;
        std::string outcome;
    };
    const Case cases[] = {
        {"/", " Alice.Work@Example.org ", " 246810", "address not verified"},
        {"", "alice.work@example.org", "000000", "incorrect code: check it and try again"},
        {"//", "alice@example.org", "111111", "this address is already verified: sign in"},
    };
    f.services.misbehave(ServiceBase::Directory, "POST", "/v1/account/verify", error_reply(400, "address_not_verified"));
    for (const auto& c : cases) {
        auto r = f.run(directory_submit_verification(f.ctx, f.services.directory_base_url() + c.base, c.email, c.code));
        EXPECT_EQ(failure_text(r), c.outcome);
        const auto sent = f.directory().back();
        EXPECT_EQ(sent.target, "/v1/account/verify");
        EXPECT_EQ(sent.body, R"({"email":)" + test::json_string(c.email) + R"(,"token":)" + test::json_string(c.code) + "}");
    }
    // The caller tells the outcomes apart by the code, whatever the language.
    set_ui_language(UiLanguage::German);
    auto wrong = f.run(directory_submit_verification(f.ctx, f.services.directory_base_url(), "alice.work@example.org", "1"));
    ASSERT_FALSE(wrong.ok());
    // The code from the reply is kept beside the translated text, so it is the same in German.
    EXPECT_EQ(wrong.failure().code, std::optional<std::string>("bad_token"));
    // A reply did arrive, so the code was judged and not lost on the way.
    EXPECT_FALSE(wrong.failure().before_reply);

    // A reply without "verified", and a base of slashes only.
    f.services.misbehave(ServiceBase::Directory, "POST", "/v1/account/verify", json_reply(200, R"({"email":"a"})"));
    set_ui_language(UiLanguage::English);
    // {"email":"a"} is 13 characters long, and the missing field is noticed at its closing brace.
    EXPECT_EQ(failure_text(f.run(directory_submit_verification(f.ctx, f.services.directory_base_url(), "a", "1"))),
              "unreadable directory response: missing field `verified` at line 1 column 13");
    // Once its slashes are cut nothing is left of this base, so there is no host to connect to and
    // the failure comes before any reply.
    auto unreachable = f.run(directory_submit_verification(f.ctx, "///", "a", "1"));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_TRUE(unreachable.failure().before_reply) << unreachable.failure().message;
}

// A key that is not published is a plain "false", not a failure. Callers need both outcomes, since
// a failed check says nothing about the key.
TEST(DirectoryClient, SenderCheckRepliesAndSignedOut) {
    DirectoryFixture f;
    const auto config = f.config();
    auto other_key = f.run(directory_verify_sender(f.ctx, config, "alice@example.org", "ZWQyNTUxOS1vbGQ=", "bWxkc2E2NS1vbGQ="));
    ASSERT_TRUE(other_key.ok()) << failure_text(other_key);
    EXPECT_FALSE(*other_key) << "a retired key is not published";
    // The string "true" is not accepted as a boolean: a reply of the wrong type must fail and not
    // pass for a published key. Column 19 is where that string ends.
    f.services.misbehave(ServiceBase::Directory, "POST", "/v1/keys/verify", json_reply(200, R"({"published":"true"})"));
    EXPECT_EQ(failure_text(f.run(directory_verify_sender(f.ctx, config, "a@x", "e", "m"))),
              "unreadable directory response: invalid type: string \"true\", expected a boolean at line 1 column 19");
    // The only request to the account service is the one for the identity token, which the second
    // check reuses.
    EXPECT_EQ(f.api().size(), 1u) << "one identity token for both checks";
}

}  // namespace
}  // namespace velta::veltatransfer

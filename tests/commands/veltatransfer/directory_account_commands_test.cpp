// The directory account commands against the stand-in: where the directory
// is and whether a session exists, sign-up and codes (with the automatic
// verification armed only for an address an IMAP account receives),
// sign-in and sign-out, deletion in its safe order, the password change
// and the data export.

#include <gtest/gtest.h>

#include "commands/veltatransfer/transfer_fixture.h"
#include "json/parse.h"
#include "records/directory_replies.h"
#include "records/transfer.h"
#include "storage/db/accounts.h"
#include "veltatransfer/autoverify/autoverify_registry.h"
#include "veltatransfer/autoverify/pending_request.h"
#include "veltatransfer/directory/verified_senders.h"

#include <thread>

namespace velta::commands::testing {
namespace {

struct AccountCommands : ServicesFixture {
    Profile device{rt, services, std::string(test::kDefaultSessionToken)};
    std::vector<std::string> watched;

    // The tasks the test started end before the runtime goes.
    ~AccountCommands() override {
        // All tasks are cancelled first and waited for together afterwards. The wait polls up to
        // 2000 times with 5 ms between, about 10 seconds in all, so a task that does not stop
        // cannot hang the test run. The profile and the runtime are destroyed after this body and
        // are still usable here.
        for (const auto& email : watched) autoverify::cancel_autoverify(email);
        for (int i = 0; i < 2000; ++i) {
            bool any = false;
            for (const auto& email : watched) any = any || autoverify::running_autoverify(email).has_value();
            if (!any) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::optional<std::string> setting(std::string_view key) {
        auto v = storage::db_get_setting(*device.db(), key);
        return v.ok() ? *v : std::nullopt;
    }
    // An IMAP account for the address, on a port where nothing listens: the
    // task it starts finds no mailbox and waits out the test.
    void imap_account(const std::string& email, std::string provider = {}, bool pop3 = false) {
        // Noted before the account is saved, so the destructor looks for a task even if the rest
        // of the helper fails. The address must be passed in the form under which the task is
        // registered; the tests use lower case.
        watched.push_back(email);
        Account a;
        a.id = "acc-" + email;
        a.email = email;
        a.imap_host = "127.0.0.1";
        a.imap_port = 1;
        a.imap_security = Security::Ssl;
        // A provider name turns the account into an OAuth one, and an empty name leaves the
        // authentication method at its default. Together with pop3 this gives the kinds of account
        // that arming has to tell apart.
        if (!provider.empty()) {
            a.auth_method = AuthMethod::Oauth;
            a.provider = provider;
        }
        if (pop3) a.protocol = IncomingProtocol::Pop3;
        ASSERT_TRUE(storage::db_upsert_account(*device.db(), a).ok());
    }
    autoverify::PendingStore pending() { return autoverify::load_pending_autoverify(*device.db()); }
    std::vector<test::SeenRequest> api() const { return services.requests(ServiceBase::Api); }
    // Returns an empty value when the body does not parse. The failure is recorded by EXPECT,
    // since ASSERT cannot be used in a function that returns a value.
    static json::Value body_of(const test::SeenRequest& r) {
        auto v = json::parse(r.body);
        EXPECT_TRUE(v.ok()) << r.body;
        return v.ok() ? std::move(*v) : json::Value();
    }
    Reply signup(const std::string& email, const std::string& password = "long enough 1") {
        return device.answer("directory_signup",
                             "{\"email\":" + json_text(email) + ",\"password\":" + json_text(password) + "}");
    }
};

TEST_F(AccountCommands, DirectoryUrlIsStoredNormalisedAndTheStatusTellsOnlyWhetherASessionExists) {
    device.set("directory_account_id", "acct-alice");
    // Surrounding blanks and the slashes at the end are removed, while the path is kept. Plain
    // http is accepted here because the host is the local machine.
    EXPECT_EQ(device.answer("set_directory_url", "{\"baseUrl\":\"  http://127.0.0.1:9/dir// \"}"), ok_reply("null"));
    EXPECT_EQ(setting("directory_base_url"), "http://127.0.0.1:9/dir");
    EXPECT_EQ(device.answer("get_directory_status"),
              ok_reply(R"({"baseUrl":"http://127.0.0.1:9/dir","loggedIn":true,"accountId":"acct-alice"})"));
    // Plain http to a public host is refused and the stored value stays.
    const Reply refused = device.answer("set_directory_url", "{\"baseUrl\":\"http://directory.example.org\"}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(setting("directory_base_url"), "http://127.0.0.1:9/dir");
    // Null is an error and not another way to say blank: a blank text, as in the next call, is
    // what brings back the built-in directory.
    EXPECT_FALSE(device.answer("set_directory_url", "{\"baseUrl\":null}").ok);
    // Blank: the built-in directory; empty id and token read as none.
    EXPECT_EQ(device.answer("set_directory_url", "{\"baseUrl\":\" \\t\"}"), ok_reply("null"));
    device.set("directory_account_id", "");
    device.set("directory_session_token", "");
    EXPECT_EQ(device.answer("get_directory_status"),
              ok_reply(R"({"baseUrl":"https://directory.tarnwick.eu","loggedIn":false,"accountId":null})"));
}

TEST_F(AccountCommands, SignupArmsTheAutomaticVerificationOnlyForAnAddressAnImapAccountReceives) {
    // No local account for the address: nothing armed.
    Reply r = signup("New@Example.org");
    ASSERT_TRUE(r.ok) << r.json;
    // The address comes back as it was typed, capitals included. A code was sent, yet autoVerify
    // is false, so the flag does not merely repeat codeSent.
    EXPECT_EQ(r.json, R"({"accountId":"acct-new-1","email":"New@Example.org","verifyToken":null,"codeSent":true,)"
                      R"("sender":"Corvane <verify@corvane.test>","autoVerify":false})");
    const json::Value first = body_of(api().back());
    const std::string nonce = first.find("verifyNonce")->as_string();
    EXPECT_EQ(nonce.size(), 64u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The profile has a session token at this point, and the sign-up still goes out without it.
    EXPECT_FALSE(api().back().header("authorization"));

    imap_account("second@example.org");
    // The local account is in lower case and the typed address is not. They still match, and the
    // pending request is stored under the lower-case form, which is the key looked up below.
    r = signup("Second@Example.org");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find("\"autoVerify\":true"), std::string::npos) << r.json;
    const auto stored = pending();
    ASSERT_EQ(stored.count("second@example.org"), 1u);
    const auto& p = stored.at("second@example.org");
    // The reply's sender has a display name with the address in angle brackets; what is stored is
    // the bare address.
    EXPECT_EQ(p.sender, "verify@corvane.test");
    EXPECT_EQ(p.base_url, services.api_base_url());
    // The stored nonce is the one sent with this sign-up, and the next check shows that it differs
    // from the first sign-up's: each request gets its own.
    EXPECT_EQ(p.nonce, body_of(api().back()).find("verifyNonce")->as_string());
    EXPECT_NE(p.nonce, nonce);
    EXPECT_TRUE(p.tried.empty());
}

TEST_F(AccountCommands, ArmingDependsOnTheRepliesSenderAndCodeSentAndTheAccountKind) {
    imap_account("a@example.org");
    imap_account("g@example.org", "google");
    imap_account("p@example.org", "", true);
    struct Case {
        std::string email;
        std::optional<std::string> sender_json;
        bool auto_verify;
    };
    // The sender is given as raw JSON text, so the escaped \r\n becomes a real line break once
    // parsed. In order: no sender, no at sign, a line break inside, a non-ASCII letter, a Google
    // account, a POP3 account, and last the one that arms. The refused cases for the first address
    // come before the accepted one, so they start with nothing stored for it.
    const std::vector<Case> cases = {
        {"a@example.org", std::nullopt, false},
        {"a@example.org", "\"no-at-sign\"", false},
        {"a@example.org", "\"Corvane <verify@corvane.test\\r\\nA1 LOGOUT>\"", false},
        {"a@example.org", "\"caf\u00e9@corvane.test\"", false},
        {"g@example.org", "\"verify@corvane.test\"", false},
        {"p@example.org", "\"verify@corvane.test\"", false},
        {"a@example.org", "\"verify@corvane.test\"", true},
    };
    for (const auto& c : cases) {
        services.with_model([&](test::FakeServicesModel& m) { m.code_sender = c.sender_json; });
        const Reply r = device.answer("directory_add_address", "{\"email\":" + json_text(c.email) + "}");
        ASSERT_TRUE(r.ok) << r.json;
        // The expected value is searched for as name and value together, so a reply that lacks the
        // field fails in both cases.
        EXPECT_NE(r.json.find(c.auto_verify ? "\"autoVerify\":true" : "\"autoVerify\":false"), std::string::npos)
            << c.email << " " << c.sender_json.value_or("none") << ": " << r.json;
    }
    // The directory's own "autoVerify" is never passed on, nor arming without a code sent.
    services.misbehave(ServiceBase::Directory, "POST", "/v1/account/addresses",
                       test::json_reply(200, R"({"email":"a@example.org","codeSent":false,"autoVerify":true,"sender":"v@c.test"})"));
    // The directory claims autoVerify true but reports that no code was sent. The command answers
    // with its own value, false, even though the account would qualify.
    EXPECT_EQ(device.answer("directory_add_address", "{\"email\":\"a@example.org\"}"),
              ok_reply(R"({"email":"a@example.org","verifyToken":null,"codeSent":false,"sender":"v@c.test","autoVerify":false})"));
    // An address without a qualifying account drops an older request for it.
    autoverify::put_pending_autoverify(*device.db(), Pending{"g@example.org", "v@c.test", "https://x", 1, {}, {}});
    services.with_model([](test::FakeServicesModel& m) { m.code_sender = "\"v@c.test\""; });
    ASSERT_TRUE(device.answer("directory_add_address", "{\"email\":\"G@example.org\"}").ok);
    EXPECT_EQ(pending().count("g@example.org"), 0u);
    // The request stored by the last case of the loop is still there: neither the reply without a
    // code nor the removal for the other address took it away.
    EXPECT_EQ(pending().count("a@example.org"), 1u);
}

TEST_F(AccountCommands, ResendAfterTheDirectorys404RecordsTheApiBaseAndTooSoonTellsTheWait) {
    imap_account("alice.work@example.org");
    services.with_model([](test::FakeServicesModel& m) { m.directory_resend_missing = true; });
    Reply r = device.answer("directory_resend_code", "{\"email\":\"alice.work@example.org\"}");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find("\"autoVerify\":true"), std::string::npos);
    // The directory answered 404 and the API service sent the code, so the later confirmation has
    // to go to the API base. Recording the directory's base would send the code to a service that
    // did not issue it.
    EXPECT_EQ(pending().at("alice.work@example.org").base_url, services.api_base_url());
    services.with_model([](test::FakeServicesModel& m) {
        m.directory_resend_missing = false;
        m.resend_too_soon = 42;
    });
    EXPECT_EQ(device.answer("directory_resend_code", "{\"email\":\"alice.work@example.org\"}"),
              failed_reply("wait 42 s before requesting a new code"));
}

TEST_F(AccountCommands, TypedCodeGoesToTheApiBaseOnlyAfterTheDirectorys404) {
    const std::string args = R"({"email":"alice.work@example.org","code":"246810"})";
    // A 400 is the directory's verdict on the code, so the command stops there and the API service
    // sees nothing. A 404 means that the directory does not offer the step, and just that leads to
    // the second service.
    services.misbehave(ServiceBase::Directory, "POST", "/v1/account/verify", test::error_reply(400, "bad_token"));
    EXPECT_FALSE(device.answer("directory_verify", args).ok);
    EXPECT_TRUE(api().empty());
    services.with_model([](test::FakeServicesModel& m) { m.directory_verify_missing = true; });
    EXPECT_EQ(device.answer("directory_verify", args), ok_reply(R"({"email":"alice.work@example.org","verified":true})"));
    ASSERT_EQ(api().size(), 1u);
    EXPECT_EQ(api()[0].target, "/v1/account/verify");
}

TEST_F(AccountCommands, SignInStoresTokenAndIdTogetherAndNothingOnAnUnreadableReply) {
    device.set("directory_session_token", "");
    services.misbehave(ServiceBase::Api, "POST", "/v1/account/login", test::json_reply(200, R"({"token":"t"})"));
    const Reply unreadable = device.answer("directory_login", R"({"email":"alice@example.org","password":"x"})");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_NE(unreadable.json.find("unreadable directory response"), std::string::npos) << unreadable.json;
    EXPECT_EQ(setting("directory_session_token"), "");
    // The two settings differ on purpose of the check: the token was emptied at the start and
    // reads as an empty string, the id was never written and reads as nullopt. A half-stored
    // sign-in would change one of them.
    EXPECT_EQ(setting("directory_account_id"), std::nullopt);

    const Reply ok = device.answer("directory_login", R"({"email":"alice@example.org","password":"correct horse battery staple"})");
    ASSERT_TRUE(ok.ok) << ok.json;
    EXPECT_EQ(setting("directory_session_token"), "session-1");
    EXPECT_EQ(setting("directory_account_id"), "acct-alice");

    // The password is right; it is the unverified address that stops the sign-in, and the text has
    // to say so.
    const Reply unverified = device.answer("directory_login", R"({"email":"alice.work@example.org","password":"correct horse battery staple"})");
    EXPECT_FALSE(unverified.ok);
    EXPECT_NE(unverified.json.find("address not verified"), std::string::npos) << unverified.json;
}

TEST_F(AccountCommands, SignOutEmptiesTheSessionWhateverTheServiceSays) {
    const veltatransfer::VerifiedSender confirmed{services.directory_base_url(), "bob@example.org", "ed", "ml"};
    // This confirmation concerns another person's address, not the session, so the sign-out below
    // has to leave it in place.
    device.state->verified_senders().add(confirmed);
    EXPECT_EQ(device.answer("directory_logout"), ok_reply("null"));
    EXPECT_TRUE(device.state->verified_senders().contains(confirmed)) << "what an address publishes outlives the session";
    ASSERT_EQ(api().size(), 1u);
    EXPECT_EQ(api()[0].method + " " + api()[0].target, "POST /v1/account/logout");
    EXPECT_EQ(api()[0].header("authorization"), "Bearer " + std::string(test::kDefaultSessionToken));
    // Token and id are emptied and not deleted, so they read as empty strings.
    EXPECT_EQ(setting("directory_session_token"), "");
    EXPECT_EQ(setting("directory_account_id"), "");
    // Without a session nothing is sent; an unreachable service changes nothing.
    EXPECT_EQ(device.answer("directory_logout"), ok_reply("null"));
    EXPECT_EQ(api().size(), 1u);
    device.set("directory_session_token", "session-alice");
    // The service fails with a 500 this time. The local session is emptied all the same, and the
    // user gets the same answer as after a normal sign-out.
    services.misbehave(ServiceBase::Api, "POST", "/v1/account/logout", test::FakeReply{500, {}, "boom", {}, "Err"});
    EXPECT_EQ(device.answer("directory_logout"), ok_reply("null"));
    EXPECT_EQ(setting("directory_session_token"), "");
}

// What the bodiless POST sends is the HTTP client's test; here, that the
// command answers with standard input left open.
TEST_F(AccountCommands, SignOutAnswersWhateverStandardInputHolds) {
    EXPECT_EQ(device.answer_beside_open_stdin("directory_logout"), ok_reply("null"));
    ASSERT_EQ(api().size(), 1u);
    EXPECT_EQ(api()[0].method + " " + api()[0].target, "POST /v1/account/logout");
}

TEST_F(AccountCommands, DeletionChecksThePasswordBeforeTouchingTheDirectoryEntry) {
    // Reads both marks in one access to the model: first whether the account service deleted the
    // account, then whether the directory did.
    auto deleted = [&] {
        return services.with_model([](test::FakeServicesModel& m) {
            return std::pair{m.accounts[0].service_deleted, m.accounts[0].directory_deleted};
        });
    };
    EXPECT_EQ(device.answer("directory_delete_account", R"({"password":"wrong"})"), failed_reply("incorrect password"));
    EXPECT_EQ(deleted(), std::pair(false, false));
    EXPECT_EQ(setting("directory_session_token"), std::string(test::kDefaultSessionToken));
    // The wrong password is found out by the account service, before the directory is contacted.
    // Deleting the directory entry first would lose it even when the account then stays.
    EXPECT_TRUE(directory().empty());

    EXPECT_EQ(device.answer("directory_delete_account", R"({"password":"correct horse battery staple"})"),
              ok_reply(R"({"deleted":true})"));
    EXPECT_EQ(deleted(), std::pair(true, true));
    EXPECT_EQ(setting("directory_session_token"), "");
    EXPECT_EQ(setting("directory_account_id"), "");
    // The token was had before the first, refused, attempt; the directory is last.
    std::vector<std::string> order;
    for (const auto& r : api()) order.push_back(r.method + " " + r.target);
    // Two attempts, one identity token: it is fetched before the first deletion, kept when that is
    // refused, and used again by the second attempt. It has to be fetched while the session still
    // exists, since deleting the account ends it.
    EXPECT_EQ(order, (std::vector<std::string>{"POST /v1/account/identity-token", "DELETE /v1/account",
                                               "DELETE /v1/account"}));
    ASSERT_EQ(directory().size(), 1u);
    EXPECT_EQ(directory()[0].method, "DELETE");
    // The directory is given the identity token and not the session token. Once the deletion is
    // complete the kept token is dropped, as the next line checks.
    EXPECT_EQ(directory()[0].header("authorization"), "Bearer identity-1");
    EXPECT_FALSE(veltatransfer::cached_identity_token());
}

TEST_F(AccountCommands, ADirectoryThatFailsAfterTheAccountWentGivesTheAccountDeletedTextAndAnEmptySession) {
    services.misbehave(ServiceBase::Directory, "DELETE", "/v1/account", test::error_reply(500, "server_error"));
    const Reply r = device.answer("directory_delete_account", R"({"password":"correct horse battery staple"})");
    EXPECT_FALSE(r.ok);
    // Position 0 includes the opening quote, because an error is JSON text too. The session is
    // emptied despite the error: the account it belonged to is already gone.
    EXPECT_EQ(r.json.find("\"account deleted, but its directory entry could not be removed: "), 0u) << r.json;
    EXPECT_EQ(setting("directory_session_token"), "");
    // A transport failure is tried once more.
    device.set("directory_session_token", "session-alice");
    // Brings the account and its session back so that the deletion can run a second time. The
    // directory mark needs no reset, as the 500 stopped that step.
    services.with_model([](test::FakeServicesModel& m) {
        m.accounts[0].service_deleted = false;
        m.sessions["session-alice"] = "acct-alice";
    });
    test::FakeReply hang_up;
    // The connection is dropped without a reply, once. The command succeeds because it repeats the
    // request; after the 500 above it did not, or it would have succeeded there as well.
    hang_up.hang_up = true;
    services.misbehave(ServiceBase::Directory, "DELETE", "/v1/account", hang_up);
    EXPECT_EQ(device.answer("directory_delete_account", R"({"password":"correct horse battery staple"})"),
              ok_reply(R"({"deleted":true})"));
}

TEST_F(AccountCommands, PasswordChangeSendsBothSecretsAndCountsTheSignedOutSessions) {
    services.with_model([](test::FakeServicesModel& m) {
        m.sessions["other-1"] = "acct-alice";
        m.sessions["other-2"] = "acct-alice";
        m.sessions["other-3"] = "acct-alice";
    });
    // The answer is 3 for the three extra sessions, so the session that makes the change is not
    // counted.
    EXPECT_EQ(device.answer("directory_change_password",
                            R"({"currentPassword":"correct horse battery staple","newPassword":"new password 2","revokeOthers":true})"),
              ok_reply("3"));
    const json::Value sent = body_of(api().back());
    // The whole body is compared, so a field added to the request or renamed fails here. The
    // page's revokeOthers goes out as revokeOtherSessions, and keyBackup is sent as null.
    EXPECT_EQ(json::to_text(sent),
              R"({"currentPassword":"correct horse battery staple","keyBackup":null,"newPassword":"new password 2","revokeOtherSessions":true})");
    EXPECT_EQ(api().back().header("authorization"), "Bearer " + std::string(test::kDefaultSessionToken));
    // The count is taken just from a number written as a whole one that fits: 2.0, 1e2, the text 3
    // and a missing field all give 0, while -2 passes through unchanged. 18446744073709551615 is
    // 2^64 - 1, beyond a signed 64-bit integer, and gives 0 too. None of these replies turns the
    // change itself into an error.
    for (const auto& [reply, count] : std::vector<std::pair<std::string, std::string>>{
             {R"({"revokedSessions":2.0})", "0"}, {R"({})", "0"}, {R"({"revokedSessions":-2})", "-2"},
             {R"({"revokedSessions":1e2})", "0"}, {R"({"revokedSessions":"3"})", "0"},
             {R"({"revokedSessions":18446744073709551615})", "0"}}) {
        services.misbehave(ServiceBase::Api, "POST", "/v1/account/password", test::json_reply(200, reply));
        EXPECT_EQ(device.answer("directory_change_password",
                                R"({"currentPassword":"a","newPassword":"b","revokeOthers":false})"),
                  ok_reply(count))
            << reply;
    }
    EXPECT_EQ(device.answer("directory_change_password",
                            R"({"currentPassword":"wrong","newPassword":"new password 3","revokeOthers":false})"),
              failed_reply("current password is incorrect"));
    device.set("directory_session_token", "");
    const auto before = api().size();
    EXPECT_EQ(device.answer("directory_change_password",
                            R"({"currentPassword":"a","newPassword":"new password 4","revokeOthers":false})"),
              failed_reply("not signed in to the Corvane directory"));
    EXPECT_EQ(api().size(), before);
}

TEST_F(AccountCommands, ExportIsTheSortedPrettyDocumentAndWithoutSessionOnlyItsLocalPart) {
    Reply r = device.answer("export_my_data");
    ASSERT_TRUE(r.ok) << r.json;
    // The answer is parsed twice in this test: the reply is a JSON string, and its content is the
    // export document as text.
    auto doc_text = json::parse(r.json);
    ASSERT_TRUE(doc_text.ok() && doc_text->is_string());
    const std::string doc = doc_text->as_string();
    // Keys are sorted at each level shown, with two spaces of indentation, but the array keeps its
    // order, 3 before 2.
    EXPECT_EQ(doc.find("{\n  \"corvaneAccount\": {\n    \"a\": {\n      \"c\": [\n        3,\n        2\n      ],\n"
                       "      \"z\": true\n    },\n    \"b\": 1\n  },\n  \"directory\": {\n    \"accountId\": \"acct-alice\","),
              0u)
        << doc;
    EXPECT_NE(doc.find("\n  \"format\": \"corvane-export-v1\",\n  \"thisDevice\": {}\n}"), std::string::npos) << doc;
    EXPECT_EQ(doc.find(std::string(test::kDefaultSessionToken)), std::string::npos);
    EXPECT_EQ(doc.back(), '}');

    // The account view failing leaves it out; the export failing fails it all, before the view.
    services.misbehave(ServiceBase::Directory, "GET", "/v1/account/me", test::error_reply(500, "down"));
    r = device.answer("export_my_data");
    ASSERT_TRUE(r.ok);
    // The word must not occur anywhere in the document, so a failed view leaves neither an empty
    // section nor an error text behind.
    EXPECT_EQ(r.json.find("directory"), std::string::npos);
    const auto directory_before = directory().size();
    services.misbehave(ServiceBase::Api, "GET", "/v1/account/export", test::error_reply(500, "down"));
    r = device.answer("export_my_data");
    EXPECT_EQ(r.json, failed_reply("directory (500 Internal Server Error): down").json);
    // An unchanged count shows that the account export is fetched first: when it fails, the
    // directory is not asked.
    EXPECT_EQ(directory().size(), directory_before);

    device.set("directory_session_token", "");
    r = device.answer("export_my_data");
    doc_text = json::parse(r.json);
    ASSERT_TRUE(doc_text.ok() && doc_text->is_string());
    auto local = json::parse(doc_text->as_string());
    ASSERT_TRUE(local.ok());
    std::vector<std::string> keys;
    for (const auto& m : local->as_object()) keys.push_back(m.key);
    // Without a session the sections from the services are left out altogether and not written as
    // null.
    EXPECT_EQ(keys, (std::vector<std::string>{"exportedAt", "format", "thisDevice"}));
}

}  // namespace
}  // namespace velta::commands::testing

namespace velta::commands::testing {
namespace {

// Two devices without a session, so that each test starts with the sign-in itself. That is the
// step that saves, restores or reports on the key backup.
struct SignInBackup : ServicesFixture {
    Profile first{rt, services, ""};
    Profile second{rt, services, ""};
    const std::string password = "correct horse battery staple";

    Reply login(Profile& p, const std::string& with) {
        return p.answer("directory_login", "{\"email\":\"alice@example.org\",\"password\":" + json_text(with) + "}");
    }
};

TEST_F(SignInBackup, TheKeyHolderUploadsABackupThatANewDeviceRestoresWithThePassword) {
    // The account's key is the first device's identity.
    const VltrIdentityView made =
        first.read<VltrIdentityView>("generate_vltr_identity", R"({"email":"alice@example.org"})");
    services.with_model([&](test::FakeServicesModel& m) {
        // Publishes the first device's own public keys and fingerprint as the account's key. Its
        // sign-in then finds that the key is held locally, which is what makes it upload a backup
        // instead of looking for one to restore.
        m.accounts[0].key = test::FakeKey{made.bundle.signing.ed25519, made.bundle.signing.mldsa65,
                                          {"alice@example.org"}, made.key_fingerprint, std::nullopt};
    });
    EXPECT_EQ(login(first, password), ok_reply(R"({"outcome":"saved","keys":0,"detail":null})"));
    const auto backup = services.with_model([](test::FakeServicesModel& m) { return m.accounts[0].key_backup; });
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->find(password), std::string::npos);

    // The second device has no identity, so the same call with the same password takes the other
    // path: it opens the backup and stores one key. The equal fingerprint below shows that it is
    // the same identity and not a new one.
    EXPECT_EQ(login(second, password), ok_reply(R"({"outcome":"restored","keys":1,"detail":null})"));
    const auto listed = second.read<std::vector<VltrIdentityView>>("list_vltr_identities");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fingerprint, made.fingerprint);
    EXPECT_EQ(storage::db_get_setting(*second.db(), "sync_state").value(), "");
    // Already there: restored again, nothing new stored.
    EXPECT_EQ(login(second, password), ok_reply(R"({"outcome":"saved","keys":0,"detail":null})"));
}

TEST_F(SignInBackup, APasswordTheServiceTakesButTheBackupRefusesKeepsTheSession) {
    services.with_model([](test::FakeServicesModel& m) {
        m.accounts[0].key_backup = R"({"v":1,"kdf":"scrypt","logN":10,"r":8,"p":1,"salt":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAAAAAAAAAAAAAAA","ct":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";
    });
    // The sign-in succeeds as a command, and the trouble with the backup is reported in the
    // outcome field. A failed reply would suggest to the page that there is no session, although
    // the token has been stored.
    const Reply r = login(second, password);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find("\"outcome\":\"error\""), std::string::npos) << r.json;
    EXPECT_FALSE(storage::db_get_setting(*second.db(), "directory_session_token").value().value_or("").empty());
    // No backup and no key: the reason the device lacks it.
    services.with_model([](test::FakeServicesModel& m) {
        m.accounts[0].key_backup.reset();
        m.accounts[0].key.reset();
    });
    // With neither a backup nor a published key there is nothing to restore, which is the outcome
    // none and not error; the detail tells the user what to do next.
    EXPECT_EQ(login(second, password),
              ok_reply(R"({"outcome":"none","keys":0,"detail":"the account has no VeltaTransfert key yet: create it in Settings › VeltaTransfert"})"));
}

}  // namespace
}  // namespace velta::commands::testing

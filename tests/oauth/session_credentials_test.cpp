/*
 * Runs session_credentials against local fake token endpoints, an in-memory credential store and a
 * hand-set clock, so each choice between reusing, renewing and refusing a secret can be observed.
 * A test builds a Fixture, seeds the inner store directly, starts the call, then compares the
 * returned text, the requests the endpoints received and what the store holds afterwards. Because
 * seeding bypasses the outer store, its write counter reflects the code under test alone. The last
 * tests call the error classifier, the token serializer and the pending-login table directly,
 * without a Fixture. Expected texts depend on the UI language, which lives outside the fixture and
 * must be set before any text is compared.
 */
#include "accounts/account_entries.h"
#include "accounts/account_saves.h"
#include "mail/session/session_credentials.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <atomic>

#include "core/memory_credential_store.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "json/parse.h"
#include "oauth/oauth_errors.h"
#include "oauth/pending_logins.h"
#include "oauth/token_store.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "support/fake_http_server.h"
#include "support/fake_oauth_token_endpoint.h"
#include "support/manual_clock.h"
#include "support/test_ca.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::FakeOAuthTokenEndpoint;
using test::FakeReply;
using test::PostedForm;

// A store whose writes can be made to fail.
class FlakyStore final : public CredentialStore {
public:
    // Reads and removals pass through even while writes are refused, so a call can still load its
    // tokens and reach the provider before it fails.
    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override { return inner.get(s, u); }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        // Counted before the refusal, so the number covers attempts and not just successful
        // writes.
        ++writes;
        if (fail_writes) return AppError::keyring(KeyringError{KeyringError::Kind::PlatformFailure, "write refused"});
        return inner.set(s, u, v);
    }
    Result<> remove(std::string_view s, std::string_view u) override { return inner.remove(s, u); }
    MemoryCredentialStore inner;
    // This flag and the counter are plain members without a lock: tests touch them while no call
    // is running, and waiting on the call's future orders the accesses.
    bool fail_writes = false;
    int writes = 0;
};

// Seconds since the epoch. The fixture sets the clock here, so an expiry of kNow + 121 means
// exactly 121 seconds left.
constexpr std::int64_t kNow = 1'700'000'000;

// A future needs a default-constructible value.
Task<std::optional<Result<LoginSecret>>> boxed(Task<Result<LoginSecret>> task) { co_return co_await std::move(task); }

// The runtime is declared first and is therefore destroyed last, after the endpoints, the
// environment and the locks that its threads may use during a test.
struct Fixture {
    Runtime rt{2, 2};
    test::ManualClock clock;
    std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>();
    // Each provider has its own endpoint with its own request count, which lets a test tell where
    // a refresh was sent and that the other one stayed idle.
    FakeOAuthTokenEndpoint google{"/token"};
    FakeOAuthTokenEndpoint microsoft{"/common/oauth2/v2.0/token"};
    std::shared_ptr<oauth::OAuthEnvironment> oauth_env = std::make_shared<oauth::OAuthEnvironment>();
    RefreshLocks locks;

    Fixture() {
        clock.set_system_now(SystemTime(std::chrono::seconds(kNow)));
        oauth_env->http.engine = http::Engine::create(rt.executor());
        oauth_env->http.blocking = rt.blocking_executor();
        // The HTTPS server in the deletion test presents a certificate from this same test set, so
        // the client has to accept its authority for the handshake to succeed.
        oauth_env->http.extra_ca_pem = test::test_certificates().ca_pem;
        // This assignment replaces the whole settings object. The client ids and token URLs must
        // be set after it, or they would be overwritten and requests would not reach the fakes.
        oauth_env->providers = oauth::build_provider_settings();
        oauth_env->providers.google.client_id = "google-client.apps.test";
        oauth_env->providers.google_client_secret = "GOCSPX-test-secret";
        oauth_env->providers.microsoft.client_id = "00000000-1111-2222-3333-444444444444";
        oauth_env->providers.google.token_url = google.url();
        oauth_env->providers.microsoft.token_url = microsoft.url();
        oauth_env->timeout = 20s;  // a loaded machine handshakes slowly; the slow replies set their own
        set_ui_language(UiLanguage::English);
    }
    // Hands out raw pointers to the clock and the locks, so the Fixture must outlive any call. The
    // database is left unset; tests that need an account row set it on their own copy. All
    // environments from one Fixture share the same locks, which the test with concurrent callers
    // depends on.
    SessionEnvironment env() { return {store, rt.blocking_executor(), &clock, oauth_env, &locks}; }

    // Blocks the test thread until the coroutine has finished on the runtime. The optional from
    // boxed is filled whenever the coroutine returns, so it can be dereferenced; an exception
    // would be rethrown by get() before that.
    Result<LoginSecret> credentials(const Account& a) {
        auto future = asio::co_spawn(task_strand(rt.executor()), boxed(session_credentials(env(), a)), asio::use_future);
        return std::move(*future.get());
    }
    // Writes to the inner store, so it neither counts as a write nor fails when writes are
    // refused. ASSERT_TRUE needs a void function and leaves just this helper, so the calling test
    // carries on after a failure here.
    void put_tokens(const std::string& id, OAuthTokens t) { ASSERT_TRUE(accounts::store_refreshed_tokens(nullptr, store->inner, id, t).ok()); }
    OAuthTokens stored(const std::string& id) { return oauth::load_oauth_tokens(store->inner, id).value(); }
};

// The id matches the "oauth:acc-1" entry. Passing nullopt makes a row that names no provider, in
// which case the provider recorded with the tokens decides.
Account oauth_account(std::optional<std::string> provider) {
    Account a;
    a.id = "acc-1";
    a.email = "user@example.org";
    a.auth_method = AuthMethod::Oauth;
    a.provider = std::move(provider);
    return a;
}

// The fixed token values make the outcome readable: "token:access-1" means the stored token was
// reused, and any other token text means a refresh took place.
OAuthTokens tokens(std::string provider, std::int64_t expires_at) {
    return {std::move(provider), "refresh-1", "access-1", expires_at};
}

// Folds success, kind of secret and text into one string, so a single comparison checks all three
// and a failure prints the error text instead of reading a missing value.
std::string secret_text(const Result<LoginSecret>& r) {
    if (!r.ok()) return "error: " + r.error().text();
    return (r->is_access_token() ? "token:" : "password:") + r->text();
}

// The database as already open.
struct OpenDatabase final : DatabaseGate {
    std::shared_ptr<storage::Db> db;
    // Completes at once with whatever db holds at that moment, so the tests assign gate->db before
    // they start a call.
    Task<Result<std::shared_ptr<storage::Db>>> wait_for_database_async() const override { co_return db; }
};

TEST(SessionCredentials, PasswordAccountsGetTheStoredPasswordAndNeverTouchTokens) {
    Fixture f;
    Account a;
    a.id = "acc-p";
    // Without a store to name its entry, none is read, slot 0 included.
    ASSERT_TRUE(f.store->inner.set(kCredentialService, "acc-p", "hunter2").ok());
    // The environment has no database here, so no row can say which entry holds the password. The
    // entry just written under the bare id must not be used as a fallback.
    auto without = f.credentials(a);
    ASSERT_FALSE(without.ok()) << secret_text(without);
    EXPECT_EQ(without.error().text(), "password missing for acc-p");
    EXPECT_EQ(without.error().reason(), SessionReason::PasswordMissing);
    storage::testing::TempDir dir;
    auto gate = std::make_shared<OpenDatabase>();
    gate->db = storage::testing::open_or_die(dir.db());
    // The last argument is the slot the row names. Slot 0 is the entry stored under the bare
    // account id, which is why "hunter2" is found below.
    ASSERT_TRUE(storage::db_save_account(*gate->db, a, false, 0).ok());
    // An expiry of 0 is long past, so if a password account ever went down the token path, a
    // refresh would follow and show up in the request count.
    f.put_tokens("acc-p", tokens("google", 0));
    SessionEnvironment env = f.env();
    env.database = gate;
    auto future = asio::co_spawn(task_strand(f.rt.executor()), boxed(session_credentials(env, a)), asio::use_future);
    EXPECT_EQ(secret_text(std::move(*future.get())), "password:hunter2");
    EXPECT_EQ(f.google.request_count(), 0u);
}

TEST(SessionCredentials, APasswordIsReadFromTheEntryTheAccountsRowNames) {
    Fixture f;
    storage::testing::TempDir dir;
    auto gate = std::make_shared<OpenDatabase>();
    gate->db = storage::testing::open_or_die(dir.db());
    Account a;
    a.id = "acc-p";
    a.email = "p@example.org";
    // The row names slot 1 while the bare-id entry still holds a different password. The first
    // read must report a missing password and not return that other one.
    ASSERT_TRUE(storage::db_save_account(*gate->db, a, false, 1).ok());
    ASSERT_TRUE(f.store->inner.set(kCredentialService, "acc-p", "for-the-servers-before").ok());
    SessionEnvironment env = f.env();
    env.database = gate;
    // The lambda reuses one environment, so the three reads differ only in what the test changed
    // in the store and the database between them.
    auto read = [&] {
        auto future = asio::co_spawn(task_strand(f.rt.executor()), boxed(session_credentials(env, a)), asio::use_future);
        return secret_text(std::move(*future.get()));
    };
    EXPECT_EQ(read(), "error: password missing for acc-p");
    // Once slot 1 has an entry the same call succeeds, which shows that the earlier failure came
    // from the slot and not from the row or the environment.
    ASSERT_TRUE(f.store->inner.set(kCredentialService, accounts::account_entries("acc-p")->password(1), "hunter2").ok());
    EXPECT_EQ(read(), "password:hunter2");
    // The row gone (a deletion whose entries are not removed yet): no entry
    // is named, the first one included.
    ASSERT_TRUE(storage::db_delete_account(*gate->db, "acc-p").ok());
    EXPECT_EQ(read(), "error: password missing for acc-p");
}

// The account is deleted while its refresh is at the provider (the token
// endpoint runs the deletion before it answers): the refreshed tokens are
// not written back for an account that no longer exists.
TEST(SessionCredentials, ARefreshAnsweredAfterTheAccountsDeletionLeavesNoTokens) {
    Fixture f;
    storage::testing::TempDir dir;
    auto gate = std::make_shared<OpenDatabase>();
    gate->db = storage::testing::open_or_die(dir.db());
    Account a = oauth_account("google");
    ASSERT_TRUE(storage::db_upsert_account(*gate->db, a).ok());
    // An expiry equal to the current time forces a refresh, and that is what brings the call to
    // the endpoint below.
    f.put_tokens(a.id, tokens("google", kNow));
    // Atomic because the handler sets it on another thread while the test thread waits for the
    // future.
    std::atomic<bool> deleted{false};
    // Declared after the objects its handler captures by reference, so it is destroyed before
    // them.
    test::FakeHttpServer endpoint(
        [&](const test::SeenRequest&) {
            // The deletion's own order: the row, then its entries.
            EXPECT_TRUE(storage::db_delete_account(*gate->db, a.id).ok());
            EXPECT_TRUE(remove_secrets(*f.store, {a.id, accounts::account_entries(a.id)->password(1), accounts::account_entries(a.id)->tokens()}).ok());
            deleted = true;
            // The reply is a complete, successful refresh with a rotated token, so the missing row
            // is the one thing that can stop the write.
            return FakeOAuthTokenEndpoint::json(R"({"access_token":"after-deletion","refresh_token":"rotated"})");
        },
        test::FakeHttpServer::Tls{test::test_certificates().server_cert_file, test::test_certificates().server_key_file});
    f.oauth_env->providers.google.token_url = endpoint.base_url("localhost") + "/token";
    SessionEnvironment env = f.env();
    env.database = gate;
    auto future = asio::co_spawn(task_strand(f.rt.executor()), boxed(session_credentials(env, a)), asio::use_future);
    auto got = std::move(*future.get());
    // Checked first, because an empty token entry would prove nothing had the handler never run.
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(got.ok()) << secret_text(got);
    EXPECT_EQ(f.store->inner.get(kCredentialService, accounts::account_entries(a.id)->tokens()).value(), std::nullopt)
        << "the deleted account's refresh token stays in the keyring";
}

TEST(SessionCredentials, MissingOrUnreadableTokenEntries) {
    Fixture f;
    auto missing = f.credentials(oauth_account("google"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "OAuth tokens missing for acc-1");
    EXPECT_EQ(missing.error().reason(), SessionReason::TokensMissing);
    // Valid JSON that lacks expiresAt. It must be reported as unreadable, with the field named,
    // and not as missing tokens.
    ASSERT_TRUE(f.store->inner.set(kCredentialService, "oauth:acc-1",
                                   R"({"provider":"google","refreshToken":"r","accessToken":"a"})").ok());
    auto unreadable = f.credentials(oauth_account("google"));
    ASSERT_FALSE(unreadable.ok());
    // rfind with position 0 compares equal to 0 only when the text starts with this prefix, so
    // whatever detail the parser adds after it does not matter.
    EXPECT_EQ(unreadable.error().text().rfind("unreadable tokens: missing field `expiresAt`", 0), 0u)
        << unreadable.error().text();
    EXPECT_EQ(f.store->writes, 0);
}

// The limit is strict: 121 seconds left reuses the token without a request or a write, while
// exactly 120 already costs one of each. A token that expired long ago is renewed in the same way.
// Each case gets its own Fixture, so the counters start at zero.
TEST(SessionCredentials, ReusesATokenWithMoreThan120SecondsLeftAndRenewsOtherwise) {
    const struct {
        std::int64_t expires_in;
        bool reused;
    } cases[] = {{121, true}, {3000, true}, {120, false}, {0, false}, {-50000, false}};
    for (const auto& c : cases) {
        Fixture f;
        f.put_tokens("acc-1", tokens("google", kNow + c.expires_in));
        auto r = f.credentials(oauth_account("google"));
        EXPECT_EQ(secret_text(r), c.reused ? "token:access-1" : "token:fresh-access") << c.expires_in;
        EXPECT_EQ(f.google.request_count(), c.reused ? 0u : 1u) << c.expires_in;
        EXPECT_EQ(f.store->writes, c.reused ? 0 : 1) << c.expires_in;
    }
}

TEST(SessionCredentials, GoogleRefreshSendsItsFormAndWritesTheRenewedTokensBack) {
    Fixture f;
    f.put_tokens("acc-1", tokens("google", kNow));
    // Three oddities in one reply: an empty refresh token, no expires_in, and an id_token that
    // must be ignored.
    f.google.reply(FakeOAuthTokenEndpoint::json(R"({"access_token":"new-a","refresh_token":"","id_token":"x"})"));
    // The row names no provider, so the "google" recorded with the tokens selects the endpoint.
    EXPECT_EQ(secret_text(f.credentials(oauth_account(std::nullopt))), "token:new-a");
    ASSERT_EQ(f.google.forms().size(), 1u);
    // The whole form is compared, so an added or missing field fails the test. Google gets the
    // client secret and no scope.
    EXPECT_EQ(f.google.forms()[0], (PostedForm{{"grant_type", "refresh_token"},
                                                {"client_id", "google-client.apps.test"},
                                                {"client_secret", "GOCSPX-test-secret"},
                                                {"refresh_token", "refresh-1"}}));
    auto req = f.google.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("content-type"), std::optional<std::string>("application/x-www-form-urlencoded"));
    EXPECT_EQ(req.header("user-agent"), std::nullopt);
    // No expires_in: an hour; an empty refresh token keeps the stored one.
    EXPECT_EQ(f.stored("acc-1"), (OAuthTokens{"google", "refresh-1", "new-a", kNow + 3600}));

    // A null expires_in counts as absent and gives 3600 seconds, while a non-empty refresh token
    // replaces the stored one.
    f.google.reply(FakeOAuthTokenEndpoint::json(R"({"access_token":"newer","refresh_token":"rotated","expires_in":null})"));
    // Ten seconds left is below the 120-second limit, so the second call refreshes too. Seeding
    // also puts "refresh-1" back, so "rotated" can only come from the new reply.
    f.put_tokens("acc-1", tokens("google", kNow + 10));
    EXPECT_EQ(secret_text(f.credentials(oauth_account("google"))), "token:newer");
    EXPECT_EQ(f.stored("acc-1"), (OAuthTokens{"google", "rotated", "newer", kNow + 3600}));
}

TEST(SessionCredentials, MicrosoftRefreshFormAndItsExpiresInForms) {
    // Whole numbers are taken as a number or as a string, with an optional plus sign. Fractions,
    // an empty string, a boolean, a missing member and a number too large for a signed 64-bit
    // integer fall back to 3600. Negative values become 0, and a huge value that still fits is
    // capped at 30 days, 2592000 seconds.
    const struct {
        const char* expires_in;  // JSON member text, or "" for none
        std::int64_t lifetime;
    } cases[] = {
        {R"("expires_in":3599)", 3599},      {R"("expires_in":"3599")", 3599},
        {R"("expires_in":"+3599")", 3599},   {R"("expires_in":"3599.5")", 3600},
        {R"("expires_in":3599.0)", 3600},    {R"("expires_in":"")", 3600},
        {"", 3600},                          {R"("expires_in":true)", 3600},
        {R"("expires_in":-7)", 0},           {R"("expires_in":"-9223372036854775808")", 0},
        {R"("expires_in":18446744073709551615)", 3600},
        {R"("expires_in":9223372036854775807)", 30LL * 24 * 3600},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.put_tokens("acc-1", tokens("microsoft", kNow - 5));
        // Adds the comma only when there is a member to follow it, so the empty case stays valid
        // JSON: {"access_token":"ms-a"}.
        std::string body = std::string(R"({"access_token":"ms-a")") + (*c.expires_in ? "," : "") + c.expires_in + "}";
        f.microsoft.reply(FakeOAuthTokenEndpoint::json(body));
        // The token is handed out even when its lifetime comes out as 0; the limit on remaining
        // time applies to stored tokens, not to one just received.
        EXPECT_EQ(secret_text(f.credentials(oauth_account("microsoft"))), "token:ms-a") << body;
        EXPECT_EQ(f.stored("acc-1").expires_at, kNow + c.lifetime) << body;
        ASSERT_EQ(f.microsoft.forms().size(), 1u);
        // Unlike the Google form, this one carries the scope and no client secret.
        EXPECT_EQ(f.microsoft.forms()[0],
                  (PostedForm{{"grant_type", "refresh_token"},
                              {"client_id", "00000000-1111-2222-3333-444444444444"},
                              {"refresh_token", "refresh-1"},
                              {"scope", f.oauth_env->providers.microsoft.scope}}));
        EXPECT_EQ(f.google.request_count(), 0u);
    }
}

TEST(SessionCredentials, TheTokensIssuerDecidesAndAnotherAccountProviderSendsNothing) {
    Fixture f;
    // The tokens are due for renewal, yet the mismatch with the row's provider is found before
    // anything is sent, so the refresh token reaches neither endpoint.
    f.put_tokens("acc-1", tokens("microsoft", kNow));
    auto r = f.credentials(oauth_account("google"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason(), SessionReason::AuthorizationExpired);
    EXPECT_EQ(r.error().text(), "the OAuth tokens were not issued by the account's provider: please sign in again");
    EXPECT_EQ(f.google.request_count() + f.microsoft.request_count(), 0u);

    // Provider names are case-sensitive: "Google" is not "google", and a due token of an unknown
    // provider cannot be refreshed.
    f.put_tokens("acc-1", tokens("Google", kNow));
    EXPECT_EQ(secret_text(f.credentials(oauth_account(std::nullopt))), "error: unknown OAuth provider: Google");
    // A fresh token of another provider than the row's is not handed out
    // either: it was not issued for these servers.
    for (const char* issuer : {"microsoft", "Google"}) {
        SCOPED_TRACE(issuer);
        // 500 seconds left is well above the limit, so the refusal can only come from the issuer.
        f.put_tokens("acc-1", tokens(issuer, kNow + 500));
        auto fresh = f.credentials(oauth_account("google"));
        ASSERT_FALSE(fresh.ok()) << secret_text(fresh);
        EXPECT_EQ(fresh.error().reason(), SessionReason::AuthorizationExpired);
    }
    // A row that names no provider takes the fresh token as it is.
    EXPECT_EQ(secret_text(f.credentials(oauth_account(std::nullopt))), "token:access-1");
    EXPECT_EQ(f.google.request_count() + f.microsoft.request_count(), 0u);
    EXPECT_EQ(f.store->writes, 0);
}

TEST(SessionCredentials, RefusalsAndFailuresLeaveTheEntryUnchanged) {
    // Longer than the 200 characters an error text quotes. The quoted part is the 12 characters of
    // the opening tags followed by 188 of the 300 letters.
    const std::string html = "<html><body>" + std::string(300, 'e') + "</body></html>";
    // Google replies are read strictly: expires_in as a string or a negative number makes the
    // whole reply unreadable, although the Microsoft path accepts both. A duplicate member is
    // refused as well. Redirects are not followed but reported like other refusals, and with an
    // empty body the text ends right after the colon.
    const struct {
        bool microsoft;
        FakeReply reply;
        std::string text;
        SessionReason reason;
    } cases[] = {
        {false, FakeOAuthTokenEndpoint::json(R"({"error":"invalid_grant"})", 400),
         "Google authorization expired or revoked: please sign in again", SessionReason::AuthorizationExpired},
        {false, FakeReply{401, {}, "plain refusal"}, "Google rejected the token: plain refusal", SessionReason::Transport},
        {false, FakeOAuthTokenEndpoint::json(R"({"error":5})", 400), R"(Google rejected the token: {"error":5})",
         SessionReason::Transport},
        {false, FakeOAuthTokenEndpoint::json(R"({"access_token":"a","expires_in":"3600"})"),
         "unreadable Google response: error decoding response body", SessionReason::Transport},
        {false, FakeOAuthTokenEndpoint::json(R"({"access_token":"a","expires_in":-1})"),
         "unreadable Google response: error decoding response body", SessionReason::Transport},
        {false, FakeOAuthTokenEndpoint::json(R"({"access_token":"a","access_token":"b"})"),
         "unreadable Google response: error decoding response body", SessionReason::Transport},
        {false, FakeOAuthTokenEndpoint::json(R"({"expires_in":3600})"), "refresh: no access token",
         SessionReason::Transport},
        {false, FakeReply{302, {{"Location", "https://elsewhere.invalid/"}}, ""}, "Google rejected the token: ",
         SessionReason::Transport},
        {false, FakeReply{200, {}, "{}", 5000ms}, "connecting to Google: operation timed out", SessionReason::Transport},
        {true, FakeOAuthTokenEndpoint::json(R"({"error":"invalid_grant","error_codes":[70008]})", 400),
         "Microsoft authorization expired or revoked: please sign in again", SessionReason::AuthorizationExpired},
        {true, FakeReply{500, {{"Content-Type", "text/html"}}, html},
         "unexpected Microsoft response: " + html.substr(0, 200), SessionReason::Transport},
        {true, FakeReply{302, {{"Location", "https://elsewhere.invalid/"}}, ""}, "unexpected Microsoft response: ",
         SessionReason::Transport},
        {true, FakeReply{200, {}, "{}", 5000ms}, "connecting to Microsoft: operation timed out",
         SessionReason::Transport},
        {true, FakeOAuthTokenEndpoint::json("not json"), "unreadable Microsoft response: error decoding response body",
         SessionReason::Transport},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Only the delayed replies shorten the limit: 500 ms against a 5-second delay is sure to
        // time out, while the other cases keep the generous default for slow handshakes.
        if (c.reply.delay > 0ms) f.oauth_env->timeout = 500ms;
        const std::string provider = c.microsoft ? "microsoft" : "google";
        f.put_tokens("acc-1", tokens(provider, kNow));
        (c.microsoft ? f.microsoft : f.google).reply(c.reply);
        auto r = f.credentials(oauth_account(provider));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
        // The reason is read only from session errors. An error of another kind counts as
        // Transport here, so that value in the table also covers failures that carry no session
        // reason.
        EXPECT_EQ(r.error().kind() == AppError::Kind::Session ? r.error().reason() : SessionReason::Transport, c.reason)
            << c.text;
        // The entry keeps its old refresh token and expiry after a failure, so a later call can
        // try again with the same token.
        EXPECT_EQ(f.stored("acc-1"), tokens(provider, kNow)) << c.text;
        EXPECT_EQ(f.store->writes, 0) << c.text;
    }
}

TEST(SessionCredentials, AFailedWriteBackHandsOutNoToken) {
    Fixture f;
    f.put_tokens("acc-1", tokens("google", kNow));
    // The refresh itself succeeds; just the write of its result is refused. The caller must then
    // get the store's error and not the new access token.
    f.store->fail_writes = true;
    auto r = f.credentials(oauth_account("google"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "keyring: Platform secure storage failure: write refused");
    EXPECT_EQ(f.stored("acc-1"), tokens("google", kNow));
}

TEST(SessionCredentials, ConcurrentCallersOfADueTokenMakeOneRequest) {
    Fixture f;
    f.put_tokens("acc-1", tokens("google", kNow));
    // The 200 ms delay keeps the first refresh open while the other callers arrive. Its
    // 3600-second lifetime puts the new token above the reuse limit, so those who waited can take
    // it without a request of their own.
    f.google.reply(FakeReply{200, {{"Content-Type", "application/json"}},
                             R"({"access_token":"only-one","refresh_token":"rotated","expires_in":3600})", 200ms});
    std::vector<std::future<std::optional<Result<LoginSecret>>>> callers;
    // All four calls start before any result is awaited, each on its own strand so that they can
    // overlap. The credentials helper would not do, since it waits for one call to finish before
    // the next begins.
    for (int i = 0; i < 4; ++i)
        callers.push_back(asio::co_spawn(task_strand(f.rt.executor()), boxed(session_credentials(f.env(), oauth_account("google"))),
                                         asio::use_future));
    for (auto& c : callers) EXPECT_EQ(secret_text(*c.get()), "token:only-one");
    EXPECT_EQ(f.google.request_count(), 1u);
    EXPECT_EQ(f.stored("acc-1").refresh_token, "rotated");
}

TEST(SessionCredentials, ErrorTextsFollowTheUiLanguage) {
    const struct {
        UiLanguage lang;
        const char* missing;
        const char* expired;
    } cases[] = {
        {UiLanguage::French, "jetons OAuth absents pour acc-1", "autorisation Google expirée ou révoquée : reconnectez-vous"},
        {UiLanguage::German, "OAuth-Token fehlen für acc-1",
         "Google-Autorisierung abgelaufen oder widerrufen: Bitte melden Sie sich erneut an"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Must come after the Fixture, whose constructor switches back to English.
        set_ui_language(c.lang);
        // Nothing is stored yet, so this call yields the missing-tokens text; the tokens seeded
        // next lead the second call to the provider's refusal.
        EXPECT_EQ(f.credentials(oauth_account("google")).error().text(), c.missing);
        f.put_tokens("acc-1", tokens("google", kNow));
        f.google.reply(FakeOAuthTokenEndpoint::json(R"({"error":"invalid_grant"})", 400));
        EXPECT_EQ(f.credentials(oauth_account("google")).error().text(), c.expired);
    }
    // Later tests in the same process would otherwise see German texts. Expectations inside the
    // loop do not return early, so this line is reached even when one fails.
    set_ui_language(UiLanguage::English);
}

TEST(MicrosoftErrors, ClassificationOrderAndDetail) {
    set_ui_language(UiLanguage::English);
    // An open prefix: the table appends the error code and the closing bracket.
    const std::string org = "your organization must allow Corvane: ask your Microsoft 365 administrator to approve the "
                            "app, then sign in again (";
    const std::string redirect = "redirect address rejected by Microsoft: this version of Corvane is not registered "
                                 "correctly (";
    const std::string denied = "authorization denied: Corvane needs mailbox access to fetch and send mail";
    const std::string expired = "Microsoft authorization expired or revoked: please sign in again";
    // Numeric codes outweigh the error name: access_denied with 50076 reads as expired, and
    // invalid_grant with 50105 asks for the administrator. In [65004,50105] the second code
    // decides the category while the text quotes the first; 65004 alone means denied. Codes are
    // also found in the description, where a bare AADSTS without digits is skipped. With no code
    // and no known name the text says unknown_error, and a body with none of these members is
    // quoted as it is.
    const struct {
        const char* body;
        std::string text;
        bool classified;
    } cases[] = {
        {R"({"error":"invalid_client","error_codes":[7000215]})", "Microsoft refused the sign-in: AADSTS7000215", false},
        {R"({"error":"x","error_description":"AADSTS50011: The redirect URI"})", redirect + "AADSTS50011)", false},
        {R"({"error":"x","error_codes":[65004,50105]})", org + "AADSTS65004)", true},
        {R"({"error":"access_denied"})", denied, false},
        {R"({"error":"access_denied","error_codes":[50076]})", expired, true},
        {R"({"error":"server_error"})", "Microsoft refused the sign-in: server_error", false},
        {R"({"error":"Server_Error"})", "Microsoft refused the sign-in: unknown_error", false},
        {R"({"error":"invalid_grant","error_codes":[50105]})", org + "AADSTS50105)", true},
        {R"({"error_description":"see AADSTS then AADSTS700082."})", expired, true},
        {R"({"error_description":"AADSTS"})", "Microsoft refused the sign-in: unknown_error", false},
        {R"({"error_codes":["x",-1,2.5,65004]})", denied, false},
        {R"({"other":1})", R"(unexpected Microsoft response: {"other":1})", false},
    };
    for (const auto& c : cases) {
        AppError e = oauth::microsoft_token_error(c.body);
        EXPECT_EQ(e.text(), c.text) << c.body;
        // Both the expired and the administrator texts count as AuthorizationExpired; denied
        // consent, a rejected redirect address and other refusals do not.
        EXPECT_EQ(e.kind() == AppError::Kind::Session && e.reason() == SessionReason::AuthorizationExpired,
                  c.classified)
            << c.body;
    }
    EXPECT_EQ(oauth::known_oauth_error_code("access_denied"), "access_denied");
    // The match is exact, case included. Anything unlisted becomes a fixed word, so a string
    // chosen by the server is not repeated in the message.
    EXPECT_EQ(oauth::known_oauth_error_code("Access_Denied"), "unknown_error");
    EXPECT_EQ(oauth::known_oauth_error_code(""), "unknown_error");
    auto codes = json::parse(R"([50076, "x", -1, 2.5, 700082])").value();
    // Strings, negatives and fractions are dropped without failing the list, and the remaining
    // codes keep their order.
    EXPECT_EQ(oauth::collect_error_codes(codes.as_array()), (std::vector<std::uint64_t>{50076, 700082}));
}

TEST(OAuthTokens, JsonFormRoundTripsAndRejectsMalformedRecords) {
    // The quote inside the token checks escaping, and the negative expiry checks that the sign
    // survives the round trip.
    OAuthTokens t{"microsoft", "r\"1", "a", -5};
    const std::string text = oauth::serialize_oauth_tokens(t);
    EXPECT_EQ(text, R"({"provider":"microsoft","refreshToken":"r\"1","accessToken":"a","expiresAt":-5})");
    EXPECT_EQ(oauth::deserialize_oauth_tokens(text).value(), t);
    // The array form is positional: provider, refresh token, access token, expiry.
    EXPECT_EQ(oauth::deserialize_oauth_tokens(R"(["google","r","a",7])").value(), (OAuthTokens{"google", "r", "a", 7}));
    // An unknown member is ignored, whereas the records below with a repeated member, a fractional
    // expiry or a missing value are refused outright.
    EXPECT_TRUE(oauth::deserialize_oauth_tokens(R"({"provider":"g","refreshToken":"r","accessToken":"a","expiresAt":1,"x":[1]})").ok());
    for (const char* bad : {R"({"provider":"g","provider":"g","refreshToken":"r","accessToken":"a","expiresAt":1})",
                            R"({"provider":"g","refreshToken":"r","accessToken":"a","expiresAt":1.5})",
                            R"(["google","r","a"])", R"({"provider":"g","refreshToken":"r","accessToken":"a"})"})
        EXPECT_FALSE(oauth::deserialize_oauth_tokens(bad).ok()) << bad;
    // Adding 3600 to a value 10 below the maximum would overflow a signed integer, so the sum
    // stops at the maximum.
    EXPECT_EQ(oauth::token_expiry(std::numeric_limits<std::int64_t>::max() - 10, 3600),
              std::numeric_limits<std::int64_t>::max());
}

TEST(PendingLogins, EntriesAreTakenOnceAndExpireAfterTenMinutes) {
    set_ui_language(UiLanguage::English);
    test::ManualClock clock;
    oauth::PendingLogins table(clock);
    // The tokens' own expiry of 1 is long past, yet take succeeds: what counts is how long the
    // entry has been in the table.
    table.insert("f1", {{"google", "r", "a", 1}, "me@example.org"});
    auto first = table.take("f1");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->email, "me@example.org");
    // The first take removed the entry, so a repeated one gets the same error as an expired login.
    auto again = table.take("f1");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "invalid: OAuth session expired — start signing in again");

    table.insert("old", {{"google", "r", "a", 1}, "x"});
    clock.advance(9min);
    table.insert("young", {{"google", "r", "a", 1}, "y"});
    // "old" is now exactly ten minutes old and already counts as expired, while "young" is one
    // minute old and can still be taken.
    clock.advance(1min);
    EXPECT_FALSE(table.take("old").ok()) << "an entry of ten minutes was still there";
    EXPECT_TRUE(table.take("young").ok());
    table.insert("swept", {{"google", "r", "a", 1}, "z"});
    clock.advance(11min);
    // Inserting also clears out expired entries: "swept" is eleven minutes old by now, so just
    // "next" remains and the size is 1. Without this, abandoned logins would keep their tokens in
    // the table until someone asked for them.
    table.insert("next", {{"google", "r", "a", 1}, "n"});
    EXPECT_EQ(table.size(), 1u) << "insertion did not sweep the expired entry";

    oauth::PendingOAuthLogin login{{"google", "refresh-secret", "access-secret", 1}, "e"};
    // Works in place on the caller's object, and both secrets must be empty afterwards.
    oauth::wipe_login(login);
    EXPECT_TRUE(login.tokens.refresh_token.empty());
    EXPECT_TRUE(login.tokens.access_token.empty());
}

}  // namespace
}  // namespace velta::mail

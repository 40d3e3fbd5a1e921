// oauth_login end to end: the fake provider's consent and token endpoints,
// the loopback redirect, the access token proven on Dovecot (IMAP, XOAUTH2
// through its oauth2 passdb) and on Postfix (submission, XOAUTH2 through
// Dovecot's auth), the sign-in parked, stored, used and refreshed.
#include <gtest/gtest.h>

#include <cerrno>

#include "commands/dispatch.h"
#include "commands/responses.h"
#include "core/task_strand.h"
#include "json/convert.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/session/session_credentials.h"
#include "oauth/oauth_errors.h"
#include "oauth/token_store.h"
#include "platform/secret_service_store.h"
#include "sign_in_fixture.h"
#include "storage/db/settings.h"
#include "support/reply_capture.h"
#include "support/session_bus_environment.h"

namespace velta::oauth {
namespace {

using namespace std::chrono_literals;
using testing::SignInFixture;
using test::SignInScript;

// Set up during static initialisation, before the tests run. Tests that keep tokens in the Secret
// Service check ready() before they build their fixture.
static auto* const bus = test::SessionBusEnvironment::add({.secret_service = true});

// Returns the first match. The marker keeps a missing field apart from an empty one, and it
// matters to the secrecy check further down too: an empty string would be found in any text.
std::string form_value(const test::PostedForm& form, const std::string& name) {
    for (const auto& [k, v] : form)
        if (k == name) return v;
    return "<absent>";
}

// Keeps order and duplicates, so comparing the list also catches a field that is extra, repeated
// or out of place.
std::vector<std::string> names(const test::PostedForm& form) {
    std::vector<std::string> out;
    for (const auto& [k, v] : form) out.push_back(k);
    return out;
}

// A mailbox session over XOAUTH2 with the account's current secret.
Result<Unit> open_mailbox(SignInFixture& f, const Account& account) {
    // The coroutine uses the lambda's reference captures after it suspends, so the lambda must
    // outlive it. It does, because this function blocks on the future before returning.
    auto task = [&]() -> Task<std::optional<Result<Unit>>> {
        auto credentials = mail::session_credentials(f.app, account);
        auto secret = co_await std::move(credentials);
        if (!secret) co_return std::optional<Result<Unit>>(std::move(secret).error());
        // EXPECT is needed inside a coroutine: a failing ASSERT would use a plain return, which is
        // not allowed there.
        EXPECT_TRUE(secret->is_access_token());
        const auto env = commands::mail_env(f.app, *f.state);
        auto connecting = imap::imap_connect(env.tls, account, *secret);
        auto session = co_await std::move(connecting);
        // A login the server refuses comes out here as the error, so an ok result means the access
        // token was accepted.
        if (!session) co_return std::optional<Result<Unit>>(std::move(session).error());
        // The outcome of the logout is not looked at; the token was proven when the session
        // opened.
        auto leaving = imap::imap_logout(**session);
        co_await std::move(leaving);
        co_return std::optional<Result<Unit>>(Unit{});
    };
    auto f2 = asio::co_spawn(task_strand(f.rt.executor()), task(), asio::use_future);
    // The optional is there because the future needs a default-constructible value. It is filled
    // on every path that returns.
    return std::move(*f2.get());
}

// Sends a command through the real dispatcher and returns its JSON reply. The flag is false both
// for a failure reply and when no reply came, and the returned text tells the two apart.
std::string dispatch(SignInFixture& f, const std::string& name, const std::string& args, bool& ok) {
    std::shared_ptr<test::ReplyCapture> capture;
    // make_call fills in capture, which is why it is declared empty beforehand and can be waited
    // on afterwards.
    platform::Invocation inv = test::make_call(name, args, capture);
    EXPECT_TRUE(commands::dispatch_command(f.app, inv));
    auto r = capture->wait();
    ok = r && r->ok;
    return r ? r->json : "no answer";
}

// The parked sign-in saved by save_oauth_account into the Secret Service,
// a mailbox session over XOAUTH2 with its token, and once the token is due
// on the injected clock, the refreshed one, which Dovecot accepts too.
void store_use_and_refresh(SignInFixture& f, const OAuthLoginResult& signed_in) {
    // The account is built from nothing but the sign-in result, as a caller without access to the
    // tokens would have to do it.
    Account account;
    account.email = signed_in.email;
    account.imap_host = signed_in.server.imap_host;
    account.imap_port = signed_in.server.imap_port;
    account.smtp_host = signed_in.server.smtp_host;
    account.smtp_port = signed_in.server.smtp_port;
    account.smtp_security = signed_in.server.smtp_security;
    bool ok = false;
    // The request holds the account and the flow id, no token. The command has to find the parked
    // tokens by that id.
    const std::string saved = dispatch(
        f, "save_oauth_account", R"({"account":)" + json::to_text(account) + R"(,"flowId":")" + signed_in.flow_id + "\"}",
        ok);
    ASSERT_TRUE(ok) << saved;
    // The reply is the account as stored, and its id is the key under which the tokens are loaded.
    Account stored = json::from_text<Account>(saved).value();
    auto tokens = load_oauth_tokens(*f.state->credentials(), stored.id);
    ASSERT_TRUE(tokens.ok()) << tokens.error().text();
    EXPECT_EQ(tokens->provider, signed_in.provider);
    // The fixture's clock stands at 1,800,000,000 and the provider grants 3600 seconds, so the
    // stored expiry is 1,800,003,600. Time from the real clock would not give this number.
    EXPECT_EQ(tokens->expires_at, 1'800'000'000 + 3600) << "the expiry from the injected clock";
    EXPECT_EQ(tokens->access_token, f.provider.access_tokens().at(0));

    ASSERT_TRUE(open_mailbox(f, stored).ok());
    // No time has passed, so the first session has to use the stored token as it is.
    EXPECT_EQ(f.provider.refreshes(), 0);
    // Moves the clock exactly onto the expiry. A token that has just reached its expiry already
    // counts as due.
    f.clock.advance(3600s);
    auto renewed = open_mailbox(f, stored);
    ASSERT_TRUE(renewed.ok()) << renewed.error().text();
    EXPECT_EQ(f.provider.refreshes(), 1);
    // The renewed token must have been written back to the store. Otherwise the next session would
    // start from the expired one again.
    EXPECT_NE(load_oauth_tokens(*f.state->credentials(), stored.id)->access_token, tokens->access_token);
}

TEST(OAuthLogin, GoogleSignsInIsStoredOpensTheMailboxAndRefreshesWhenDue) {
    ASSERT_TRUE(bus->ready());
    // Passes in the real Secret Service store, so saving and refreshing go over the session bus.
    SignInFixture f(std::make_shared<platform::SecretServiceStore>());
    SignInScript s;
    s.picture = "https://img.example/me.png";
    f.script(s);

    auto signed_in = f.sign_in("google");
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().text();
    EXPECT_EQ(signed_in->email, f.user.name);
    EXPECT_EQ(signed_in->provider, "google");
    EXPECT_EQ(signed_in->flow_id.size(), 36u);
    // Google's setup expects TLS from the first byte for both IMAP and SMTP. The Microsoft test
    // below expects STARTTLS on the submission port instead.
    ServerConfig expected;
    expected.imap_host = "localhost";
    expected.imap_port = f.dovecot.imaps_port();
    expected.imap_security = Security::Ssl;
    expected.smtp_host = "localhost";
    expected.smtp_port = f.postfix.implicit_tls_port();
    expected.smtp_security = Security::Ssl;
    EXPECT_EQ(signed_in->server, expected);
    // Searching backwards from position 0 is a test for the beginning of the string. It pins the
    // key names and their order as far as imapHost.
    EXPECT_EQ(oauth_login_result_to_json(*signed_in).rfind(R"({"flowId":")" + signed_in->flow_id +
                                                             R"(","email":")" + f.user.name +
                                                             R"(","provider":"google","server":{"imapHost":"localhost")",
                                                         0),
              0u)
        << oauth_login_result_to_json(*signed_in);

    // The browser got the received page; the authorization request and the
    // code exchange carried what the provider checks.
    auto [status, page] = f.browser->wait_for_page();
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("Authorization received"), std::string::npos);
    // at(0) throws if no authorization request reached the provider, which fails the test here
    // instead of further on.
    const auto asked = f.provider.authorizations().at(0);
    // The full list also shows that no login_hint is sent, and that the two Google extras come
    // after the state.
    EXPECT_EQ(names(asked), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                                      "code_challenge", "code_challenge_method", "state",
                                                      "access_type", "prompt"}));
    // Google is given the numeric IPv4 address; the Microsoft test expects the name localhost. The
    // port must be the one really bound, since the browser comes back to it.
    EXPECT_EQ(form_value(asked, "redirect_uri"), "http://127.0.0.1:" + std::to_string(f.redirect_port()));
    const auto exchange = f.provider.token_forms().at(0);
    // The same redirect URI has to be repeated in the exchange, and the verifier belongs to the
    // challenge sent in the authorization request.
    EXPECT_EQ(names(exchange), (std::vector<std::string>{"grant_type", "client_id", "client_secret", "code",
                                                         "code_verifier", "redirect_uri"}));
    EXPECT_EQ(form_value(exchange, "client_secret"), "test-secret");
    EXPECT_FALSE(SignInFixture::port_open(f.redirect_port())) << "the listener is closed";

    // The picture learnt at sign-in.
    auto db = f.state->startup()->database();
    // The setting is keyed by the address, because no account exists yet at this point.
    EXPECT_EQ(storage::db_get_setting(*db, "avatar_url:" + f.user.name).value(),
              std::optional<std::string>("https://img.example/me.png"));

    // Comes last because it uses up the flow id and moves the clock past the token's lifetime.
    store_use_and_refresh(f, *signed_in);
}

TEST(OAuthLogin, MicrosoftWithAndWithoutAnIpv6Loopback) {
    // Both rows expect the same sign-in; they differ in whether the IPv6 side can be bound.
    const struct {
        const char* label;
        bool ipv6;
    } cases[] = {{"dual stack", true}, {"IPv4 alone", false}};
    ASSERT_TRUE(bus->ready());
    for (const auto& c : cases) {
        SignInFixture f(std::make_shared<platform::SecretServiceStore>());
        int v6_asked = 0;
        Ipv6Binder binder = [&](asio::ip::tcp::acceptor& a, const asio::ip::tcp::endpoint& at) {
            ++v6_asked;
            // The error means that the machine has no such address, which leads to IPv4 alone
            // without another attempt. That is why the count below is one for both rows.
            if (!c.ipv6) return boost::system::error_code(EADDRNOTAVAIL, boost::system::system_category());
            return bind_ipv6_listener(a, at);
        };
        auto signed_in = f.sign_in("microsoft", binder);
        ASSERT_TRUE(signed_in.ok()) << c.label << ": " << signed_in.error().text();
        EXPECT_EQ(v6_asked, 1) << c.label;
        EXPECT_EQ(signed_in->server.smtp_security, Security::Starttls);
        EXPECT_EQ(signed_in->server.smtp_port, f.postfix.submission_port());
        const auto asked = f.provider.authorizations().at(0);
        // The redirect URI keeps the name localhost even when only IPv4 is bound, so what the
        // provider sees does not depend on the machine.
        EXPECT_EQ(form_value(asked, "redirect_uri"), "http://localhost:" + std::to_string(f.redirect_port())) << c.label;
        const auto exchange = f.provider.token_forms().at(0);
        // Compared with Google's exchange, the client secret is gone and the scope is added at the
        // end.
        EXPECT_EQ(names(exchange), (std::vector<std::string>{"grant_type", "client_id", "code", "code_verifier",
                                                             "redirect_uri", "scope"}))
            << "no client secret goes to Microsoft";
        EXPECT_EQ(signed_in->email, f.user.name);
        store_use_and_refresh(f, *signed_in);
        // Saving the account has already taken the parked sign-in, so asking for it again with the
        // same id must fail.
        EXPECT_FALSE(f.state->pending_logins().take(signed_in->flow_id).ok()) << "a flow id is good once";
    }
}

TEST(OAuthLogin, RefusalsEndWithTheirTextsNothingParkedAndThePortFreed) {
    set_ui_language(UiLanguage::English);
    // The rows follow the sign-in from start to end: refused at the consent, refused for what the
    // token reply lacks or says, and refused by the mail server. For Microsoft's refusal the
    // expected text comes from the classifier itself, fed with the description the fake sends.
    // "<imap>" is a marker, not a text.
    const struct {
        const char* label;
        std::string provider;
        SignInScript script;
        std::string error;
    } cases[] = {
        {"refusal", "google", {.consent = SignInScript::Consent::Deny}, "authorization denied: access_denied"},
        {"microsoft refusal", "microsoft", {.consent = SignInScript::Consent::Deny},
         classify_microsoft_error("access_denied", "The user said no", {}).text()},
        {"no refresh token", "google", {.refresh_token = false},
         "no refresh token received (try again and grant offline access)"},
        {"no id_token", "google", {.id_token = false}, "email address not found in the token"},
        {"unverified address", "google", {.email_verified = "false"}, "email address not found in the token"},
        {"token Dovecot refuses", "google", {.mail_accepts_token = false}, "<imap>"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each row, so that the provider's records and the parked sign-ins
        // start empty.
        SignInFixture f;
        f.script(c.script);
        auto r = f.sign_in(c.provider);
        ASSERT_FALSE(r.ok()) << c.label;
        if (c.error == "<imap>") {
            // Only the kind is compared, because the wording depends on the server and the IMAP
            // code.
            EXPECT_EQ(r.error().kind(), AppError::Kind::Imap) << c.label << ": " << r.error().text();
        } else {
            EXPECT_EQ(r.error().text(), c.error) << c.label;
        }
        // A sign-in that fails at any stage must not leave tokens behind that could still be
        // claimed with a flow id.
        EXPECT_EQ(f.state->pending_logins().size(), 0u) << c.label;
        EXPECT_FALSE(SignInFixture::port_open(f.redirect_port())) << c.label;
        // Neither the tokens nor the state, the code or the verifier show.
        std::vector<std::string> secrets = f.provider.access_tokens();
        // Each row sends a state, but only rows that get past the consent have a code, a verifier
        // or tokens. The list is therefore gathered from what the provider really saw.
        for (const auto& asked : f.provider.authorizations()) secrets.push_back(form_value(asked, "state"));
        for (const auto& form : f.provider.token_forms()) {
            secrets.push_back(form_value(form, "code"));
            secrets.push_back(form_value(form, "code_verifier"));
        }
        for (const auto& secret : secrets)
            EXPECT_EQ(r.error().text().find(secret), std::string::npos) << c.label << ": " << r.error().text();
    }
}

TEST(OAuthLogin, TokenReplyChecksInThreeLanguages) {
    // The scripts switch off one part of the token reply at a time, so each text can be traced to
    // a single check.
    const struct {
        SignInScript script;
        const char* en;
        const char* fr;
        const char* de;
    } cases[] = {
        {{.access_token = false}, "no access token received", "aucun access token reçu", "Kein Access-Token erhalten"},
        {{.refresh_token = false}, "no refresh token received (try again and grant offline access)",
         "aucun refresh token reçu (réessayez en accordant l'accès hors-ligne)",
         "Kein Refresh-Token erhalten (versuchen Sie es erneut und gewähren Sie Offline-Zugriff)"},
        {{.id_token = false}, "email address not found in the token", "adresse e-mail introuvable dans le jeton",
         "E-Mail-Adresse im Token nicht gefunden"},
    };
    for (const auto& c : cases) {
        // Three scripts in three languages make nine complete sign-ins, each with its own fixture.
        for (const auto& [lang, text] : {std::pair{UiLanguage::English, c.en}, std::pair{UiLanguage::French, c.fr},
                                         std::pair{UiLanguage::German, c.de}}) {
            SignInFixture f;
            f.script(c.script);
            // Must be set before the sign-in starts, since the error text is built while it runs.
            set_ui_language(lang);
            auto r = f.sign_in("google");
            ASSERT_FALSE(r.ok()) << text;
            EXPECT_EQ(r.error().text(), text);
            EXPECT_EQ(f.state->pending_logins().size(), 0u) << text;
        }
    }
}

TEST(OAuthLogin, AFailedSmtpProofEndsTheSignInAfterThePictureIsKept) {
    SignInFixture f;
    SignInScript s;
    s.picture = "https://img.example/p.png";
    f.script(s);
    // Postfix's certificate for the wrong name: the proof cannot pass.
    f.config("google").smtp = {test::PostfixPeer::host(), "starttls", f.postfix.wrong_host_port()};
    auto r = f.sign_in("google");
    ASSERT_FALSE(r.ok());
    // The kind also tells how far the sign-in got: had the IMAP proof failed, it would be Imap, as
    // in the table of refusals above.
    EXPECT_EQ(r.error().kind(), AppError::Kind::Smtp) << r.error().text();
    EXPECT_EQ(f.state->pending_logins().size(), 0u);
    auto db = f.state->startup()->database();
    // The picture is written before the SMTP proof, so it stays although the sign-in fails and
    // nothing is parked.
    EXPECT_EQ(storage::db_get_setting(*db, "avatar_url:" + f.user.name).value(),
              std::optional<std::string>("https://img.example/p.png"));
}

TEST(OAuthLogin, UnsupportedProviderBindsNothingAndOpensNoBrowser) {
    const struct {
        UiLanguage lang;
        const char* text;
    } cases[] = {{UiLanguage::English, "Google sign-in not supported"},
                 {UiLanguage::French, "connexion Google non prise en charge"},
                 {UiLanguage::German, "Anmeldung mit Google nicht unterstützt"}};
    // One fixture serves all three attempts, so the checks after the loop cover them together.
    SignInFixture f;
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        // Provider names are matched with their case: "google" is known, "Google" is not. The text
        // repeats the name as it was given.
        auto r = f.sign_in("Google");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
    }
    // The refusal has to come before the browser is opened, so neither the browser nor the
    // provider may have seen a request.
    EXPECT_TRUE(f.browser->urls().empty());
    EXPECT_TRUE(f.provider.authorizations().empty());
}

TEST(OAuthLogin, AnAbandonedOrWrongRedirectEndsAtTheBoundOnTheInjectedClock) {
    // In each row no usable redirect arrives: the browser never returns, returns with another
    // state, or returns with the right state but no code.
    const struct {
        const char* label;
        bool abandon;
        SignInScript::Consent consent;
    } cases[] = {{"abandoned", true, SignInScript::Consent::Grant},
                 {"wrong state", false, SignInScript::Consent::WrongState},
                 {"no code", false, SignInScript::Consent::NoCode}};
    for (const auto& c : cases) {
        SignInFixture f;
        f.browser->abandon = c.abandon;
        f.script({.consent = c.consent});
        const auto e = f.env();
        auto running = f.start(e, "google");
        if (!c.abandon) {
            // Waiting for the page makes sure the redirect has been judged before the clock moves.
            // The 404 means that it did not end the wait.
            auto [status, page] = f.browser->wait_for_page();
            EXPECT_EQ(status, 404) << c.label << ": the wrong redirect is turned away";
        }
        // The sign-in runs on other threads, so the clock may only be moved once the deadline is
        // parked on it.
        ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n > 0; })) << c.label;
        f.clock.advance(299s);
        // A timeout of this zero wait means the sign-in is still running one second before its
        // bound.
        EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << c.label;
        f.clock.advance(1s);
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << c.label;
        auto r = std::move(*running.get());
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().text(), "authentication timed out") << c.label;
        EXPECT_EQ(f.state->pending_logins().size(), 0u);
        // Without a usable redirect there is no code, so the token endpoint must not be asked at
        // all.
        EXPECT_TRUE(f.provider.token_forms().empty()) << c.label;
        if (!c.abandon) { EXPECT_FALSE(SignInFixture::port_open(f.redirect_port())) << c.label; }
    }
}

TEST(OAuthLogin, AnIdleLocalClientDoesNotDelayAndTwoSignInsEachGetTheirOwnRedirect) {
    SignInFixture f;
    // Declared before the sockets so that it is destroyed after them; a socket must not outlive
    // its context.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
    // Two sign-ins run at once, and their browsers may call the hook from different threads.
    std::mutex idle_mu;
    // Before the browser comes back, another local process connects and stays silent.
    f.browser->before_redirect = [&](const std::string& location) {
        const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(location.rfind(':') + 1)));
        auto s = std::make_unique<asio::ip::tcp::socket>(io);
        // The connect blocks, so the silent client is already connected when the browser goes on
        // to the redirect.
        s->connect({asio::ip::address_v4::loopback(), port});
        std::lock_guard lock(idle_mu);
        // Keeping the socket holds the connection open until the end of the test; letting it go
        // would close it at once.
        idle.push_back(std::move(s));
    };
    const auto e1 = f.env();
    const auto e2 = f.env();
    auto first = f.start(e1, "google");
    // Started before the first is waited for, so the two sign-ins overlap, each with its own
    // listener and state.
    auto second = f.start(e2, "google");
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    auto a = std::move(*first.get());
    auto b = std::move(*second.get());
    ASSERT_TRUE(a.ok()) << a.error().text();
    ASSERT_TRUE(b.ok()) << b.error().text();
    EXPECT_NE(a->flow_id, b->flow_id);
    EXPECT_NE(f.redirect_port(0), f.redirect_port(1));
    // Both stay parked under their own flow ids; the second must not replace the first.
    EXPECT_EQ(f.state->pending_logins().size(), 2u);
    EXPECT_EQ(idle.size(), 2u);
    // The sign-ins ended with the idle connections still open and never
    // moved the clock: no read limit ran out. Their read limits and the
    // deadlines go once the closed waits wind down on the runtime's threads;
    // none stays parked.
    EXPECT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n == 0; }))
        << f.clock.pending_waits() << " waits left on the clock";
}

TEST(OAuthLogin, AnyMicrosoftLifetimeParksASaneExpiry) {
    // The same moment at which the injected clock starts, so the expected expiries can be written
    // as offsets from it.
    constexpr std::int64_t kNow = 1'800'000'000;
    // The lifetime is put into the reply as raw JSON, so a row can be a number or a quoted string.
    // The largest value is cut to 30 days, giving 1,802,592,000, where plain addition would
    // overflow. A negative one gives an expiry of now. A quoted 7200 is read as a number, and 1e3
    // is not taken as 1000 but gets 3600 seconds.
    const struct {
        std::string expires_in;
        std::int64_t expires_at;
    } cases[] = {
        {"9223372036854775807", kNow + 30LL * 24 * 3600},
        {R"("-9223372036854775808")", kNow},
        {R"("7200")", kNow + 7200},
        {"1e3", kNow + 3600},
    };
    for (const auto& c : cases) {
        SignInFixture f;
        f.script({.expires_in = c.expires_in});
        auto r = f.sign_in("microsoft");
        ASSERT_TRUE(r.ok()) << c.expires_in << ": " << r.error().text();
        // Taken straight from the parked sign-ins, so the expiry is seen as the sign-in computed
        // it, before any saving.
        auto parked = f.state->pending_logins().take(r->flow_id);
        ASSERT_TRUE(parked.ok());
        EXPECT_EQ(parked->tokens.expires_at, c.expires_at) << c.expires_in;
    }
}

TEST(OAuthLogin, GooglesRefusalOfAccessFailsWithItsCodeInTheText) {
    // The first three rows are refused at the consent and come back in the redirect; the last is
    // refused at the token endpoint and has a different text. The code must appear unchanged in
    // each language.
    const struct {
        SignInScript script;
        UiLanguage lang;
        std::string text;
    } cases[] = {
        {{.consent = SignInScript::Consent::Deny}, UiLanguage::English, "authorization denied: access_denied"},
        {{.consent = SignInScript::Consent::Deny, .denial = "admin_policy_enforced"}, UiLanguage::French,
         "autorisation refusée: admin_policy_enforced"},
        {{.consent = SignInScript::Consent::Deny, .denial = "org_internal"}, UiLanguage::German,
         "Autorisierung verweigert: org_internal"},
        {{.token_refusal = "admin_policy_enforced"}, UiLanguage::English,
         "Google rejected the token: admin_policy_enforced"},
    };
    for (const auto& c : cases) {
        SignInFixture f;
        set_ui_language(c.lang);
        f.script(c.script);
        auto r = f.sign_in("google");
        ASSERT_FALSE(r.ok()) << c.text;
        // The page reads the code out of the command's failure text.
        EXPECT_EQ(r.error().kind(), AppError::Kind::Message) << c.text;
        // The result is also sent through the command layer, to check what a caller of the command
        // receives and not just the error object.
        auto capture = std::make_shared<test::ReplyCapture>();
        platform::Resolver resolver(capture);
        commands::answer(resolver, r);
        // The reply is marked as a failure, and its body is the bare text as a JSON string, with
        // no prefix or wrapper around it that a reader would have to strip.
        EXPECT_EQ(capture->now(), (test::ReplyCapture::Reply{false, test::json_string(c.text)}));
    }
    // The language outlasts a test, and the next one compares an English text.
    set_ui_language(UiLanguage::English);
}

TEST(OAuthLogin, TheCommandIsReachedThroughTheDispatcher) {
    SignInFixture f;
    // Starts as true, so finding it false afterwards shows that dispatch() has set it.
    bool ok = true;
    EXPECT_EQ(dispatch(f, "oauth_login", R"({"provider":"yahoo"})", ok), test::json_string("yahoo sign-in not supported"));
    EXPECT_FALSE(ok);
    // With the argument missing, the command still has to be answered, with a failure that names
    // the field. The rest of the wording is left open.
    EXPECT_NE(dispatch(f, "oauth_login", "{}", ok).find("provider"), std::string::npos);
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace velta::oauth

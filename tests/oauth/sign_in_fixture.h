#pragma once
// The sign-in against real peers: the shared Dovecot and Postfix as the
// provider's mail servers, the fake sign-in provider as its issuer (its
// access tokens are the ones Dovecot's introspection accepts), a browser
// played by an opener that follows the authorization URL to the loopback
// redirect, and time on a manual clock.

#include <condition_variable>
#include <mutex>

#include <boost/asio/use_future.hpp>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "commands/oauth_login.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "mail/smtp/tls_wire.h"
#include "core/random.h"
#include "storage/storage_test_support.h"
#include "support/browser_play.h"
#include "support/fake_sign_in_provider.h"
#include "support/manual_clock.h"
#include "support/postfix_fixture.h"
#include "support/test_ca.h"

namespace velta::oauth::testing {

using namespace std::chrono_literals;

using test::BrowserPlay;

// A Dovecot whose oauth2 passdb reads the user from the introspection's
// "email" member, with a Postfix in front of it; started once per binary.
struct SignInPeers {
    std::unique_ptr<test::DovecotPeer> dovecot;
    std::unique_ptr<test::PostfixPeer> postfix;  // destroyed first
};
inline SignInPeers& sign_in_peers() {
    static SignInPeers peers = [] {
        SignInPeers p;
        p.dovecot = test::DovecotPeer::start({.username_attribute = "email"});
        p.postfix = test::PostfixPeer::start(*p.dovecot);
        return p;
    }();
    return peers;
}

// A future needs a default-constructible value.
inline Task<std::optional<Result<OAuthLoginResult>>> boxed(Task<Result<OAuthLoginResult>> t) {
    co_return co_await std::move(t);
}

struct SignInFixture {
    storage::testing::TempDir dir;
    Runtime rt{3, 2};
    test::ManualClock clock;
    app::AppHandle app{rt, nullptr, clock};
    app::AppState* state = nullptr;
    test::PostfixPeer& postfix = *sign_in_peers().postfix;
    test::DovecotPeer& dovecot = postfix.mailstore();
    test::DovecotUser user = postfix.new_user("oauth");
    test::FakeSignInProvider provider{[this](const std::string& u) { return dovecot.introspection().grant(u); }};
    http::Environment http;
    std::shared_ptr<BrowserPlay> browser;

    explicit SignInFixture(std::shared_ptr<CredentialStore> store = nullptr) {
        set_ui_language(UiLanguage::English);
        clock.set_system_now(SystemTime(std::chrono::seconds(1'800'000'000)));
        http.engine = http::Engine::create(rt.executor());
        http.blocking = rt.blocking_executor();
        http.extra_ca_pem = test::test_certificates().ca_pem;
        browser = std::make_shared<BrowserPlay>(http, rt.executor());

        auto oauth_env = std::make_shared<OAuthEnvironment>();
        oauth_env->http = http;
        oauth_env->providers = build_provider_settings();
        oauth_env->providers.google_client_secret = "test-secret";
        for (auto* c : {&oauth_env->providers.google, &oauth_env->providers.microsoft}) {
            c->authorize_url = provider.authorize_url();
            c->imap = {"localhost", "ssl", dovecot.imaps_port()};
        }
        oauth_env->providers.google.token_url = provider.google_token_url();
        oauth_env->providers.microsoft.token_url = provider.microsoft_token_url();
        // Google's SMTP uses implicit TLS, Microsoft's STARTTLS.
        oauth_env->providers.google.smtp = {test::PostfixPeer::host(), "ssl", postfix.implicit_tls_port()};
        oauth_env->providers.microsoft.smtp = {test::PostfixPeer::host(), "starttls", postfix.submission_port()};

        app::AppStateOptions options;
        options.credentials = std::move(store);
        options.http = http;
        options.oauth = oauth_env;
        options.mail_trust = tls::TrustAnchors::from_pem(dovecot.ca_pem() + postfix.ca_pem()).value();
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        script({});
    }

    // The provider signs `user` in unless told otherwise.
    void script(test::SignInScript s) {
        if (s.email.empty()) s.email = user.name;
        provider.script(std::move(s));
    }
    OAuthProviderConfig& config(const std::string& name) {
        auto* env = const_cast<OAuthEnvironment*>(state->oauth().get());
        return name == "microsoft" ? env->providers.microsoft : env->providers.google;
    }

    commands::OAuthLoginEnv env(Ipv6Binder bind_v6 = {}) {
        commands::OAuthLoginEnv e(commands::mail_env(app, *state));
        e.oauth = state->oauth();
        e.clock = &clock;
        e.random = [](std::span<std::uint8_t> out) { return velta::fill_random(out); };
        e.bind_v6 = std::move(bind_v6);
        e.open_browser = browser->opener();
        e.pending = &state->pending_logins();
        return e;
    }
    std::future<std::optional<Result<OAuthLoginResult>>> start(const commands::OAuthLoginEnv& e, std::string provider) {
        return asio::co_spawn(task_strand(rt.executor()), boxed(commands::run_oauth_login(e, std::move(provider))),
                              asio::use_future);
    }
    Result<OAuthLoginResult> sign_in(std::string provider, Ipv6Binder bind_v6 = {}) {
        const auto e = env(std::move(bind_v6));
        auto f = start(e, std::move(provider));
        EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
        return std::move(*f.get());
    }
    // The port of the n-th authorization URL's redirect address.
    std::uint16_t redirect_port(std::size_t nth = 0) {
        const auto forms = provider.authorizations();
        for (const auto& [k, v] : forms.at(nth))
            if (k == "redirect_uri") return static_cast<std::uint16_t>(std::stoi(v.substr(v.rfind(':') + 1)));
        return 0;
    }
    static bool port_open(std::uint16_t port) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::address_v4::loopback(), port}, ec);
        return !ec;
    }
};

}  // namespace velta::oauth::testing

/*
 * Signs a user in to a mail provider with OAuth in the system browser and proves that the tokens
 * work for mail before handing anything back. run_oauth_login binds a local listener, opens the
 * authorize address, waits for the redirect, exchanges its code for tokens and reads the address
 * from the ID token. It then logs in over IMAP and SMTP, and only when both succeed stores the
 * tokens in env.pending under a new flow id. The result gets that id, the address and the server
 * settings. The steps depend on each other in this order, and the first failure ends the sign-in.
 */
#include "commands/oauth_login.h"

#include <openssl/crypto.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/localized_errors.h"
#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/smtp/client_error.h"
#include "mail/smtp/transport.h"
#include "text/unicode_text.h"
#include "oauth/authorize_url.h"
#include "oauth/id_token.h"
#include "oauth/pkce.h"
#include "platform/browser_open.h"
#include "core/random.h"
#include "storage/db/settings.h"

namespace velta::commands {

namespace {

// The sign-in's secrets, overwritten when the command ends, however it ends.
struct Secrets {
    // The verifier stays here until the code is exchanged; its challenge is what goes into the
    // authorize address, so the destructor leaves the challenge alone.
    oauth::PkcePair pkce;
    std::string state;
    std::string code;
    oauth::TokenReply tokens;
    // Uses OPENSSL_cleanse because a plain overwrite of memory about to be freed may be optimised
    // away. Empty strings and absent tokens are skipped.
    ~Secrets() {
        for (std::string* s : {&pkce.verifier, &state, &code})
            if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
        for (auto* s : {&tokens.access_token, &tokens.refresh_token, &tokens.id_token})
            if (*s && !(*s)->empty()) OPENSSL_cleanse((*s)->data(), (*s)->size());
    }
};

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

AppError unsupported_provider(std::string_view provider) {
    const std::string p(provider);
    switch (ui_language()) {
        case UiLanguage::English: return AppError::message(p + " sign-in not supported");
        case UiLanguage::German: return AppError::message("Anmeldung mit " + p + " nicht unterstützt");
        default: return AppError::message("connexion " + p + " non prise en charge");
    }
}

// Both hosts come from the provider's configuration, and invalid certificates are refused whatever
// the user's other accounts allow.
ServerConfig server_config(const oauth::OAuthProviderConfig& config) {
    ServerConfig s;
    s.imap_host = config.imap.host;
    s.imap_port = config.imap.port;
    s.imap_security = security_from_text(config.imap.security);
    s.smtp_host = config.smtp.host;
    s.smtp_port = config.smtp.port;
    s.smtp_security = security_from_text(config.smtp.security);
    s.allow_invalid_certs = false;
    s.protocol = IncomingProtocol::Imap;
    return s;
}

// The two providers want different fields: Microsoft gets the scope and no client secret, the
// other branch gets the secret and no scope. redirect_uri must be the same text as in the
// authorize address, or the provider refuses the code.
http::Form code_form(const oauth::OAuthEnvironment& env, const oauth::OAuthProviderConfig& config,
                     const Secrets& secrets, const std::string& redirect_uri) {
    http::Form form{{"grant_type", "authorization_code"}, {"client_id", config.client_id}};
    if (config.provider != "microsoft") form.emplace_back("client_secret", env.providers.google_client_secret);
    form.emplace_back("code", secrets.code);
    form.emplace_back("code_verifier", secrets.pkce.verifier);
    form.emplace_back("redirect_uri", redirect_uri);
    if (config.provider == "microsoft") form.emplace_back("scope", config.scope);
    return form;
}

// One named task per branch: this compiler mishandles a conditional of
// coroutine temporaries.
Task<Result<oauth::TokenReply>> exchange_code(const oauth::OAuthEnvironment& env, bool microsoft, http::Form form) {
    if (microsoft) {
        auto requesting = oauth::microsoft_token_request(env, std::move(form));
        co_return co_await std::move(requesting);
    }
    auto requesting = oauth::google_token_request(env, std::move(form));
    co_return co_await std::move(requesting);
}

// The picture learnt at sign-in; a failed write never stops the sign-in.
Task<void> remember_picture(const MailEnv& env, const std::string& email, const std::string& picture) {
    // Without env.startup the picture is not stored, and the sign-in goes on.
    if (!env.startup) co_return;
    std::string key = "avatar_url:" + mail::unicode_lower(trim_unicode_whitespace(email));
    auto writing = on_database(env, [key, picture](storage::Db& db) -> Result<std::uint64_t> {
        return storage::db_set_setting(db, key, picture);
    });
    auto written = co_await std::move(writing);
    (void)written;
}

}  // namespace

// Builds a throwaway account with just what a login needs, since no stored account exists yet. A
// session that opens is proof enough; it is logged out at once.
Task<Result<Unit>> check_imap_login(const MailEnv& env, const oauth::ProviderServer& server, std::string email,
                                    const std::string& access_token) {
    Account account;
    account.email = std::move(email);
    account.imap_host = server.host;
    account.imap_port = server.port;
    account.imap_security = security_from_text(server.security);
    account.allow_invalid_certs = false;
    account.auth_method = AuthMethod::Oauth;
    const LoginSecret secret = LoginSecret::access_token(access_token);
    auto connecting = imap::imap_connect(env.tls, account, secret);
    auto session = co_await std::move(connecting);
    if (!session) co_return std::move(session).error();
    auto leaving = imap::imap_logout(**session);
    co_await std::move(leaving);
    co_return Unit{};
}

// Connects and signs in without sending a message. No account id is passed to the transport,
// because the sign-in has none yet.
Task<Result<Unit>> check_smtp_login(const MailEnv& env, const oauth::ProviderServer& server, std::string email,
                                    const std::string& access_token) {
    auto transport = mail::smtp_transport(server.host, server.port, security_from_text(server.security), email,
                                          LoginSecret::access_token(access_token), false, env.smtp);
    if (!transport) co_return std::move(transport).error();
    auto testing = transport->test_connection();
    auto usable = co_await std::move(testing);
    // Shut down before the outcome is looked at, so the success path and both failure paths close
    // the connection.
    transport->shutdown();
    // Two failures are told apart: an error carries its own reason, while a plain false has none
    // and gets the general text below.
    if (!usable) co_return mail::as_smtp_error(std::move(usable).error());
    if (!*usable)
        co_return AppError::smtp(std::string(localized("échec du test de connexion SMTP", "SMTP connection test failed",
                                                       "SMTP-Verbindungstest fehlgeschlagen")));
    co_return Unit{};
}

Task<Result<OAuthLoginResult>> run_oauth_login(const OAuthLoginEnv& env, std::string provider) {
    if (!env.oauth) co_return AppError::message("OAuth non configuré");
    // Looked up first, so an unknown provider is refused before a port is bound or a browser
    // opened. The pointer leads into env.oauth, which must stay alive for the whole sign-in.
    const oauth::OAuthProviderConfig* config = oauth::provider_config(env.oauth->providers, provider);
    if (!config) co_return unsupported_provider(provider);

    Secrets secrets;
    auto pkce = oauth::generate_pkce(env.random);
    if (!pkce) co_return std::move(pkce).error();
    secrets.pkce = std::move(pkce).value();
    auto state = oauth::generate_state(env.random);
    if (!state) co_return std::move(state).error();
    secrets.state = std::move(state).value();

    auto ex = co_await asio::this_coro::executor;
    auto bound = oauth::bind_loopback(ex, config->redirect_host, env.bind_v6);
    if (!bound) co_return std::move(bound).error();
    oauth::LoopbackListeners listeners = std::move(bound).value();
    const std::string redirect_uri = "http://" + config->redirect_host + ":" + std::to_string(listeners.port);

    auto url = oauth::build_authorize_url(*config, redirect_uri, secrets.pkce.challenge, secrets.state);
    if (!url) co_return std::move(url).error();
    // The bound counts from the hand-over to the browser.
    const SteadyTime deadline = env.clock->steady_now() + env.browser_limit;
    auto opening = env.open_browser(std::move(url).value());
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::move(opened).error();

    // The listeners move into the wait and are not used again here. The deadline bounds the whole
    // wait, and read_limit is passed beside it as a separate limit.
    auto waiting = oauth::wait_for_redirect(std::move(listeners), secrets.state, *env.clock, deadline, env.read_limit);
    auto redirect = co_await std::move(waiting);
    if (!redirect) co_return std::move(redirect).error();
    // The state sent in the authorize address is given again here, to tie the redirect to this
    // sign-in.
    auto code = oauth::code_from_redirect(provider, *redirect, secrets.state);
    // Wiped after the code has been taken out but before its error is checked, so a refused
    // redirect is wiped as well.
    for (auto& [name, value] : *redirect)
        if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    if (!code) co_return std::move(code).error();
    secrets.code = std::move(code).value();

    http::Form form = code_form(*env.oauth, *config, secrets, redirect_uri);
    auto requesting = exchange_code(*env.oauth, provider == "microsoft", std::move(form));
    auto reply = co_await std::move(requesting);
    if (!reply) co_return std::move(reply).error();
    secrets.tokens = std::move(reply).value();
    const oauth::TokenReply& tokens = secrets.tokens;
    // Both tokens are required: the access token for the two mail checks below, the refresh token
    // because access tokens are short-lived and the account must go on working afterwards.
    if (!tokens.access_token)
        co_return text_error("aucun access token reçu", "no access token received", "Kein Access-Token erhalten");
    if (!tokens.refresh_token)
        co_return text_error("aucun refresh token reçu (réessayez en accordant l'accès hors-ligne)",
                             "no refresh token received (try again and grant offline access)",
                             "Kein Refresh-Token erhalten (versuchen Sie es erneut und gewähren Sie Offline-Zugriff)");

    // The address comes from the ID token, not from the user, so it is the one the tokens belong
    // to. Without an address there is no login name for the checks, and the sign-in ends.
    auto address = token_email_required(oauth::id_token_address(provider, tokens.id_token));
    if (!address) co_return std::move(address).error();
    const std::string email = std::move(address).value();

    // A missing ID token or picture is no error. The write comes before the mail checks, so the
    // picture stays stored even when one of them fails.
    if (tokens.id_token) {
        if (auto picture = oauth::id_token_picture(*tokens.id_token)) {
            auto remembering = remember_picture(env.mail, email, *picture);
            co_await std::move(remembering);
        }
    }

    OAuthLoginResult result;
    result.email = email;
    result.provider = provider;
    result.server = server_config(*config);

    // SMTP is tried only after IMAP has succeeded, so the user sees the first failure alone.
    // Nothing has been put in env.pending yet, and a failed check leaves no entry there.
    auto imap_check = check_imap_login(env.mail, config->imap, email, *tokens.access_token);
    auto imap_ok = co_await std::move(imap_check);
    if (!imap_ok) co_return std::move(imap_ok).error();
    auto smtp_check = check_smtp_login(env.mail, config->smtp, email, *tokens.access_token);
    auto smtp_ok = co_await std::move(smtp_check);
    if (!smtp_ok) co_return std::move(smtp_ok).error();

    auto flow_id = new_uuid_v4(env.random);
    if (!flow_id) co_return std::move(flow_id).error();
    result.flow_id = std::move(flow_id).value();
    oauth::PendingOAuthLogin login;
    login.tokens.provider = provider;
    login.tokens.refresh_token = *tokens.refresh_token;
    login.tokens.access_token = *tokens.access_token;
    // expires_in is a lifetime, so it is combined with the clock's present time to give a moment
    // that can be compared later.
    login.tokens.expires_at = oauth::token_expiry(env.clock->unix_seconds(), tokens.expires_in);
    login.email = email;
    // The flow id in the result is the key to this entry; the tokens themselves are not copied
    // into the result.
    env.pending->insert(result.flow_id, std::move(login));
    co_return result;
}

BrowserOpener system_browser(BlockingExecutor blocking) {
    // The coroutine reads blocking through the lambda object, so the opener must live until its
    // task ends; here env.open_browser holds it for the whole sign-in.
    return [blocking](std::string url) -> Task<Result<>> {
        // Opening a browser can block, so it runs on the blocking executor. The lambda is mutable
        // because it owns the address and wipes it after use: the address contains the state.
        auto job = [url = std::move(url)]() mutable {
            auto r = platform::open_in_browser(url);
            OPENSSL_cleanse(url.data(), url.size());
            return r;
        };
        auto opening = run_blocking(blocking, std::move(job));
        co_return co_await std::move(opening);
    };
}

// Fills the environment from the running application and leaves the sign-in itself to
// run_oauth_login, which takes its clock, random source and browser from outside. A missing state
// or provider argument ends the command before that.
Task<void> oauth_login(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto provider = read_arg_or_answer<std::string>(call, "provider");
    if (!provider) co_return;
    // Lives in this coroutine's frame until the awaited sign-in ends, which matters because
    // run_oauth_login keeps only a reference to it.
    OAuthLoginEnv env(mail_env(app, *state));
    env.oauth = state->oauth();
    env.clock = &app.clock();
    env.random = [](std::span<std::uint8_t> out) { return fill_random(out); };
    env.open_browser = system_browser(app.blocking());
    env.pending = &state->pending_logins();
    auto signing_in = run_oauth_login(env, std::move(*provider));
    auto result = co_await std::move(signing_in);
    // Success and failure both go through this one answer.
    answer(call.resolver, result);
}

}  // namespace velta::commands

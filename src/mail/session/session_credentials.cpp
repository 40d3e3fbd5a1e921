#include "mail/session/session_credentials.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "mail/engine/engine_handle.h"
#include "mail/engine/engine_state.h"
#include "oauth/token_store.h"
#include "storage/blocking_job.h"
#include "accounts/account_passwords.h"
#include "accounts/account_saves.h"
#include "storage/db/accounts.h"

namespace velta::mail {

namespace {

AppError unknown_provider(std::string_view name) {
    return AppError::message(fmt::format(
        "{}{}", localized("fournisseur OAuth inconnu : ", "unknown OAuth provider: ", "unbekannter OAuth-Anbieter: "),
        name));
}

// The tokens were issued by another provider than the account names: the
// refresh token goes nowhere and the account signs in again.
AppError foreign_tokens() {
    return AppError::session(
        std::string(localized("les jetons OAuth ne viennent pas du fournisseur du compte : reconnectez-vous",
                              "the OAuth tokens were not issued by the account's provider: please sign in again",
                              "Die OAuth-Token stammen nicht vom Anbieter des Kontos: Bitte melden Sie sich erneut "
                              "an")),
        SessionReason::AuthorizationExpired);
}

AppError no_access_token() {
    return AppError::message(std::string(localized("rafraîchissement: aucun access token", "refresh: no access token",
                                                   "Aktualisierung: kein Zugriffstoken")));
}

Task<Result<OAuthTokens>> load_tokens(const SessionEnvironment& env, const std::string& id) {
    auto store = env.store;
    auto job = [store, id]() { return oauth::load_oauth_tokens(*store, id); };
    auto task = storage::run_blocking_job(env.blocking, std::move(job));
    co_return co_await std::move(task);
}

bool fresh(const OAuthTokens& t, std::int64_t now) { return now + kTokenReuseMargin < t.expires_at; }

Task<Result<LoginSecret>> refresh(const SessionEnvironment& env, const Account& account, OAuthTokens tokens) {
    const oauth::OAuthEnvironment& o = *env.oauth;
    http::Form form;
    Result<oauth::TokenReply> reply = AppError::message("");
    if (tokens.provider == "microsoft") {
        form = {{"grant_type", "refresh_token"},
                {"client_id", o.providers.microsoft.client_id},
                {"refresh_token", tokens.refresh_token},
                {"scope", o.providers.microsoft.scope}};
        auto sent = oauth::microsoft_token_request(o, std::move(form));
        reply = co_await std::move(sent);
    } else {
        form = {{"grant_type", "refresh_token"},
                {"client_id", o.providers.google.client_id},
                {"client_secret", o.providers.google_client_secret},
                {"refresh_token", tokens.refresh_token}};
        auto sent = oauth::google_token_request(o, std::move(form));
        reply = co_await std::move(sent);
    }
    if (!reply.ok()) co_return std::move(reply).error();
    if (!reply->access_token) co_return no_access_token();

    tokens.access_token = *reply->access_token;
    tokens.expires_at = oauth::token_expiry(env.clock->unix_seconds(), reply->expires_in);
    if (reply->refresh_token && !reply->refresh_token->empty()) tokens.refresh_token = *reply->refresh_token;

    auto store = env.store;
    std::string id = account.id;
    std::shared_ptr<storage::Db> db;
    if (env.database) {
        auto waited = co_await env.database->wait_for_database_async();
        if (!waited.ok()) co_return std::move(waited).error();
        db = std::move(waited).value();
    }
    // Written back only while the account has its row: a deletion during
    // the round trip would otherwise leave its tokens for ever.
    auto job = [store, db, id, tokens]() { return accounts::store_refreshed_tokens(db.get(), *store, id, tokens); };
    auto write = storage::run_blocking_job(env.blocking, std::move(job));
    auto written = co_await std::move(write);
    if (!written.ok()) co_return std::move(written).error();
    co_return LoginSecret::access_token(std::move(tokens.access_token));
}

}  // namespace

Task<Result<LoginSecret>> session_credentials(SessionEnvironment env, Account account) {
    if (!env.store) co_return no_credential_store();
    if (account.auth_method == AuthMethod::Password) {
        // Only the row names the entry its password is in.
        if (!env.database) co_return password_missing(account.id);
        auto waited = co_await env.database->wait_for_database_async();
        if (!waited.ok()) co_return std::move(waited).error();
        std::shared_ptr<storage::Db> db = std::move(waited).value();
        auto store = env.store;
        // The copy this session connects with: its servers decide which password it may send.
        auto job = [store, db, account]() { return accounts::read_account_password(*db, *store, account); };
        auto read = storage::run_blocking_job(env.blocking, std::move(job));
        auto password = co_await std::move(read);
        if (!password.ok()) co_return std::move(password).error();
        co_return LoginSecret::password(std::move(password).value());
    }

    auto first = load_tokens(env, account.id);
    auto tokens = co_await std::move(first);
    if (!tokens.ok()) co_return std::move(tokens).error();
    // Issued by another provider than the row's (a bundle's tokens written
    // before a stop cut its rows' transaction short): not for these servers.
    if (account.provider && *account.provider != tokens->provider) co_return foreign_tokens();
    if (fresh(*tokens, env.clock->unix_seconds())) co_return LoginSecret::access_token(std::move(tokens->access_token));

    // Due: one refresh per account at a time. Whoever waited reads the entry
    // again and takes the token the previous holder has just stored.
    auto lock = env.locks ? env.locks->for_account(account.id) : std::make_shared<AsyncMutex>();
    auto locking = lock->lock();
    AsyncMutex::Guard guard = co_await std::move(locking);
    auto again = load_tokens(env, account.id);
    tokens = co_await std::move(again);
    if (!tokens.ok()) co_return std::move(tokens).error();
    if (fresh(*tokens, env.clock->unix_seconds())) co_return LoginSecret::access_token(std::move(tokens->access_token));

    // The issuer of the tokens decides where the refresh token goes.
    if (tokens->provider != "google" && tokens->provider != "microsoft") co_return unknown_provider(tokens->provider);
    if (account.provider && *account.provider != tokens->provider) co_return foreign_tokens();
    auto renewed = refresh(env, account, std::move(tokens).value());
    co_return co_await std::move(renewed);
}

Task<Result<LoginSecret>> session_credentials(const EngineHandle& app, Account account) {
    EngineState* state = app.engine_state();
    if (!state) co_return AppError::message("état de l'application absent");
    SessionEnvironment env{state->credentials(), app.blocking(), &app.clock(), state->oauth(),
                           &state->refresh_locks(), state->database_gate()};
    auto task = session_credentials(std::move(env), std::move(account));
    co_return co_await std::move(task);
}

}  // namespace velta::mail

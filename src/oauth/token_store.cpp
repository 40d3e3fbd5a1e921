/*
 * Loads an account's OAuth tokens from the credential store and converts them to and from JSON
 * text. Loading derives the entry from the account id, fetches the secret, parses it and wipes the
 * text. A bad id and an absent entry end in the same session error, while a store failure is
 * passed on as it is.
 */
#include "oauth/token_store.h"

#include <fmt/format.h>

#include "accounts/account_entries.h"
#include "core/ui_language.h"
#include "core/wipe_secret.h"
#include "json/convert.h"

namespace velta::oauth {

namespace {

AppError tokens_missing(std::string_view account_id) {
    return AppError::session(fmt::format("{}{}",
                                         localized("jetons OAuth absents pour ", "OAuth tokens missing for ",
                                                   "OAuth-Token fehlen für "),
                                         account_id),
                             SessionReason::TokensMissing);
}

}  // namespace

std::string serialize_oauth_tokens(const OAuthTokens& tokens) { return json::to_text(tokens); }

Result<OAuthTokens> deserialize_oauth_tokens(std::string_view text) { return json::from_text<OAuthTokens>(text); }

Result<OAuthTokens> load_oauth_tokens(CredentialStore& store, std::string_view account_id) {
    // An id that is not an account's names no entry: it has no tokens.
    auto entries = accounts::account_entries(account_id);
    if (!entries.ok()) return tokens_missing(account_id);
    // A failed read returns from here; an empty secret after a good read means there is no entry.
    VELTA_ASSIGN_OR_RETURN(auto secret, store.get(kCredentialService, entries->tokens()));
    if (!secret) return tokens_missing(account_id);
    auto tokens = deserialize_oauth_tokens(*secret);
    // Comes after the parse, which reads this text, and before the result is checked, so the
    // secret is wiped on failure too.
    wipe_secret(*secret);
    if (!tokens.ok())
        return AppError::message(fmt::format(
            "{}{}", localized("jetons illisibles: ", "unreadable tokens: ", "unlesbare Token: "), tokens.error().inner()));
    return std::move(tokens).value();
}

}  // namespace velta::oauth

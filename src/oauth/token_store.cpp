#include "oauth/token_store.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/ui_language.h"
#include "json/convert.h"

namespace velta::oauth {

namespace {

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

std::string oauth_entry_user(std::string_view account_id) { return fmt::format("oauth:{}", account_id); }

std::string serialize_oauth_tokens(const OAuthTokens& tokens) { return json::to_text(tokens); }

Result<OAuthTokens> deserialize_oauth_tokens(std::string_view text) { return json::from_text<OAuthTokens>(text); }

Result<OAuthTokens> load_oauth_tokens(CredentialStore& store, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto secret, store.get(kCredentialService, oauth_entry_user(account_id)));
    if (!secret)
        return AppError::session(fmt::format("{}{}",
                                             localized("jetons OAuth absents pour ", "OAuth tokens missing for ",
                                                       "OAuth-Token fehlen für "),
                                             account_id),
                                 SessionReason::TokensMissing);
    auto tokens = deserialize_oauth_tokens(*secret);
    wipe(*secret);
    if (!tokens.ok())
        return AppError::message(fmt::format(
            "{}{}", localized("jetons illisibles: ", "unreadable tokens: ", "unlesbare Token: "), tokens.error().inner()));
    return std::move(tokens).value();
}

Result<> store_oauth_tokens(CredentialStore& store, std::string_view account_id, const OAuthTokens& tokens) {
    std::string text = serialize_oauth_tokens(tokens);
    // Waits for a save or a bundle apply that holds the entry: written in
    // between, the tokens would be undone by it.
    auto stored = write_secret(store, oauth_entry_user(account_id), text);
    wipe(text);
    return stored;
}

Result<> store_refreshed_oauth_tokens(CredentialStore& store, std::string_view account_id, const OAuthTokens& tokens,
                                      const std::function<Result<bool>()>& account_saved) {
    const std::string user = oauth_entry_user(account_id);
    // A deletion removes the row before the entries, and removes them under
    // this hold: a refresh that finds the row writes before that removal, one
    // that comes after it finds no row.
    auto held = store.entry_locks().hold(user);
    if (account_saved) {
        VELTA_ASSIGN_OR_RETURN(bool saved, account_saved());
        if (!saved)
            return AppError::not_found(fmt::format(
                "{}{}", localized("compte supprimé pendant le rafraîchissement : ", "account deleted during the refresh: ",
                                  "Konto während der Aktualisierung gelöscht: "),
                account_id));
    }
    std::string text = serialize_oauth_tokens(tokens);
    auto stored = store.set(kCredentialService, user, text);
    wipe(text);
    return stored;
}

}  // namespace velta::oauth

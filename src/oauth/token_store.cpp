#include "oauth/token_store.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "accounts/account_entries.h"
#include "core/ui_language.h"
#include "json/convert.h"

namespace velta::oauth {

namespace {

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

std::string serialize_oauth_tokens(const OAuthTokens& tokens) { return json::to_text(tokens); }

Result<OAuthTokens> deserialize_oauth_tokens(std::string_view text) { return json::from_text<OAuthTokens>(text); }

Result<OAuthTokens> load_oauth_tokens(CredentialStore& store, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto secret, store.get(kCredentialService, accounts::tokens_entry(account_id)));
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

}  // namespace velta::oauth

#pragma once
// An OAuth account's tokens in the credential store: the OAuthTokens JSON
// in the account's tokens entry (accounts/account_entries.h), written only
// by the account's owner (accounts/account_saves.h). Blocking calls (D-Bus
// round trips that may wait on an unlock prompt): run them on the blocking
// pool.

#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/account.h"

namespace velta::oauth {

// The stored record as it is, expired or not. A missing entry is the
// session kind, class 2; an unreadable one a message with the reader's text.
Result<OAuthTokens> load_oauth_tokens(CredentialStore& store, std::string_view account_id);

// The record's compact JSON text, keys in the order provider, refreshToken,
// accessToken, expiresAt.
std::string serialize_oauth_tokens(const OAuthTokens& tokens);
Result<OAuthTokens> deserialize_oauth_tokens(std::string_view text);

}  // namespace velta::oauth

#pragma once
// An OAuth account's tokens in the credential store: the OAuthTokens JSON
// under "oauth:" + the account id. Blocking calls (D-Bus round trips that
// may wait on an unlock prompt): run them on the blocking pool.

#include <functional>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/account.h"

namespace velta::oauth {

std::string oauth_entry_user(std::string_view account_id);

// The stored record as it is, expired or not. A missing entry is the
// session kind, class 2; an unreadable one a message with the reader's text.
Result<OAuthTokens> load_oauth_tokens(CredentialStore& store, std::string_view account_id);
// Replaces the whole entry.
Result<> store_oauth_tokens(CredentialStore& store, std::string_view account_id, const OAuthTokens& tokens);
// A refresh's write, made only when `account_saved` (asked while the
// entry is held) says the account's row is still there; none: always. A
// deleted account gets the not-found kind and no entry.
Result<> store_refreshed_oauth_tokens(CredentialStore& store, std::string_view account_id, const OAuthTokens& tokens,
                                      const std::function<Result<bool>()>& account_saved);

// The record's compact JSON text, keys in the order provider, refreshToken,
// accessToken, expiresAt.
std::string serialize_oauth_tokens(const OAuthTokens& tokens);
Result<OAuthTokens> deserialize_oauth_tokens(std::string_view text);

}  // namespace velta::oauth

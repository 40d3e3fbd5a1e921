#pragma once
// An account saved on this device, and the tokens its sign-ins and
// refreshes write. Each writer holds every entry of the account from before
// it reads the row to its last keyring write, and leaves the row and its
// secrets so that a stop at any step signs in to the row's servers with the
// secret given for them, or asks for one: the new secret goes to an entry
// the row does not name, the row names it in its own transaction, and the
// entries it no longer names go last (noted, so the next start removes
// those a stop left).
//
// Blocking (keyring and store): run on the blocking pool.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::accounts {

// Settings written with the row: certificate pin key → fingerprint.
using PinSettings = std::vector<std::pair<std::string, std::string>>;

// A password account, new or changed: the password in the slot the row does
// not name, then the row (naming it, with `pins`; a changed server or a new
// account drops the account's other pins), then the entries it no longer
// names (the password saved before, tokens of an earlier sign-in method).
Result<> save_password_account(storage::Db& db, CredentialStore& store, const Account& account,
                               std::string_view password, const PinSettings& pins = {});
// An OAuth account: its tokens, then the row, then both password entries.
Result<> save_oauth_account(storage::Db& db, CredentialStore& store, const Account& account,
                            const OAuthTokens& tokens);
// A new sign-in's tokens for a saved account; none when its row is gone.
Result<> store_signed_in_tokens(storage::Db& db, CredentialStore& store, std::string_view account_id,
                                const OAuthTokens& tokens);
// A refresh's tokens, written only while the account has its row (none
// given: no store to ask, always): a deletion during the refresh's round
// trip leaves no tokens behind.
Result<> store_refreshed_tokens(storage::Db* db, CredentialStore& store, std::string_view account_id,
                                const OAuthTokens& tokens);

}  // namespace velta::accounts

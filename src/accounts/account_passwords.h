#pragma once
// Reading an account's password: the entry its row names, and only for the
// servers the row has. Every reader that connects (the sessions, the device
// bundle) gives its own copy of the account.

#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::accounts {

// The password for a reader that connects with `reader`, its copy of the
// account: none when the row is gone ("password missing"), no longer a
// password account, or has other servers than the copy (a copy taken
// before a change that moved the account: the row's password, if any, was
// given for the new servers).
Result<std::string> read_account_password(storage::Db& db, CredentialStore& store, const Account& reader);
// The password the saved row names, for a reader without a copy of its own
// (a CardDAV source tied to the account): none when the row is gone or no
// longer a password account ("password missing").
Result<std::string> read_saved_account_password(storage::Db& db, CredentialStore& store, std::string_view account_id);

}  // namespace velta::accounts

#pragma once
// An account's deletion, the command's and a sync run's: its rows first (the
// id noted before), then, once its watcher is stopped, its entries. A save
// here that gave the account a row again in between keeps its secrets.
//
// Blocking (keyring and store): run on the blocking pool.

#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"
#include "storage/db.h"

namespace velta::accounts {

// Every row keyed by the id, in one transaction.
Result<> delete_account_rows(storage::Db& db, std::string_view account_id);
// Every entry of an account without a row; false (nothing removed) when it
// has a row again, or when the id is not an account's. The first failed removal is answered, and the note stays
// for the next start.
Result<bool> remove_deleted_account_secrets(storage::Db& db, CredentialStore& store, std::string_view account_id);

}  // namespace velta::accounts

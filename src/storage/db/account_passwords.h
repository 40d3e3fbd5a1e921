#pragma once
// Account passwords through the entry their row names (see
// account_password_user), and the entries a save cut short leaves behind.

#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::storage {

// The password in the entry the account's row names; an account without a
// row reads the entry of slot 0.
Result<std::string> db_read_account_password(Db& db, CredentialStore& store, std::string_view account_id);
// The same for a reader that connects with `reader`, its copy of the
// account: the password only when the row still has the servers (and the
// password sign-in) of that copy. A copy taken before a save that moved the
// account gets none, as the row's password was saved for the new servers.
Result<std::string> db_read_account_password(Db& db, CredentialStore& store, const Account& reader);
// The entry a new password of the account goes to: the one its row does not
// name, or slot 0 for an account without a row.
Result<int> db_next_password_slot(Db& db, std::string_view account_id);

}  // namespace velta::storage

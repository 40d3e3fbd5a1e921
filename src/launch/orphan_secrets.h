#pragma once
// The account secrets a start finds without the row that names them: the
// entries of an account this store noted that has no row (a new account's
// save cut short after its password, a deletion cut short after its row),
// the password entry its row does not name, and the entries of the sign-in
// it no longer uses (the password of an OAuth account, the tokens of a
// password one). The program's own keys, the CardDAV sources' entries and an
// unnoted id without a row (another profile's, on the one keyring) are left
// alone.

#include <cstddef>

#include "core/credential_store.h"
#include "core/result.h"
#include "storage/db.h"

namespace velta::app {

// Removes them; answers how many went. Every account's entries are held
// while its row is read, so a save that holds its entry until its row is
// written is never taken for one cut short.
Result<std::size_t> drop_secrets_without_rows(storage::Db& db, CredentialStore& store);

}  // namespace velta::app

#pragma once
// The start's sweep: for every account this store noted (see
// account_notes.h), the entries its row does not name, or all of them
// when it has no row, go; then its note. The entries of ids never noted
// here (another profile's, on the one keyring), the program's own keys and
// the CardDAV sources' entries are never looked at.

#include <cstddef>

#include "core/credential_store.h"
#include "core/result.h"
#include "storage/db.h"

namespace velta::accounts {

// How many entries went. Each account's entries are held while its row is
// read, so a writer that holds them until its row is written is never
// taken for one cut short.
Result<std::size_t> sweep_account_secrets(storage::Db& db, CredentialStore& store);

}  // namespace velta::accounts

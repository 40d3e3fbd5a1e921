#pragma once
// The accounts whose keyring entries this store may leave without a row
// that names them: an id is noted before the first keyring write or row
// change that could leave one (a save, a bundle's or a sync's change, a
// deletion) and forgotten once that is done. The start's sweep removes the
// unnamed entries of the noted ids only: the keyring is every profile's,
// and two profiles may hold the same id (a device link keeps ids), so an
// entry this store never noted may be another profile's.
//
// Stored in the setting "secrets_avant_compte", one id a line.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/db.h"

namespace velta::accounts {

Result<> note_account_secrets(storage::Db& db, std::string_view account_id);
Result<> forget_account_secrets_note(storage::Db& db, std::string_view account_id);
Result<std::vector<std::string>> noted_account_secrets(storage::Db& db);
Result<bool> account_secrets_noted(storage::Db& db, std::string_view account_id);

}  // namespace velta::accounts

#pragma once
// The accounts whose secrets a save writes before their first row: noted in
// this store before the keyring entry, forgotten once the row is written. A
// save stopped between the two leaves the note, and the start removes the
// entries of a noted id that has no row. The keyring's entries are shared
// by every profile of the program, so an entry no row of this store names
// may be another profile's: only a noted one is this store's to remove.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/db.h"

namespace velta::storage {

Result<> db_note_account_secrets(Db& db, std::string_view account_id);
Result<> db_forget_account_secrets_note(Db& db, std::string_view account_id);
Result<std::vector<std::string>> db_noted_account_secrets(Db& db);

}  // namespace velta::storage

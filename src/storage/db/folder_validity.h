#pragma once
// Each server folder's UIDVALIDITY as last seen. When the server announces
// another value the folder was recreated and its UIDs name other messages:
// everything cached under the old UIDs goes before new rows are stored.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace velta::storage {

// Creates the table (safe to run again). Rows carry the account id, so
// they go with the account.
Result<> db_migrate_folder_validity(Connection& c);

Result<std::optional<std::uint64_t>> db_get_folder_uidvalidity(Db& db, std::string_view account_id,
                                                               std::string_view folder);

// Records `uidvalidity` for the folder. When another value was recorded,
// first deletes the folder's cached rows with their bodies, extras, labels,
// search entries and local copies, all in one transaction; true then. A
// folder seen for the first time keeps what is cached.
Result<bool> db_check_folder_uidvalidity(Db& db, std::string_view account_id, std::string_view folder,
                                         std::uint64_t uidvalidity);

}  // namespace velta::storage

#pragma once
// How each server folder's pages were last chosen: by date (the server
// sorts) or by message numbers (the highest UIDs first). The cached page
// shown before the server's answer is chosen the same way, so the rows do
// not move when the answer lands.

#include <string_view>

#include "core/result.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace velta::storage {

// Creates the table (safe to run again). Rows carry the account id, so
// they go with the account.
Result<> db_migrate_folder_paging(Connection& c);

// False for a folder never paged by date.
Result<bool> db_folder_paged_by_date(Db& db, std::string_view account_id, std::string_view folder);
Result<> db_set_folder_paged_by_date(Db& db, std::string_view account_id, std::string_view folder, bool by_date);

}  // namespace velta::storage

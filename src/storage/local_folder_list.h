#pragma once
// The folder list of a POP3 account, which has no server folders: the
// local inbox always, and the local copies of sent mail once there are any.

#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/folder.h"
#include "storage/db.h"

namespace velta::storage {

// Counts from the cache: automatic mail counts in the total, never as unread.
Result<std::vector<Folder>> cached_folder_counts(Db& db, std::string_view account_id);

}  // namespace velta::storage

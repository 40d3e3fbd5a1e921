#pragma once
// What the settings sync already knows, read from its stored state.

#include <string_view>

#include "core/result.h"
#include "storage/db.h"

namespace velta::sync {

// Whether the stored sync state lists the item `collection` + "/" + `id`.
// An empty, missing or unreadable state lists nothing; a database error is
// returned.
Result<bool> sync_state_contains(storage::Db& db, std::string_view collection, std::string_view id);

}  // namespace velta::sync

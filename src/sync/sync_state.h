#pragma once
// The device's sync state, kept as compact JSON in the setting sync_state.
// Absent, empty or unreadable text is a fresh state: the next run starts
// again from the beginning, which is always safe.

#include <string_view>

#include "core/result.h"
#include "records/sync.h"
#include "storage/db.h"

namespace velta::sync {

inline constexpr std::string_view kSyncStateSetting = "sync_state";

// A database error is passed on; anything unreadable is a fresh State.
Result<State> sync_state_load(storage::Db& db);
Result<> sync_state_save(storage::Db& db, const State& state);

// The item key: collection, "/", local id.
std::string sync_item_key(std::string_view collection, std::string_view id);

// Whether the state lists the item; a state that cannot be read lists nothing.
Result<bool> sync_state_contains(storage::Db& db, std::string_view collection, std::string_view id);

}  // namespace velta::sync

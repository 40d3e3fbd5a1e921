#pragma once
// Applying one item pulled from the sync service to the local database.
// The service can withhold, replay or delete items but cannot read or forge
// them: an item is applied only when it opens under our keys, names the
// element its id stands for, and is newer than what this device knows.

#include <atomic>

#include "core/result.h"
#include "records/sync.h"
#include "storage/db.h"
#include "sync/run/sync_keys.h"

namespace velta::sync {

// `retrain` is the category model's retrain flag, raised when a decision
// changes. State and report are updated in place.
Result<> sync_apply_remote_item(storage::Db& db, const SyncKeys& keys, State& state, const SyncItemOut& item,
                                SyncReport& report, std::atomic<bool>& retrain);

}  // namespace velta::sync

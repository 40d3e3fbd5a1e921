#pragma once
// An automatic verification waiting for its mail, and the store that keeps
// every such request across restarts: the setting "autoverify_pending", one
// JSON object from address to request. No copy lives in memory: each change
// loads the setting, changes it and writes it back under one process-wide
// lock, so two changes never lose each other's work.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/directory.h"
#include "storage/db.h"
#include "veltatransfer/autoverify/autoverify_registry.h"

namespace velta::autoverify {

inline constexpr std::string_view kPendingSetting = "autoverify_pending";

using Pending = ::velta::Pending;
using PendingStore = ::velta::PendingSet;

// An unreadable or absent store is an empty one.
PendingStore load_pending_autoverify(storage::Db& db);

// The load-change-save steps, each under the store's lock. A failed save
// is logged, never reported: the running task goes on.
void put_pending_autoverify(storage::Db& db, const Pending& request);
void remove_pending_autoverify(storage::Db& db, std::string_view email);
// Replaces the tried codes of a stored request; no request, no change.
void save_autoverify_tried(storage::Db& db, std::string_view email, const std::vector<std::string>& tried);
// The same from a task's set, whose lock is held across the save (the set's
// lock first, then the store's), so an older task never writes back a shorter list.
void save_autoverify_tried(storage::Db& db, std::string_view email, const TriedCodes& tried);
// Drops the requests `max_age` seconds old or older at `now` and answers the rest.
std::vector<Pending> take_resumable_autoverify(storage::Db& db, std::int64_t now, std::int64_t max_age);

}  // namespace velta::autoverify

#pragma once
// One settings-sync run: push what changed here (sealed) and what was
// deleted, then pull and apply what changed elsewhere. Runs never overlap:
// the background task and sync_now share one process-wide lock.

#include <variant>

#include "core/async.h"
#include "core/async_mutex.h"
#include "core/result.h"
#include "records/sync.h"

namespace velta::app {
class AppHandle;
}

namespace velta::sync {

// Nothing was done: sync is off (task runs only), not signed in, or the
// account key is not on this device.
struct SyncSkipped {};

using SyncOutcome = std::variant<SyncSkipped, SyncReport>;

AsyncMutex& sync_lock();

// `force` (sync_now) ignores the sync_enabled setting.
Task<Result<SyncOutcome>> sync_run(app::AppHandle& app, bool force);

}  // namespace velta::sync

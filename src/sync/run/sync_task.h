#pragma once
// The background sync: a first run 5 s after start-up, then one 3 s after a
// wake-up of the sync signal, or after 120 s without one. A wake-up given
// during a run is kept, so the next wait ends at once. Never ends.

#include <chrono>
#include <functional>

#include "core/async.h"
#include "core/clock.h"
#include "core/permit_signal.h"

namespace velta::app {
class AppHandle;
}

namespace velta::sync {

inline constexpr std::chrono::seconds kSyncFirstRunDelay{5};
inline constexpr std::chrono::seconds kSyncAfterNotice{3};
inline constexpr std::chrono::seconds kSyncIdlePeriod{120};

// The timing alone: `run_once` is one run, its failures already logged.
Task<void> sync_task_loop(Clock& clock, PermitSignal signal, std::function<Task<void>()> run_once);

// Background runs of sync_run, a failed one logged as "synchronisation : {}".
Task<void> sync_task(app::AppHandle& app);

// Spawns the task on the application's runtime.
void start_sync_task(app::AppHandle& app);

}  // namespace velta::sync

#pragma once
// The one live watch of the process (the folder the user has open, kept in
// IDLE by a task of its own) as its starts and stops see it. Starts and stops
// queue behind the slot's lock; after a watch has ended by itself its handle
// stays in the slot until the next start or stop takes it out.

#include <optional>

#include "core/async.h"
#include "core/async_mutex.h"
#include "core/task_handle.h"

namespace velta::mail {

struct LiveWatchSlot {
    AsyncMutex lock;
    std::optional<TaskHandle> running;  // under `lock`
};

// With the slot locked: takes the running watch out, cancels it and returns
// once its task has ended (a task that failed counts as ended).
Task<void> stop_live_watch(std::optional<TaskHandle>& running);

// The body of `live_watch_stop`: lock, stop the running watch, release.
// Nothing to do when no watch runs.
Task<void> live_watch_stop(LiveWatchSlot& slot);

}  // namespace velta::mail

/*
 * Drives the background sync: a timing loop that knows nothing of syncing, and a wrapper that
 * turns one sync_run into a callback that does not fail. Control goes from start_sync_task to
 * sync_task and then into the loop, which waits on the process-wide wake-up signal between runs.
 */
#include "sync/run/sync_task.h"

#include "app/app_handle.h"
#include "core/log.h"
#include "core/race.h"
#include "core/task_handle.h"
#include "sync/run/sync_run.h"
#include "sync/sync_notify.h"

namespace velta::sync {

Task<void> sync_task_loop(Clock& clock, PermitSignal signal, std::function<Task<void>()> run_once) {
    co_await clock.sleep_for(kSyncFirstRunDelay);
    for (;;) {
        co_await run_once();
        auto waking = race(signal.wait(), clock.sleep_for(kSyncIdlePeriod));
        auto woke = co_await std::move(waking);
        // Index 0 means the signal won the race, so the pause gathers a burst of changes into one
        // run. After the idle timer the run starts at once.
        if (woke.index() == 0) co_await clock.sleep_for(kSyncAfterNotice);
    }
}

Task<void> sync_task(app::AppHandle& app) {
    auto once = [&app]() -> Task<void> {
        // An exception leaving this callback would end the loop, and with it background sync until
        // the next start.
        try {
            auto running = sync_run(app, false);
            auto outcome = co_await std::move(running);
            if (!outcome.ok())
                log::warn("velta_mails_lib::commands::sync", "synchronisation : {}", outcome.error().text());
        } catch (const std::exception& e) {
            log::warn("velta_mails_lib::commands::sync", "synchronisation : {}", e.what());
        }
    };
    co_await sync_task_loop(app.clock(), sync_task_signal(), std::move(once));
}

void start_sync_task(app::AppHandle& app) { spawn_detached(app.executor(), sync_task(app)); }

}  // namespace velta::sync

/*
 * Runs an endless background loop that keeps the smart categories current. Each round sleeps,
 * waits for the database and makes one pass of two blocking jobs: applying synced decisions, then
 * rerunning the model. The first job raises the retrain_pending flag that the second receives
 * through the shared run environment, so their order matters. Failures are logged or skipped, and
 * the next round tries again.
 */
#include "commands/smart_categories_task.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/models_dir.h"
#include "commands/smart_model_loader.h"
#include "core/log.h"
#include "core/task_handle.h"
#include "storage/blocking_job.h"
#include "storage/db/model_examples.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::search::smart";

// The emitter is optional; without one the pass still does its work silently.
void changed(const SmartTaskEnv& env) {
    if (env.emit) env.emit("mail:categories_changed", "null");
}

Task<void> pass(const SmartTaskEnv& env, std::shared_ptr<storage::Db> db) {
    auto sync = [db]() -> Result<std::uint64_t> {
        VELTA_TRY(storage::db_backfill_model_examples(*db));
        return storage::db_apply_model_examples(*db);
    };
    auto syncing = storage::run_blocking_job(env.blocking, std::move(sync));
    auto synced = co_await std::move(syncing);
    // The flag is raised before the second job starts, so decisions applied now can count in this
    // very pass. Zero applied examples raise neither flag nor event.
    if (synced.ok() && *synced > 0) {
        if (env.runs.retrain_pending) env.runs.retrain_pending->store(true, std::memory_order_release);
        changed(env);
    } else if (!synced.ok()) {
        log::warn(kLog, "décisions synchronisées : {}", synced.error().text());
    }

    // The settings and file checks run inside the job because they read the database and the disk.
    // A false result means nothing to announce, not a failure.
    auto rerun = [db, runs = env.runs]() -> Result<bool> {
        if (!search::smart_categories_wanted(*db) || !search::smart_model_files_present(runs.model_folder, runs.files))
            return false;
        return search::smart_model_rerun(*db, runs);
    };
    auto rerunning = storage::run_blocking_job(env.blocking, std::move(rerun));
    auto trained = co_await std::move(rerunning);
    if (trained.ok() && *trained) changed(env);
    else if (!trained.ok()) log::warn(kLog, "classement appris : {}", trained.error().text());
}

}  // namespace

Task<void> smart_categories_task(SmartTaskEnv env) {
    for (;;) {
        auto pause = env.clock->sleep_for(kSmartCategoriesPause);
        co_await std::move(pause);
        auto waiting = env.startup->wait_for_database_async();
        auto db = co_await std::move(waiting);
        // Going back to the top means sleeping again, so a database that cannot be opened is
        // retried once per pause, not in a tight loop.
        if (!db.ok()) continue;
        // The pass only borrows env, which stays alive because it is awaited here.
        auto work = pass(env, std::move(db).value());
        co_await std::move(work);
    }
}

void start_smart_categories_task(app::AppHandle& app) {
    app::AppState* state = app.state();
    if (!state) return;
    SmartTaskEnv env(app.blocking());
    env.startup = state->startup();
    env.clock = &app.clock();
    env.runs.run_lock = &state->smart_run_lock();
    env.runs.retrain_pending = &state->retrain_pending();
    env.runs.model_folder = search::semantic_model_folder(app::models_dir());
    env.runs.load_model = smart_model_loader(*state, env.runs.model_folder);
    // Holds app by reference, as the environment holds pointers into app and state: both must
    // outlive the detached loop.
    env.emit = [&app](std::string_view event, std::string payload) {
        auto sent = app.emit(event, payload);
        if (!sent.ok()) log::debug(kLog, "événement {} non émis : {}", event, sent.error().text());
    };
    spawn_detached(app.executor(), smart_categories_task(std::move(env)));
}

}  // namespace velta::commands

/*
 * Rebuilds the contacts on the blocking pool, either in a timed cycle that also synchronises the
 * CardDAV sources or once when the database gate opens. Both ways end in the same coroutine, which
 * logs a failure instead of passing it on. Between rounds the cycle has only a weak pointer to the
 * store, while the single run uses the pointer the gate hands out.
 */
#include "commands/address_book_task.h"

#include <exception>
#include <string>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "carddav/sources.h"
#include "carddav/sync.h"
#include "commands/carddav_commands.h"
#include "core/log.h"
#include "storage/db/contacts_rebuild.h"
#include "core/task_handle.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::contacts";

// The job owns the database pointer, so the store stays open until the rebuild is over. An error
// result and an exception both end as a warning, which lets the caller's cycle go on.
Task<void> recompute(std::shared_ptr<storage::Db> db, BlockingExecutor pool) {
    try {
        auto job = [db = std::move(db)] { return storage::db_rebuild_contacts(*db); };
        auto rebuilding = run_blocking(pool, std::move(job));
        Result<std::int64_t> outcome = co_await std::move(rebuilding);
        if (outcome.ok()) log::debug(kLog, "carnet d'adresses : {} adresse(s)", *outcome);
        else log::warn(kLog, "carnet d'adresses non recalculé : {}", outcome.error().text());
    } catch (const std::exception& e) {
        log::warn(kLog, "carnet d'adresses : tâche interrompue ({})", e.what());
    }
}

Task<void> recompute_when_open(std::shared_ptr<const mail::DatabaseGate> gate, BlockingExecutor pool) {
    auto opening = gate->wait_for_database_async();
    auto db = co_await std::move(opening);
    // A gate that gives an error ends the run without a log line.
    if (!db.ok()) co_return;
    auto work = recompute(std::move(db).value(), std::move(pool));
    co_await std::move(work);
}

}  // namespace

Task<void> address_book_task(carddav::CardDavEnv base, std::weak_ptr<storage::Db> db) {
    auto first = base.clock->sleep_for(kAddressBookFirstDelay);
    co_await std::move(first);
    for (std::uint32_t cycle = 0;; ++cycle) {
        // The strong pointer goes into a copy made for this round, not into `base`, which lives as
        // long as the task.
        carddav::CardDavEnv env = base;
        env.db = db.lock();
        if (!env.db) co_return;
        // True for cycles 0, 12, 24 and so on: 12 pauses of 1800 s make 21600 s, to which the
        // working time of the rounds is added.
        if (cycle % kCarddavEveryCycles == 0) {
            auto loading = carddav::load_carddav_sources(env);
            std::vector<Source> sources = co_await std::move(loading);
            if (!sources.empty()) {
                auto syncing = carddav::sync_all_sources(env);
                (void)co_await std::move(syncing);
            }
        }
        auto work = recompute(env.db, env.blocking);
        co_await std::move(work);
        // Without this reset the store would stay open through the whole pause, and the lock() of
        // the next round could never find it gone.
        env.db.reset();
        auto pause = base.clock->sleep_for(kAddressBookPause);
        co_await std::move(pause);
    }
}

void start_address_book_task(app::AppHandle& app, std::shared_ptr<storage::Db> db) {
    app::AppState* state = app.state();
    if (!state) return;
    // The task gets the weak pointer only; the strong one ends with this call.
    std::weak_ptr<storage::Db> weak = db;
    spawn_detached(app.executor(), address_book_task(carddav_env(app, *state, nullptr), std::move(weak)));
}

void start_address_book_recompute(Executor ex, std::shared_ptr<const mail::DatabaseGate> gate, BlockingExecutor pool) {
    spawn_detached(std::move(ex), recompute_when_open(std::move(gate), std::move(pool)));
}

// Without application state the function returned is empty, and calling an empty std::function
// throws, so the receiver has to test it first. Otherwise the closure holds its own executor, gate
// and pool and does not refer to `app`.
std::function<void(const std::string& account_id)> first_mail_recompute(const app::AppHandle& app) {
    app::AppState* state = app.state();
    if (!state) return {};
    return [ex = app.executor(), gate = std::shared_ptr<const mail::DatabaseGate>(state->startup()),
            pool = app.blocking()](const std::string&) { start_address_book_recompute(ex, gate, pool); };
}

}  // namespace velta::commands

/*
 * Starts a sync run on demand, stores the on/off setting and reports the state of sync. The
 * commands meet in the settings table: the switch writes "sync_enabled", and the status query
 * reads it back along with "sync_last" and "sync_last_error". Database work goes through blocking
 * jobs or the database answer helper, while network and key work is awaited in the coroutine.
 */
#include "commands/sync/sync_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/ui_language.h"
#include "records/sync.h"
#include "storage/blocking_job.h"
#include "storage/db/settings.h"
#include "sync/run/sync_keys.h"
#include "sync/run/sync_run.h"
#include "sync/sync_notify.h"

namespace velta::commands {

namespace {

// The view points into the caller's string, so the optional passed in must outlive every use of
// the result. An absent setting stays absent instead of becoming an empty text.
std::optional<std::string_view> setting_view(const std::optional<std::string>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

}  // namespace

Task<void> sync_now(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto running = sync::sync_run(app, true);
    auto outcome = co_await std::move(running);
    if (!outcome.ok()) co_return answer_error(call.resolver, outcome.error());
    // A skipped run is a successful outcome of sync_run, but the user asked for this one, so it is
    // answered as an error. Ruling it out here is also what lets std::get take the report below.
    if (std::holds_alternative<sync::SyncSkipped>(*outcome))
        co_return answer_error(call.resolver,
                               AppError::invalid(std::string(localized("synchronisation indisponible sur cet appareil",
                                                                       "sync unavailable on this device",
                                                                       "Synchronisierung auf diesem Gerät nicht verfügbar"))));
    answer(call.resolver, Result<SyncReport>(std::get<SyncReport>(*outcome)));
}

Task<void> set_sync_enabled(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto enabled = read_arg_or_answer<bool>(call, "enabled");
    if (!enabled) co_return;
    answer_with_database(app, *state, std::move(call.resolver), [on = *enabled](storage::Db& db) -> Result<json::Value> {
        VELTA_TRY(storage::db_set_setting(db, "sync_enabled", on ? "1" : "0"));
        // Reached only once the setting is stored, so the woken task can read the new value.
        // Switching off writes "0" and wakes nothing.
        if (on) sync::notify_sync_task();
        return json::Value();
    });
}

Task<void> sync_status(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    // Being unavailable does not end the command: the reason is put in the status, and the
    // settings are still read, so the front end gets the switch and the last run's result as well.
    SyncStatus status;
    if (!dir.config.session_token) {
        status.unavailable = std::string(localized("connectez-vous à votre compte Corvane", "sign in to your Corvane account",
                                                   "Melden Sie sich bei Ihrem Corvane-Konto an"));
    } else {
        auto deriving = sync::derive_account_sync_keys(dir.db, app.blocking(), dir.ctx, dir.config);
        auto keys = co_await std::move(deriving);
        if (!keys.ok())
            status.unavailable = keys.error().text();
        else if (auto* why = std::get_if<sync::SyncUnavailable>(&*keys))
            status.unavailable = why->reason;
    }
    // The job takes its own copy of status, so unavailable has to be filled in before this point.
    // The lambda is mutable because it completes that copy and returns it.
    auto job = [db = dir.db, status]() mutable -> Result<SyncStatus> {
        auto enabled = storage::db_get_setting(*db, "sync_enabled");
        // A failed read of the switch counts as enabled, whereas a failed read of either setting
        // below fails the whole command.
        status.enabled = !enabled.ok() || sync_enabled_from_setting(setting_view(*enabled));
        VELTA_ASSIGN_OR_RETURN(auto last, storage::db_get_setting(*db, "sync_last"));
        status.last_sync = last_sync_from_setting(setting_view(last));
        VELTA_ASSIGN_OR_RETURN(auto error, storage::db_get_setting(*db, "sync_last_error"));
        if (error && !error->empty()) status.last_error = *error;
        return status;
    };
    auto reading = storage::run_blocking_job(app.blocking(), std::move(job));
    answer(call.resolver, co_await std::move(reading));
}

}  // namespace velta::commands

#include "launch/startup.h"

#include <thread>

#include "accounts/account_sweep.h"
#include "app/account_change_locks.h"
#include "app/models_dir.h"
#include "app/ui_language_setting.h"
#include "commands/address_book_task.h"
#include "commands/list_mail_command_task.h"
#include "commands/newsletter_job.h"
#include "commands/smart_categories_task.h"
#include "commands/veltatransfer/autoverify_app.h"
#include "sync/run/sync_task.h"
#include "commands/token_refill_start.h"
#include "core/log.h"
#include "net/http_lookup.h"
#include "diagnostics/diagnostics_choice.h"
#include "search/embedding_indexer.h"
#include "notify/notifier.h"
#include "oauth/token_requests.h"
#include "storage/blocking_job.h"
#include "storage/db/accounts.h"
#include "storage/journal.h"
#include "core/task_handle.h"

namespace velta::app {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::app::startup";

// One account after the other, so each restart has ended before the next.
// First the accounts' sweep: the entries of noted accounts no row names.
// Each row is read under its account's change lock, after the sweep: a
// save or a deletion meanwhile comes wholly before the read or after the
// restart, so no watcher starts with an old copy or for a deleted account.
Task<void> start_watchers(AppHandle& app, std::shared_ptr<storage::Db> db) {
    AppState* state = app.state();
    if (!state) co_return;
    if (auto store = state->credentials()) {
        // Logged by count only.
        auto sweep = [db, store] { return accounts::sweep_account_secrets(*db, *store); };
        auto sweeping = storage::run_blocking_job(app.blocking(), std::move(sweep));
        auto swept = co_await std::move(sweeping);
        if (!swept.ok())
            log::warn(kLog, "secrets sans compte non retirés : {}", swept.error().text());
        else if (*swept > 0)
            log::info(kLog, "secrets sans compte retirés : {}", *swept);
    }
    auto listing = storage::run_blocking_job(app.blocking(), [db] { return storage::db_list_accounts(*db); });
    auto accounts = co_await std::move(listing);
    if (!accounts.ok()) co_return;
    for (const auto& listed : *accounts) {
        auto changing = state->account_changes().lock(listed.id);
        AsyncMutex::Guard held = co_await std::move(changing);
        auto reading = storage::run_blocking_job(app.blocking(), [db, id = listed.id] { return storage::db_get_account(*db, id); });
        auto row = co_await std::move(reading);
        if (!row.ok() || !*row) continue;
        auto restarting = state->restart_watcher(app, std::move(**row));
        co_await std::move(restarting);
    }
}

// The notifier reaches the window through the handle and reads the focus the
// window events keep in the state (both live until the process ends).
std::shared_ptr<notify::Notifier> make_notifier(AppHandle& app, AppState& state,
                                                std::shared_ptr<platform::DesktopNotifications> desktop) {
    notify::NotifierHooks hooks;
    hooks.present_window = [&app] { app.present_windows(); };
    hooks.emit = [&app](std::string_view event, std::string_view payload) {
        auto sent = app.emit(event, payload);
        if (!sent.ok()) log::warn(kLog, "événement {} non émis : {}", event, sent.error().text());
    };
    hooks.window_focused = [&state] { return state.main_window_focused().load(std::memory_order_relaxed); };
    return notify::Notifier::create(std::move(desktop), std::move(hooks));
}

}  // namespace

void restore_saved_choices(storage::Db& db) {
    load_ui_language(db);
    diagnostics::restore_diagnostics_choice(db);
}

void start_embedding_indexer(AppHandle& app, const std::shared_ptr<storage::Db>& db) {
    db->set_index_wakeup(std::make_shared<storage::IndexWakeup>());
    TaskHandle indexer =
        search::spawn_embedding_indexer(app.executor(), app.blocking(), db, db->index_wakeup(), app.clock());
    AppState* state = app.state();
    if (!state) return;  // dropping the handle stops the task
    // This thread is not a runtime thread: it may block on the lock.
    auto guard = state->indexer_lock().lock_blocking();
    state->indexer() = std::move(indexer);  // a previous handle is discarded
}

StartupWork startup_work() {
    using Db = std::shared_ptr<storage::Db>;
    StartupWork work;
    work.token_refill = [](AppHandle& app, const Db& db) {
        commands::schedule_token_refill(app, db, commands::kStartupRefillLeast, commands::kStartupRefillGreatest);
    };
    work.watchers = [](AppHandle& app, const Db& db) { spawn_detached(app.executor(), start_watchers(app, db)); };
    work.verifications = [](AppHandle& app, const Db& db) { commands::resume_pending_autoverify(app, *db); };
    work.sync = [](AppHandle& app, const Db&) { sync::start_sync_task(app); };
    work.categories = [](AppHandle& app, const Db&) { commands::start_smart_categories_task(app); };
    work.address_book = [](AppHandle& app, const Db& db) { commands::start_address_book_task(app, db); };
    work.list_jobs = [](AppHandle& app, const Db& db) { commands::resume_newsletter_jobs(app, *db); };
    work.journal = [](AppHandle& app, const Db& db) { storage::start_journal_task(db, app.executor(), app.blocking()); };
    return work;
}

void continue_startup(AppHandle& app, const std::shared_ptr<storage::Db>& db, const StartupWork& work) {
    AppState* state = app.state();
    const bool watchers = state && state->can_spawn_watchers();
    // Each step is named in the debug log, so a start that stalls shows where.
    auto step = [](std::string_view name) { log::debug(kLog, "suite du démarrage : {}", name); };
    // The anonymous image tokens, topped up a little after the accounts.
    step("jetons");
    work.token_refill(app, db);
    if (watchers) {
        step("surveillance");
        work.watchers(app, db);
    }
    // After the accounts and their watchers: address verifications left
    // waiting for their mail go on.
    step("vérifications");
    work.verifications(app, db);
    step("synchronisation");
    work.sync(app, db);
    step("catégories");
    work.categories(app, db);
    step("contacts");
    work.address_book(app, db);
    // List-sending jobs left running when the program ended go on; nothing
    // here can fail the start.
    step("listes");
    work.list_jobs(app, db);
    step("journal");
    work.journal(app, db);
}

Result<Unit> setup_app(AppHandle& app, SetupInputs inputs) {
    if (!inputs.data_dir) return AppError::message("répertoire de données de l'application introuvable");
    AppStateOptions& options = inputs.state_options;
    if (!options.http)
        options.http = http::make_environment(app.executor(), app.blocking(), net::http_lookup(net::LookupLane::web_requests));
    if (!options.oauth)
        options.oauth = std::make_shared<const oauth::OAuthEnvironment>(
            oauth::token_environment(*options.http, oauth::build_provider_settings()));
    auto state = AppState::create(*inputs.data_dir, std::move(inputs.state_options));
    // Before any watcher starts: its list hand-offs reach the lists feature.
    commands::register_list_handoffs();
    set_models_dir(*inputs.data_dir / "models");
    // The flag follows the real window from the start, not an assumed focus.
    state->main_window_focused().store(inputs.window_focused, std::memory_order_relaxed);
    state->install_notifier(make_notifier(app, *state, std::move(inputs.notifications)));
    std::shared_ptr<StartupState> startup = state->startup();
    std::filesystem::path db_path = state->db_path();
    app.manage(std::move(state));

    DbOpenSteps steps;
    steps.read_key = std::move(inputs.read_key);
    steps.sleep = inputs.sleep ? std::move(inputs.sleep)
                               : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    steps.before_gate = restore_saved_choices;
    steps.start_indexer = [&app](const std::shared_ptr<storage::Db>& db) { start_embedding_indexer(app, db); };
    steps.continuation = [&app](const std::shared_ptr<storage::Db>& db) { continue_startup(app, db); };
    spawn_db_open_thread(std::move(startup), std::move(db_path), storage::kOpenRetryDelaysMs, std::move(steps));
    return ok();
}

void checkpoint_at_exit(const StartupState& startup) {
    std::shared_ptr<storage::Db> db = startup.database();
    if (!db) return;
    auto outcome = storage::db_wal_checkpoint_truncate(*db, true);
    if (!outcome) {
        log::debug(kLog, "base occupée à la fermeture : journal laissé");
    } else if (!outcome->ok()) {
        log::warn(kLog, "journal non ramené à la fermeture : {}", outcome->error().text());
    } else {
        log::info(kLog, "journal de la base ramené à la fermeture");
    }
}

}  // namespace velta::app

/*
 * Runs the search and category commands, each split into a body that works on a `MailEnv` and an
 * outer function that takes the invocation. The outer function gets the state, reads any argument,
 * builds the environment and hands the body's outcome to `answer`. Most bodies pack their work
 * into one job for `on_database`; switching the smart categories fetches its own database handle,
 * because a download sits between its steps. The `retrain_pending` flag links the commands:
 * applying rules and switching on raise it, and the full run receives it.
 */
#include "commands/search_commands.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/models_dir.h"
#include "storage/blocking_job.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/smart_model_loader.h"
#include "json/parse.h"
#include "categories/category_rules.h"
#include "storage/category_rules_loader.h"
#include "search/semantic_model_files.h"
#include "search/smart_runs.h"
#include "storage/db/categories.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/search_index.h"
#include "storage/db/settings.h"

namespace velta::commands {

namespace {

// Takes the rule by value and moves its strings out. The conditions start empty in the initialiser
// and are then added in their original order.
search::Rule search_rule(Rule r) {
    search::Rule out{std::move(r.id), std::move(r.match), {}, std::move(r.category)};
    for (auto& c : r.conditions) out.conditions.push_back({std::move(c.field), std::move(c.value)});
    return out;
}

}  // namespace

// The number answered is the one `db_clear_search_index` returns; nothing in this body fills the
// index again.
Task<Result<std::uint64_t>> reindex_search_body(MailEnv env) {
    auto work = [](storage::Db& db) { return storage::db_clear_search_index(db); };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<Result<RulePreview>> preview_category_rule_body(MailEnv env, Rule rule) {
    // Previewed as given: a rule the store would skip still shows its matches.
    auto work = [rule = search_rule(std::move(rule))](storage::Db& db) -> Result<RulePreview> {
        VELTA_ASSIGN_OR_RETURN(storage::RulePreview found, storage::db_recent_senders(db, rule));
        RulePreview preview;
        // Taken from the store's own count, not from the number of samples, so the two need not be
        // equal.
        preview.count = found.count;
        for (auto& [sender, subject] : found.samples) preview.samples.push_back({std::move(sender), std::move(subject)});
        return preview;
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<Result<std::uint64_t>> apply_category_rules_body(MailEnv env) {
    // Only the flag is captured, not the whole environment. It is raised inside the job, so a job
    // that never starts leaves it as it was.
    auto work = [retrain = env.retrain_pending](storage::Db& db) -> Result<std::uint64_t> {
        // Loaded within the job, so the rules applied are the ones stored when it runs, not when
        // the command was called.
        const auto rules = search::load_category_rules(db);
        if (retrain) retrain->store(true);
        return storage::db_apply_category_rules(db, rules);
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<Result<SmartCategoriesStatus>> smart_categories_status_body(MailEnv env,
                                                                 std::optional<std::filesystem::path> model_folder) {
    auto work = [folder = std::move(model_folder)](storage::Db& db) -> Result<SmartCategoriesStatus> {
        SmartCategoriesStatus status;
        // A failure here or in reading the statistics fails the whole answer, whereas a failed
        // read of the switch below only shows as off.
        VELTA_ASSIGN_OR_RETURN(auto counts, storage::db_vector_counts(db));
        status.vectors = counts.first;
        status.pending = counts.second;
        auto enabled = storage::db_get_setting(db, "smart_categories");
        // Three conditions in order: the read worked, a value exists, and it is exactly "on". A
        // setting that was never stored therefore counts as off.
        status.enabled = enabled.ok() && *enabled && **enabled == "on";
        // Looked up apart from the switch, so the answer can show the feature enabled with its
        // files missing, or installed but off.
        status.installed = search::smart_model_files_present(folder);
        VELTA_ASSIGN_OR_RETURN(auto stats, storage::db_get_setting(db, "category_model_stats"));
        if (stats) {
            // Text that does not parse leaves `stats` at its default instead of failing the
            // command.
            if (auto parsed = json::parse(*stats); parsed.ok()) status.stats = std::move(*parsed);
        }
        return status;
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

// Switching off is one database job; switching on is a download followed by a job. The setting
// becomes "on" only after the download succeeded, so a failed one leaves the stored switch
// untouched.
Task<Result<Unit>> set_smart_categories_body(MailEnv env, bool enabled, ModelSource source) {
    auto db = co_await env.startup->wait_for_database_async();
    if (!db.ok()) co_return db.error();
    // Each job copies this shared pointer, which keeps the database alive for as long as the job
    // holds it.
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    auto on_pool = [&](auto work) { return storage::run_blocking_job(env.blocking, std::move(work)); };
    if (!enabled) {
        auto off = [handle, folder = source.folder, models = source.models]() -> Result<Unit> {
            // Comes first so that a failure in a later step still leaves the feature off. Each
            // VELTA_TRY ends the job on error, and the caller then gets that error without the
            // event being sent.
            VELTA_TRY(storage::db_set_setting(*handle, "smart_categories", "off"));
            // The loaded model is dropped with its files; without a slot
            // a spare one deletes the folder the same way.
            search::SemanticModelSlot spare;
            VELTA_TRY((models ? models : &spare)->remove(folder));
            // Runs only once the model has been removed. The result of clearing the statistics
            // afterwards is dropped, so a failure there does not turn a finished switch-off into
            // an error.
            VELTA_TRY(storage::db_reset_model_state(*handle));
            (void)storage::db_set_setting(*handle, "category_model_stats", "");
            return Unit{};
        };
        auto switching = on_pool(std::move(off));
        auto done = co_await std::move(switching);
        if (!done.ok()) co_return done;
        if (env.emit) env.emit("mail:categories_changed", "null");
        co_return Unit{};
    }
    // Needed for switching on only; the off branch has already returned, so it works without an
    // HTTP client.
    if (!source.folder) co_return AppError::message("dossier des modèles inconnu");
    if (!source.http) co_return AppError::message("model download: no HTTP client");
    search::ModelDownload d{*source.http, source.base_url, *source.folder, source.files, source.timeout, {}};
    // Copies the emitter rather than referring to `env`. The doubled braces are fmt's way of
    // writing literal ones: 512 of 2048 gives {"done":512,"total":2048}.
    d.progress = [emit = env.emit](std::uint64_t done, std::uint64_t total) {
        if (emit) emit("smart:download", fmt::format(R"({{"done":{},"total":{}}})", done, total));
    };
    auto downloading = search::download_semantic_model(std::move(d));
    auto downloaded = co_await std::move(downloading);
    if (!downloaded.ok()) co_return downloaded;
    auto on = [handle]() -> Result<Unit> {
        VELTA_TRY(storage::db_set_setting(*handle, "smart_categories", "on"));
        return Unit{};
    };
    auto switching = on_pool(std::move(on));
    auto switched = co_await std::move(switching);
    if (!switched.ok()) co_return switched;
    // Raised after the setting is stored, so a run started by this flag finds the feature already
    // on.
    if (env.retrain_pending) env.retrain_pending->store(true);
    co_return Unit{};
}

Task<Result<std::optional<SmartStats>>> resort_cached_mails_body(MailEnv env, search::SmartRunEnv runs) {
    auto work = [runs = std::move(runs)](storage::Db& db) { return search::smart_full_run(db, runs); };
    auto task = on_database(env, std::move(work));
    auto stats = co_await std::move(task);
    // Sent after any successful run, including one that returns no statistics because nothing was
    // trained.
    if (stats.ok() && env.emit) env.emit("mail:categories_changed", "null");
    co_return stats;
}

Task<void> reindex_search(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = reindex_search_body(mail_env(app, *state));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

// The argument is read before the body starts, so a call without a usable rule causes no database
// work.
Task<void> preview_category_rule(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto rule = read_arg_or_answer<Rule>(call, "rule");
    if (!rule) co_return;
    auto task = preview_category_rule_body(mail_env(app, *state), std::move(*rule));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> apply_category_rules(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = apply_category_rules_body(mail_env(app, *state));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> smart_categories_status(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // The same folder expression is used when switching on and when re-sorting, so the status
    // looks where the download puts the files.
    auto task = smart_categories_status_body(mail_env(app, *state), search::semantic_model_folder(app::models_dir()));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> resort_cached_mails(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    search::SmartRunEnv runs;
    // The lock and the flag are passed as pointers into the state, which must therefore outlive
    // the run.
    runs.run_lock = &state->smart_run_lock();
    runs.retrain_pending = &state->retrain_pending();
    runs.model_folder = search::semantic_model_folder(app::models_dir());
    // Reads `runs.model_folder`, so it has to follow the line that sets it.
    runs.load_model = smart_model_loader(*state, runs.model_folder);
    auto task = resort_cached_mails_body(mail_env(app, *state), std::move(runs));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> set_smart_categories(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto enabled = read_arg_or_answer<bool>(call, "enabled");
    if (!enabled) co_return;
    ModelSource source;
    source.folder = search::semantic_model_folder(app::models_dir());
    source.http = state->http();
    source.base_url = search::model_download_base();
    // With the shared slot given, switching off removes the model through it and not through the
    // spare one. File list and timeout keep their defaults.
    source.models = &search::semantic_model_slot();
    auto task = set_smart_categories_body(mail_env(app, *state), *enabled, std::move(source));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands

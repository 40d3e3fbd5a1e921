/*
 * Small commands in three shapes: some answer at once from what is in memory, some read their
 * arguments and leave a closure to answer_with_database, and the language change and the stop of
 * the live watch move the resolver into a detached coroutine that answers later. The avatar and
 * push settings share one writer and one reader. When require_state or an argument read fails, the
 * call has already been answered, so the handler just returns.
 */
#include "commands/app_commands.h"

#include "app/app_state.h"
#include "app/ui_language_setting.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "diagnostics/diagnostics_choice.h"
#include "mail/watch/live_watch_slot.h"
#include "mail/watch/nudge.h"
#include "mail/offline/offline_downloads.h"
#include "notify/notifier.h"
#include "storage/db/cache_stats.h"
#include "storage/db/settings.h"
#include "core/task_handle.h"

namespace velta::commands {

namespace {

// Preferences the back end only keeps for the front end.
constexpr std::string_view kAvatarsSetting = "avatars";
constexpr std::string_view kRealtimePushSetting = "realtime_push";

// Writes "1" or "0", the texts get_flag_setting compares with. What db_set_setting returns on
// success is replaced by a Unit, so the command has no value to report.
Result<Unit> store_flag(storage::Db& db, std::string_view key, bool on) {
    auto stored = storage::db_set_setting(db, key, on ? "1" : "0");
    if (!stored.ok()) return std::move(stored).error();
    return Unit{};
}

// The closure keeps `key` as a view and may run after this function has returned, so the text
// behind it must live as long as the program, as the constants above do. The same holds for `key`
// and `flip` in get_flag_setting.
void set_flag_setting(app::AppHandle& app, platform::Invocation& call, std::string_view key) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    auto enabled = read_arg_or_answer<bool>(call, "enabled");
    if (!enabled) return;
    answer_with_database(app, *state, std::move(call.resolver),
                         [key, on = *enabled](storage::Db& db) { return store_flag(db, key, on); });
}

// `absent_or_other`: the answer for an absent key and for any value but `flip`.
void get_flag_setting(app::AppHandle& app, platform::Invocation& call, std::string_view key, std::string_view flip,
                      bool absent_or_other) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    answer_with_database(app, *state, std::move(call.resolver),
                         [key, flip, absent_or_other](storage::Db& db) -> Result<bool> {
                             auto stored = storage::db_get_setting(db, key);
                             if (!stored.ok()) return std::move(stored).error();
                             // Avatars pass "0" and true: a stored "0" gives false, while "1" or
                             // no entry gives true. Push passes "1" and false: only a stored "1"
                             // gives true.
                             if (stored->has_value() && **stored == flip) return !absent_or_other;
                             return absent_or_other;
                         });
}

// Takes its parameters by value because it runs detached: references to the handler's locals would
// dangle once the handler has returned.
Task<void> apply_language_task(std::shared_ptr<app::StartupState> startup, BlockingExecutor blocking,
                               platform::Resolver resolver, std::string code) {
    try {
        Result<> applied = co_await app::apply_ui_language(*startup, blocking, std::move(code));
        answer(resolver, applied);
    } catch (const std::exception& e) {
        // No one awaits this task, so this is the last place where the exception can still become
        // an answer to the call.
        resolver.reject(e.what());
    }
}

// The raw pointer keeps nothing alive, so the state must still exist when the task gets to run. A
// null one is allowed and is answered like a finished stop.
Task<void> live_watch_stop_task(app::AppState* state, platform::Resolver resolver) {
    try {
        // Before setup no live watch can have started.
        if (state) co_await mail::live_watch_stop(state->live_watch());
        answer_null(resolver);
    } catch (const std::exception& e) {
        resolver.reject(e.what());
    }
}

}  // namespace

// Does without require_state: before setup the call is answered with 0 instead of being rejected.
void watchers_nudge(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = app.state();
    const std::uint64_t moved = state ? state->nudges().nudge_watchers(app.clock().steady_now()) : 0;
    answer_value(call.resolver, moved);
}

// The resolver moves into the task, so nothing may answer through `call` after this.
void live_watch_stop(app::AppHandle& app, platform::Invocation& call) {
    spawn_detached(app.executor(), live_watch_stop_task(app.state(), std::move(call.resolver)));
}

// On null the call has been rejected with a text that names the command; a caller must return and
// not answer a second time.
app::AppState* require_state(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = app.state();
    if (!state) call.resolver.reject(state_not_managed_text(call.request.name));
    return state;
}

void startup_status(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    answer_value(call.resolver, state->startup()->snapshot());
}

void accounts_needing_reauth(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    answer_value(call.resolver, state->reauth_accounts());
}

void set_ui_language_command(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    auto code = read_arg_or_answer<std::string>(call, "code");
    if (!code) return;
    // An unknown code is answered here and now; a known one waits for the
    // database on the runtime.
    if (!parse_ui_language(*code)) {
        answer_error(call.resolver, AppError::invalid("langue inconnue : " + *code));
        return;
    }
    // `code` is moved only now, after the check above and its error text have read it. The task
    // receives its own start-up pointer, pool and resolver and uses neither `app` nor `call`.
    spawn_detached(app.executor(), apply_language_task(state->startup(), app.blocking(), std::move(call.resolver),
                                                       std::move(code).value()));
}

// Needs no application state, so it is answered even before setup. The reply is null whether or
// not the account had a download running; only an unreadable accountId is an error.
void cancel_mailbox_download(app::AppHandle&, platform::Invocation& call) {
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) return;
    mail::offline_downloads().cancel(*account);
    answer_null(call.resolver);
}

void mailbox_cache_counts(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) return;
    // Answered as a two-element array, never an object.
    answer_with_database(app, *state, std::move(call.resolver),
                         [id = std::move(*account)](storage::Db& db) -> Result<std::vector<std::int64_t>> {
                             VELTA_ASSIGN_OR_RETURN(auto counts, storage::db_cache_body_counts(db, id));
                             // The two numbers are told apart by position alone, so the order of
                             // the pair must be kept.
                             return std::vector<std::int64_t>{counts.first, counts.second};
                         });
}

void set_avatars_enabled(app::AppHandle& app, platform::Invocation& call) {
    set_flag_setting(app, call, kAvatarsSetting);
}
void get_avatars_enabled(app::AppHandle& app, platform::Invocation& call) {
    get_flag_setting(app, call, kAvatarsSetting, "0", true);
}
void set_realtime_push(app::AppHandle& app, platform::Invocation& call) {
    set_flag_setting(app, call, kRealtimePushSetting);
}
void get_realtime_push(app::AppHandle& app, platform::Invocation& call) {
    get_flag_setting(app, call, kRealtimePushSetting, "1", false);
}

// Goes through the diagnostics module and not through set_flag_setting, since this choice has a
// third state, not chosen, that a flag with a default would hide.
void set_diagnostics(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    auto enabled = read_arg_or_answer<bool>(call, "enabled");
    if (!enabled) return;
    answer_with_database(app, *state, std::move(call.resolver), [on = *enabled](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(diagnostics::store_diagnostics_choice(db, on));
        return Unit{};
    });
}

void get_diagnostics(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    // Never an error: an unreadable choice is no choice.
    answer_with_database(app, *state, std::move(call.resolver), [](storage::Db& db) -> Result<std::optional<bool>> {
        // With no default label, a compiler can warn when an enumerator is added and not handled.
        // NotChosen leaves the switch for the empty optional, which the front end can tell from an
        // explicit false.
        switch (diagnostics::diagnostics_setting(db)) {
            case diagnostics::DiagnosticsChoice::On: return std::optional<bool>(true);
            case diagnostics::DiagnosticsChoice::Off: return std::optional<bool>(false);
            case diagnostics::DiagnosticsChoice::NotChosen: break;
        }
        return std::optional<bool>{};
    });
}

void take_pending_open(app::AppHandle& app, platform::Invocation& call) {
    // Before setup there is no notifier, hence no click to hand over.
    app::AppState* state = app.state();
    // Stays empty when the state or the notifier is missing, and the call is then answered with
    // that empty value, not rejected.
    std::optional<notify::OpenMailRequest> pending;
    if (state && state->notifier()) pending = state->notifier()->take_pending_open();
    answer_value(call.resolver, pending);
}

}  // namespace velta::commands

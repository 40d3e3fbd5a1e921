/*
 * Serves the front end's reads and saves of preferences, doing the database work in jobs passed to
 * answer_with_database together with the call's resolver. A handler returns early when the app
 * state or an argument is not available. Saving also wakes the sync side, after the two halves
 * have been written.
 */
#include "commands/prefs_commands.h"

#include <optional>
#include <utility>

#include "commands/args.h"
#include "commands/database_command.h"
#include "prefs/prefs_store.h"
#include "sync/sync_notify.h"

namespace velta::sync {

using commands::answer_error;
using commands::answer_with_database;
using commands::read_arg_or_answer;
using commands::require_state;

void get_prefs(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    answer_with_database(app, *state, std::move(call.resolver),
                         [](storage::Db& db) -> Result<json::Value> {
                             VELTA_ASSIGN_OR_RETURN(auto prefs, load_effective_prefs(db));
                             // No effective preferences is a normal outcome: the front end
                             // receives JSON null, not an error.
                             if (!prefs) return json::Value();
                             return json::Value(std::move(*prefs));
                         });
}

void get_local_prefs(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    answer_with_database(app, *state, std::move(call.resolver), [](storage::Db& db) -> Result<json::Value> {
        VELTA_ASSIGN_OR_RETURN(auto local, load_local_prefs(db));
        return json::Value(std::move(local));
    });
}

void set_prefs(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) return;
    auto prefs = read_arg_or_answer<json::Value>(call, "prefs");
    if (!prefs) return;
    auto local = read_arg_or_answer<std::optional<json::Value>>(call, "local");
    if (!local) return;
    // Checked before the gate: a wrong argument never waits for the database.
    if (!prefs->is_object()) {
        answer_error(call.resolver, prefs_object_expected());
        return;
    }
    std::optional<json::Object> additions;
    // A local value that is absent, null or not an object adds nothing: local = 5 leaves additions
    // empty, so the save below gets a null pointer and the call still goes ahead.
    if (*local && (*local)->is_object()) additions = std::move((*local)->as_object());
    answer_with_database(app, *state, std::move(call.resolver),
                         [p = std::move(prefs->as_object()), a = std::move(additions)](storage::Db& db) -> Result<Unit> {
                             // The save comes first and returns on failure, so the sync task is
                             // notified only of preferences that were really written.
                             VELTA_TRY(save_prefs_split(db, p, a ? &*a : nullptr));
                             notify_sync_task();
                             return Unit{};
                         });
}

}  // namespace velta::sync

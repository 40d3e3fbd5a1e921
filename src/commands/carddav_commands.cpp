/*
 * Lets the page add, remove, list and synchronise CardDAV sources. Each command waits for the
 * database, gathers what the operations need into a CardDavEnv, runs one carddav operation and
 * answers with its outcome. The commands with arguments do these steps themselves, as they read
 * their arguments before the wait; the two without go through ready_env. A helper that fails has
 * already answered the call, so the command just returns.
 */
#include "commands/carddav_commands.h"

#include <optional>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "carddav/add_source.h"
#include "carddav/sources.h"
#include "carddav/sync.h"
#include "commands/args.h"
#include "commands/database_command.h"

namespace velta::commands {

// The environment shares ownership of db but only points at the clock and the sources lock, which
// belong to app and state; both must outlive it. When the state has no HTTP environment yet, a
// default one is used.
carddav::CardDavEnv carddav_env(app::AppHandle& app, app::AppState& state, std::shared_ptr<storage::Db> db) {
    return carddav::CardDavEnv{std::move(db),       state.credentials(),
                               state.http() ? *state.http() : http::Environment{},
                               app.blocking(),      &app.clock(),
                               &state.carddav_sources_lock(), {}};
}

namespace {

// The database once start-up let it through, or the answered failure and none.
Task<std::shared_ptr<storage::Db>> database_or_answer(app::AppState& state, platform::Invocation& call) {
    // The null pointer returned on failure means "already answered", so callers test it and leave.
    auto waiting = state.startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return nullptr;
    }
    co_return std::move(db).value();
}

}  // namespace

Task<void> carddav_add(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // The arguments are read in a fixed order, and the first bad one answers the call before the
    // database is waited for.
    auto url = read_arg_or_answer<std::string>(call, "url");
    if (!url) co_return;
    auto username = read_arg_or_answer<std::string>(call, "username");
    if (!username) co_return;
    // Two optionals are nested: the outer one is empty when reading failed and the call was
    // answered, the inner one when no password was given. A source without a password thus passes
    // the test below. "accountId" works the same way.
    auto password = read_arg_or_answer<std::optional<std::string>>(call, "password");
    if (!password) co_return;
    auto account_id = read_arg_or_answer<std::optional<std::string>>(call, "accountId");
    if (!account_id) co_return;
    auto waiting = database_or_answer(*state, call);
    std::shared_ptr<storage::Db> db = co_await std::move(waiting);
    if (!db) co_return;
    // env stays in this frame until the operation below has finished.
    const carddav::CardDavEnv env = carddav_env(app, *state, std::move(db));
    carddav::NewSource input{std::move(*url), std::move(*username), std::move(*password), std::move(*account_id)};
    auto adding = carddav::add_carddav_source(env, std::move(input));
    Result<Source> added = co_await std::move(adding);
    // Either the stored source or the error from adding it reaches the page.
    answer(call.resolver, added);
}

Task<void> carddav_remove(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto id = read_arg_or_answer<std::string>(call, "id");
    if (!id) co_return;
    auto waiting = database_or_answer(*state, call);
    std::shared_ptr<storage::Db> db = co_await std::move(waiting);
    if (!db) co_return;
    const carddav::CardDavEnv env = carddav_env(app, *state, std::move(db));
    auto removing = carddav::remove_carddav_source(env, std::move(*id));
    Result<> removed = co_await std::move(removing);
    answer(call.resolver, removed);
}

namespace {

// The environment of a command without arguments once the database is open;
// none when the call was already answered.
Task<std::optional<carddav::CardDavEnv>> ready_env(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return std::nullopt;
    auto waiting = database_or_answer(*state, call);
    std::shared_ptr<storage::Db> db = co_await std::move(waiting);
    if (!db) co_return std::nullopt;
    // The returned environment keeps its own share of the database, so it stays usable after this
    // coroutine has ended.
    co_return carddav_env(app, *state, std::move(db));
}

}  // namespace

Task<void> carddav_sources(app::AppHandle& app, platform::Invocation& call) {
    auto preparing = ready_env(app, call);
    const std::optional<carddav::CardDavEnv> env = co_await std::move(preparing);
    if (!env) co_return;
    // The operation gives a plain list and not a Result, so answer_value is used: once the
    // environment is ready, the answer is a list, possibly empty.
    auto loading = carddav::load_carddav_sources(*env);
    std::vector<Source> sources = co_await std::move(loading);
    answer_value(call.resolver, sources);
}

// Answers with the list that the synchronisation itself returns, so no second load is needed.
Task<void> carddav_sync(app::AppHandle& app, platform::Invocation& call) {
    auto preparing = ready_env(app, call);
    const std::optional<carddav::CardDavEnv> env = co_await std::move(preparing);
    if (!env) co_return;
    auto syncing = carddav::sync_all_sources(*env);
    std::vector<Source> sources = co_await std::move(syncing);
    answer_value(call.resolver, sources);
}

}  // namespace velta::commands

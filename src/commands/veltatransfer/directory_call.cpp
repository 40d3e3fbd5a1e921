/*
 * Opens what a directory command works on in three layers, each resting on the one below: the
 * innermost returns a Result, the middle one turns its error into the invocation's answer, and the
 * outer one first reads the application state and the arguments. An empty optional from the outer
 * two means the call has already been answered, so a caller just returns. The database wait comes
 * first because the configuration is read from the database it yields.
 */
#include "commands/veltatransfer/directory_call.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/credential_store.h"
#include "core/ui_language.h"
#include "platform/context/deployment.h"
#include "platform/shell/invocation.h"
#include "storage/blocking_job.h"

namespace velta::commands {

Task<Result<DirectoryCall>> open_directory_call(app::AppHandle& app, app::AppState& state) {
    auto db = co_await state.startup()->wait_for_database_async();
    if (!db.ok()) co_return db.error();
    DirectoryCall call;
    call.db = std::move(db).value();
    call.ctx.builtin_directory_base = "https://" + std::string(platform::deployment::kDirectoryHost);
    call.ctx.clock = &app.clock();
    // The closure keeps its own handle on the database and its own copy of the base, so it borrows
    // nothing from this frame while it runs on the pool.
    auto job = [db = call.db, store = state.credentials(),
                builtin = call.ctx.builtin_directory_base]() -> Result<veltatransfer::DirectoryConfig> {
        if (!store)
            return no_credential_store();
        return veltatransfer::DirectoryConfig::load(*db, *store, builtin);
    };
    auto loading = storage::run_blocking_job(app.blocking(), std::move(job));
    auto loaded = co_await std::move(loading);
    if (!loaded.ok()) co_return loaded.error();
    call.config = std::move(loaded).value();
    // Looked at after the load, so when both fail the caller sees the configuration's error.
    if (!state.http())
        co_return AppError::message(std::string(localized("client HTTP: ", "HTTP client: ", "HTTP-Client: ")) +
                                    "no HTTP environment");
    call.ctx.http = *state.http();
    co_return call;
}

Task<std::optional<DirectoryCall>> open_directory_or_answer(app::AppHandle& app, app::AppState& state,
                                                            platform::Invocation& call) {
    auto opening = open_directory_call(app, state);
    auto opened = co_await std::move(opening);
    if (!opened.ok()) {
        answer_error(call.resolver, opened.error());
        co_return std::nullopt;
    }
    co_return std::move(opened).value();
}

Task<std::optional<DirectoryCommand>> open_directory_command(app::AppHandle& app, platform::Invocation& call,
                                                             DirectoryArgs args) {
    DirectoryCommand command;
    command.state = require_state(app, call);
    if (!command.state) co_return std::nullopt;
    command.texts.reserve(args.texts.size());
    // Stops at the first argument that fails, so the call is answered once. On success texts[i]
    // holds the value named by args.texts[i]; callers index it by position.
    for (std::string_view name : args.texts) {
        auto text = read_arg_or_answer<std::string>(call, name);
        if (!text) co_return std::nullopt;
        command.texts.push_back(std::move(*text));
    }
    // An empty `then` counts as passed.
    if (args.then && !args.then()) co_return std::nullopt;
    auto opening = open_directory_or_answer(app, *command.state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::nullopt;
    command.dir = std::move(*opened);
    co_return command;
}

}  // namespace velta::commands

/*
 * Answers the front end with pictures for a list of mail addresses. The steps run in a fixed
 * order: state, argument, database, setting, HTTP client, lookup. A step that fails ends the call
 * there, so nothing is looked up before the setting has been read.
 */
#include "commands/avatar_commands.h"

#include "api/avatar.h"
#include "api/avatar_lookup.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/result_encodings.h"
#include "storage/blocking_job.h"
#include "storage/db/settings.h"

namespace velta::commands {

Task<void> avatars(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto emails = read_arg_or_answer<std::vector<std::string>>(call, "emails");
    if (!emails) co_return;
    auto wait = state->startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    // The job holds its own copy of the database handle, so the store stays open while the read
    // runs on the pool.
    auto read = [handle = *db] { return storage::db_get_setting(*handle, "avatars"); };
    auto reading = storage::run_blocking_job(app.blocking(), std::move(read));
    auto setting = co_await std::move(reading);
    if (!setting.ok()) {
        answer_error(call.resolver, setting.error());
        co_return;
    }
    // Switched off: no address, not even its hash, leaves the machine.
    if (*setting == std::optional<std::string>("0")) {
        // Switched off is a success with a default-built answer, not an error. A setting that was
        // never stored does not compare equal to "0", so the lookup then goes ahead.
        answer_value(call.resolver, AvatarsAnswer{});
        co_return;
    }
    if (!state->http()) {
        answer_error(call.resolver, api::avatar_client_error("no HTTP environment"));
        co_return;
    }
    const api::AvatarSource& source = state->avatar_source();
    auto fetcher = api::avatar_http_client(*state->http(), source);
    if (!fetcher.ok()) {
        answer_error(call.resolver, fetcher.error());
        co_return;
    }
    // The lookup sits in this coroutine's frame and so outlives the await below.
    api::AvatarLookup lookup{*db, *fetcher, source.origin, app.clock().unix_seconds(), state->svg_renders(),
                             app.blocking()};
    auto found = api::lookup_avatars(lookup, api::avatar_addresses(*emails));
    AvatarsAnswer answer = co_await std::move(found);
    answer_value(call.resolver, answer);
}

}  // namespace velta::commands

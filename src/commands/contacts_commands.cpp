/*
 * Answers address-book calls from the contacts database. Listing, searching and hiding check the
 * state, read any arguments, then move the call's resolver into a database task that runs the
 * query, so the call must not be answered again from here. The refresh instead waits for the
 * database itself and runs the rebuild as a blocking job, which lets it turn an exception into an
 * error answer. The phone import uses neither state nor database and answers at once.
 */
#include "commands/contacts_commands.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "carddav/carddav_texts.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "storage/db/contacts.h"
#include "storage/db/contacts_rebuild.h"

namespace velta::commands {

namespace {

constexpr std::uint64_t kDefaultLimit = 8;
constexpr std::uint64_t kMaxLimit = 50;

Task<void> search(app::AppHandle& app, platform::Invocation& call, bool shareable) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto q = read_arg_or_answer<std::string>(call, "q");
    if (!q) co_return;
    // The outer optional tells whether the argument could be read, the inner one whether the
    // caller gave a limit at all, hence the double dereference below.
    auto limit = read_arg_or_answer<std::optional<std::uint64_t>>(call, "limit");
    if (!limit) co_return;
    // An absent limit gives 8, 200 is cut to 50 and 0 stays 0, since only the upper end is
    // bounded. The bound also keeps the later cast to int64_t lossless.
    const std::uint64_t effective = limit->has_value() ? std::min(**limit, kMaxLimit) : kDefaultLimit;
    // The job owns the query text and copies the two values, so it holds no reference into this
    // frame.
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [q = std::move(*q), effective, shareable](storage::Db& db) {
                                          return storage::db_search_contacts(
                                              db, q, static_cast<std::int64_t>(effective), shareable);
                                      });
    co_await std::move(task);
}

}  // namespace

Task<void> contacts_all(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [](storage::Db& db) { return storage::db_list_contacts(db); });
    co_await std::move(task);
}

Task<void> contacts_search(app::AppHandle& app, platform::Invocation& call) {
    auto task = search(app, call, false);
    co_await std::move(task);
}

Task<void> contacts_search_shareable(app::AppHandle& app, platform::Invocation& call) {
    auto task = search(app, call, true);
    co_await std::move(task);
}

Task<void> contacts_hide(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto email = read_arg_or_answer<std::string>(call, "email");
    if (!email) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [email = std::move(*email)](storage::Db& db) -> Result<Unit> {
                                          // Only a failure is passed on; success carries no data
                                          // and becomes Unit.
                                          VELTA_TRY(storage::db_hide_contact(db, email));
                                          return Unit{};
                                      });
    co_await std::move(task);
}

Task<void> contacts_refresh(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    // A Result needs some value before the try block; both the normal path and the handler
    // overwrite this one.
    Result<std::int64_t> outcome = AppError::message("");
    try {
        // The database handle moves into the job, so it lives as long as the rebuild that uses it.
        auto job = [handle = std::move(db).value()] { return storage::db_rebuild_contacts(*handle); };
        auto rebuilding = run_blocking(app.blocking(), std::move(job));
        outcome = co_await std::move(rebuilding);
    } catch (const std::exception& e) {
        outcome = carddav::rebuild_interrupted(e.what());
    }
    // Answering after the try block gives the finished and the interrupted rebuild one common
    // exit, so the resolver is used once.
    answer(call.resolver, outcome);
}

Task<void> contacts_import_phone(app::AppHandle& app, platform::Invocation& call) {
    answer_error(call.resolver, carddav::phone_import_refused());
    // Without a co_return this body would not be a coroutine and would have to return a Task
    // itself.
    co_return;
}

}  // namespace velta::commands

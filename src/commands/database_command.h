#pragma once
// The road of every command that touches the database: the start-up gate is
// awaited on the runtime (never on the thread that delivered the call), the
// work runs on the blocking pool, and the outcome is answered once.

#include <memory>
#include <type_traits>
#include <utility>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/responses.h"
#include "core/runtime.h"
#include "core/task_handle.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

// The application state, or the unregistered-state answer and nullptr.
app::AppState* require_state(app::AppHandle& app, platform::Invocation& call);

namespace detail {
template <class F>
Task<void> database_task(std::shared_ptr<app::StartupState> startup, BlockingExecutor blocking,
                         platform::Resolver resolver, F work) {
    using R = std::invoke_result_t<F&, storage::Db&>;
    try {
        auto db = co_await startup->wait_for_database_async();
        if (!db.ok()) {
            answer_error(resolver, db.error());
            co_return;
        }
        std::shared_ptr<storage::Db> handle = std::move(db).value();
        // A named job: a lambda temporary inside co_await is destroyed twice by this compiler.
        auto job = [handle, work = std::move(work)]() mutable { return work(*handle); };
        R outcome = co_await run_blocking(blocking, std::move(job));
        answer(resolver, outcome);
    } catch (const std::exception& e) {
        // A fault in the work still answers the call; the front end never waits forever.
        resolver.reject(e.what());
    }
}
}  // namespace detail

// `work(Db&)` answers a Result<T>; it runs once the gate lets it through.
template <class F>
void answer_with_database(app::AppHandle& app, app::AppState& state, platform::Resolver resolver, F work) {
    spawn_detached(app.executor(),
                   detail::database_task(state.startup(), app.blocking(), std::move(resolver), std::move(work)));
}

}  // namespace velta::commands

#include "commands/account_commands.h"

#include <memory>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/runtime.h"
#include "storage/db/accounts.h"

namespace velta::commands {

Task<void> get_accounts(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto db = co_await state->startup()->wait_for_database_async();
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    // A named job: a lambda temporary inside co_await is destroyed twice by this compiler.
    auto job = [handle] { return storage::db_list_accounts(*handle); };
    auto outcome = co_await run_blocking(app.blocking(), std::move(job));
    answer(call.resolver, outcome);
}

}  // namespace velta::commands

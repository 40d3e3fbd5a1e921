#include "commands/account_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/database_command.h"
#include "storage/db/accounts.h"

namespace velta::commands {

Task<void> get_accounts(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [](storage::Db& db) { return storage::db_list_accounts(db); });
    co_await std::move(task);
}

}  // namespace velta::commands

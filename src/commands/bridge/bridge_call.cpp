/*
 * Gives bridge methods their database and their account. The account lookup builds on the database
 * one, so start-up is awaited before a job goes to the pool, and a failure of either comes back as
 * a BridgeError.
 */
#include "commands/bridge/bridge_call.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "bridge/bridge_params.h"
#include "core/runtime.h"

namespace velta::commands {

Task<bridge::BridgeResult<std::shared_ptr<storage::Db>>> bridge_database(BridgeCall& call) {
    app::AppState* state = call.app.state();
    if (!state) co_return bridge::bridge_failed_text("état de l'application absent");
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return bridge::bridge_failed(db.error());
    co_return std::move(db).value();
}

Task<bridge::BridgeResult<Account>> bridge_account_for_call(BridgeCall& call) {
    auto opening = bridge_database(call);
    auto db = co_await std::move(opening);
    if (!db.ok()) co_return std::move(db).error();
    // The job owns its database handle and a copy of the parameters, so it borrows nothing from
    // the call.
    auto job = [handle = std::move(db).value(), params = call.params]() {
        return bridge::bridge_param_account(*handle, params);
    };
    auto running = run_blocking(call.app.blocking(), std::move(job));
    co_return co_await std::move(running);
}

}  // namespace velta::commands

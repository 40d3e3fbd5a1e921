/*
 * Gathers what the refill needs from the running application and hands it to the api scheduler;
 * without application state, HTTP or a database it returns silently.
 */
#include "commands/token_refill_start.h"

#include "api/tokens/token_refill.h"
#include "app/app_state.h"
#include "commands/mail_api_access.h"
#include "core/credential_store.h"

namespace velta::commands {

void schedule_token_refill(app::AppHandle& app, std::shared_ptr<storage::Db> db, std::int64_t least_seconds,
                           std::int64_t greatest_seconds) {
    app::AppState* state = app.state();
    if (!state || !state->http() || !db) return;
    // The credential store is captured now but tested only when access is loaded, so a missing
    // store surfaces as that load's error and does not prevent scheduling.
    auto load_access = [store = state->credentials()](storage::Db& db) -> Result<api::ApiAccess> {
        if (!store) return no_credential_store();
        return mail_api_access(db, *store);
    };
    api::TokenRefillEnv env{app.executor(), app.blocking(), *state->http(), &app.clock(), std::move(load_access)};
    api::schedule_token_refill(std::move(env), std::move(db), least_seconds, greatest_seconds);
}

}  // namespace velta::commands

#pragma once
// The automatic verification on the running application: its tasks on the
// runtime, its rounds on the application's clock, the account's own IMAP
// session with its login secret, the code submitted through the directory
// client, and the outcome as the "veltatransfer:auto_verify" event.

#include <memory>

#include "storage/db.h"
#include "veltatransfer/autoverify/autoverify_env.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::commands {

std::shared_ptr<const autoverify::AutoverifyEnv> autoverify_env(app::AppHandle& app, app::AppState& state);

// Start-up: after the accounts and the watchers, the requests younger than
// 30 minutes resume. Blocking (database).
void resume_pending_autoverify(app::AppHandle& app, storage::Db& db);

}  // namespace velta::commands

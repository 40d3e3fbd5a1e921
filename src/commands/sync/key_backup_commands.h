#pragma once
// The front end's key-backup commands: seal the transfer identities with the
// account password and store them on the service; tell whether the account
// key is here and whether the service holds a backup.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> key_backup_enable(app::AppHandle& app, platform::Invocation& call);
Task<void> key_backup_status(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The account commands of the front end.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// No arguments; once the database is open, the stored accounts, oldest first.
Task<void> get_accounts(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

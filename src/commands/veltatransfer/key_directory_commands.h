#pragma once
// The front end's commands between the local transfer identities and the
// directory: publish one identity's key, look up a recipient's checked
// keys, and show the state of the account key.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> publish_identity(app::AppHandle& app, platform::Invocation& call);
Task<void> lookup_recipient(app::AppHandle& app, platform::Invocation& call);
Task<void> get_account_key(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The front end's sync settings: a run now, background runs on or off, and
// the state of sync on this device.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> sync_now(app::AppHandle& app, platform::Invocation& call);
Task<void> set_sync_enabled(app::AppHandle& app, platform::Invocation& call);
Task<void> sync_status(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The front end's commands over the local transfer identities: list,
// generate, delete, and export one's public bundle to a file the user chose
// in the save dialog.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> list_vltr_identities(app::AppHandle& app, platform::Invocation& call);
Task<void> generate_vltr_identity(app::AppHandle& app, platform::Invocation& call);
Task<void> delete_vltr_identity(app::AppHandle& app, platform::Invocation& call);
Task<void> export_vltr_bundle(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The front end's commands over transfer packages: create one from picked
// files, and inspect, preview or open (extract) a received one from a
// picked file or from base64 text. Package work runs on the blocking pool;
// inspecting and opening then ask the directory about the sender.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> create_transfer_package(app::AppHandle& app, platform::Invocation& call);
Task<void> open_transfer_package(app::AppHandle& app, platform::Invocation& call);
Task<void> inspect_transfer_package(app::AppHandle& app, platform::Invocation& call);
Task<void> preview_transfer_package(app::AppHandle& app, platform::Invocation& call);
Task<void> preview_transfer_b64(app::AppHandle& app, platform::Invocation& call);
Task<void> open_transfer_b64(app::AppHandle& app, platform::Invocation& call);
Task<void> inspect_transfer_b64(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

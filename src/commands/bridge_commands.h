#pragma once
// The bridge host commands: they read or queue at once and never wait for the
// host; without a host they answer null and do nothing else.

#include "app/app_handle.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

void bridge_host_info(app::AppHandle& app, platform::Invocation& call);
void bridge_host_accept(app::AppHandle& app, platform::Invocation& call);
void bridge_host_refuse(app::AppHandle& app, platform::Invocation& call);
void bridge_host_revoke(app::AppHandle& app, platform::Invocation& call);
void bridge_host_clear(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

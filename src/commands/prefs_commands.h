#pragma once
// The front end's preference commands: the effective preferences, the device-only
// half, and saving an edited object (split back into the two halves).

#include "app/app_handle.h"
#include "platform/shell/invocation.h"

namespace velta::sync {

void get_prefs(app::AppHandle& app, platform::Invocation& call);
void get_local_prefs(app::AppHandle& app, platform::Invocation& call);
void set_prefs(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::sync

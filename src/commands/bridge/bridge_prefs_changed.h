#pragma once
// After the bridge changed the synced preferences: "sync:changed" with a
// report that says only that, then the settings-sync task woken.

#include "commands/bridge/method_context.h"

namespace velta::commands::bridge_methods {

void announce_prefs_changed(const BridgeSignals& signals);

}  // namespace velta::commands::bridge_methods

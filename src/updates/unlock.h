#pragma once
// Registering this installation as a device of the channel in use (with the
// password the user typed) and forgetting every token again.

#include <string>

#include "core/async.h"
#include "updates/plugin_result.h"
#include "updates/zav.h"

namespace velta::updates {

// scheme "://" host, and the port only when it is not the scheme's default.
PluginResult<std::string> endpoint_origin(std::string_view endpoint);

// Stores the device token the update server answers in "jeton".
Task<PluginResult<>> unlock(const Zav& zav, std::string password);
// Removes "jeton" and "jetons-authentik.json".
PluginResult<> lock(const Zav& zav);

}  // namespace velta::updates

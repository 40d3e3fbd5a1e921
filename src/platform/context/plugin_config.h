#pragma once
// Configuration entries handed to the shell plugins at registration.

#include <map>
#include <string>

namespace velta::platform {

// Plugin name -> JSON object text, keys in alphabetical order.
// Only "zav" and "updater" have an entry.
std::map<std::string, std::string> plugin_entries();

}  // namespace velta::platform

#pragma once
// The shell's own modules, reached as "plugin:event|...", "plugin:path|...",
// "plugin:app|..." and "plugin:window|...".

#include <memory>
#include <vector>

#include "platform/shell/plugin.h"

namespace velta::platform {

class Shell;

std::vector<std::shared_ptr<Plugin>> make_core_plugins(Shell& shell);

}  // namespace velta::platform

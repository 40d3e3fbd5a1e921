#pragma once
// The shell's own modules, reached as "plugin:event|...", "plugin:path|...",
// "plugin:app|..." and "plugin:window|...".

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/context/app_context.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/plugin.h"

typedef struct _GtkWindow GtkWindow;

namespace velta::platform {

// What the core plugins reach of the shell that hosts them.
struct CorePluginHost {
    const AppContext& context;
    EventHub& events;
    std::function<Result<Unit>(std::string_view event, std::string_view payload_json)> emit;
    std::function<GtkWindow*()> main_window;  // loop thread; nullptr before the window exists
};

std::vector<std::shared_ptr<Plugin>> make_core_plugins(const CorePluginHost& shell);

}  // namespace velta::platform

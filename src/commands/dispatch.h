#pragma once
// The one command handler of the application, and the window-event handler
// that keeps the main window's focus flag.

#include "app/app_handle.h"
#include "platform/shell/invocation.h"
#include "platform/shell/shell.h"

namespace velta::commands {

// True when the name is in the command table: the call has been taken and
// is, or will be, answered exactly once. False for an unknown name: the call
// is left to the shell, which answers "Command <name> not found".
bool dispatch_command(app::AppHandle& app, platform::Invocation& call);

// A focus change stores the new focus into the state's flag; every other
// window event is ignored (closing is not intercepted).
void on_window_event(app::AppHandle& app, const platform::WindowEvent& event);

}  // namespace velta::commands

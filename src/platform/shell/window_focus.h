#pragma once
// Whether the shell's main window has the input focus right now.

namespace velta::platform {

class Shell;

// Loop thread; false while the window does not exist.
bool main_window_is_active(const Shell& shell);

}  // namespace velta::platform

namespace velta::platform {

// Unminimises, shows and focuses the main window, in that order. Loop thread.
void present_main_window(Shell& shell);

}  // namespace velta::platform

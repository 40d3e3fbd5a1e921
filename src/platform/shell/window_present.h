#pragma once
// Brings the shell's main window forward: restored if minimised, shown, focused.

namespace velta::platform {

class Shell;

// Any thread: the work is posted to the shell's loop. Nothing without a window.
void present_main_window(Shell& shell);

}  // namespace velta::platform

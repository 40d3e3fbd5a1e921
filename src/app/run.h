#pragma once
// The process from the executable's entry to the end of the shell's loop.

namespace velta::app {

// Configures and runs the shell; the process ends when its loop ends.
[[noreturn]] void run();

}  // namespace velta::app

#pragma once
// The process from the executable's entry to the end of the shell's loop.

namespace velta::platform {
struct Invocation;
}

namespace velta::app {

class AppHandle;

// Commands beyond the product's own (the test build's); true when handled.
using ExtraCommands = bool (*)(AppHandle& app, platform::Invocation& call);

// Configures and runs the shell; the process ends when its loop ends.
[[noreturn]] void run(ExtraCommands extra = nullptr);

}  // namespace velta::app

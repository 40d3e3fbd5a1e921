#pragma once
// The process from the executable's entry to the end of the shell's loop.

namespace velta::platform {
struct Invocation;
}

namespace velta::updates {
struct ZavInputs;
}

namespace velta::app {

class AppHandle;

// Commands beyond the product's own (the test build's); true when handled.
using ExtraCommands = bool (*)(AppHandle& app, platform::Invocation& call);

// What only the test program adds; the product passes none of it, so its
// binary holds no way to swap the update plugin's configuration or tools.
struct RunExtras {
    ExtraCommands commands = nullptr;
    // Adjusts the update plugin's inputs before it is built.
    void (*update_plugin_inputs)(updates::ZavInputs& inputs) = nullptr;
};

// Configures and runs the shell; the process ends when its loop ends.
[[noreturn]] void run(RunExtras extras = {});

}  // namespace velta::app

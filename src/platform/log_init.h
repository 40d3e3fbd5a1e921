#pragma once
// The process's logging, started once by `run`: our subscriber, and GLib's
// records routed into it.

namespace velta::log {

// Installs the process subscriber from the environment (filter variable
// CORVANE_LOG, NO_COLOR) and routes GLib's records into it. Called once by
// `run`; a later call changes nothing and returns false.
bool init();

}  // namespace velta::log

#pragma once
// The process-wide diagnostics switch: false from process start until the
// user's saved choice is restored; it alone decides whether a crash report
// leaves the machine. Any thread.

namespace velta::diagnostics {

bool diagnostics_enabled();
void set_diagnostics_enabled(bool enabled);

}  // namespace velta::diagnostics

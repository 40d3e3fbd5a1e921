#pragma once
// The process's crash reports: one client for the whole process, bound to
// every unhandled fault (an exception that escapes a thread, std::terminate).
// Whether a report is sent is decided by the diagnostics switch, which is off
// until the user's choice is restored.

#include <string_view>

namespace velta::diagnostics {

// The deployment's crash-report endpoint (DSN). Unset: no client, no report.
inline constexpr const char* kCrashReportDsnVariable = "VELTA_CRASH_REPORT_DSN";

// Once per process, before the shell is built; later calls change nothing.
void init_crash_reports();

// Reports a fault that is about to end the process and waits briefly for the
// report to go out. Does nothing without an installed client.
void report_fatal_fault(std::string_view type, std::string_view message);

}  // namespace velta::diagnostics

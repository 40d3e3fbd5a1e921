#pragma once
// How the window program's end reads for its test. tools/window-program.sh
// writes the program's exit status (a signal's end as 128 + its number); only
// a clean end, 0, passes: an abort at a thread rule, a crash or a kill in the
// shutdown, and the optimised program's allocator trap are ends too.

#include <chrono>
#include <optional>
#include <string>

namespace corvane_test {

// The window's sanitizers end it with this status (the program's own are 0, 1 and 101).
inline constexpr int kWindowSanitizerExitStatus = 86;

// Empty for a clean end; else why the end fails the test, with the
// sanitizers' report when the log holds one and the log's last lines.
// `status` is nullopt when none was written within `bound`.
std::string program_end_failure(std::optional<int> status, std::chrono::seconds bound, const std::string& log);
// `why` followed by the log's last lines, as every end's failure reads.
std::string with_log_tail(std::string why, const std::string& log);

}  // namespace corvane_test

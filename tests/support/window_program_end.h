#pragma once
// The window program's end as its test brings it about: its windows closed
// as a person closes them, then the status tools/window-program.sh writes
// awaited. The window tests end their program through this, and the tools
// test drives it with stand-ins for the program.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane_test {

// The status written into `status_file` (then removed), or nullopt when
// none was written within `bound`.
std::optional<int> await_program_status(const std::filesystem::path& status_file, std::chrono::seconds bound);

// Asks the program's windows on `display` to close and waits for its status.
// Empty for a clean end, else why the test fails (program_end_failure); a
// program that shows no window to close fails at once, saying so, unless it
// has ended already. `log` reads the program's log for the failure.
std::string close_and_await_program(const std::string& display, const std::filesystem::path& status_file,
                                    std::chrono::seconds bound, const std::function<std::string()>& log);

}  // namespace corvane_test

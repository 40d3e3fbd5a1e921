/*
 * Closes the window program's windows and turns the status file written at its end into a test
 * result. A status is read once when no window could be asked, and awaited up to the bound
 * otherwise.
 */
#include "support/window_program_end.h"

#include <cstdlib>

#include "support/child_process.h"
#include "support/program_end.h"
#include "support/x_close.h"

namespace corvane_test {

namespace {

std::optional<int> written_status(const std::filesystem::path& status_file) {
    const std::string written = read_file(status_file.string());
    // The newline marks a complete write: "0" alone is not accepted yet, "0\n" gives 0.
    if (written.empty() || written.back() != '\n') return std::nullopt;
    std::filesystem::remove(status_file);
    return std::atoi(written.c_str());
}

}  // namespace

std::optional<int> await_program_status(const std::filesystem::path& status_file, std::chrono::seconds bound) {
    std::optional<int> status;
    // The status is kept from inside the condition, because the successful read removes the file
    // and a second one would find nothing.
    wait_until([&] { return (status = written_status(status_file)).has_value(); }, bound);
    return status;
}

std::string close_and_await_program(const std::string& display, const std::filesystem::path& status_file,
                                    std::chrono::seconds bound, const std::function<std::string()>& log) {
    if (x_close_windows(display) == 0) {
        // Nothing to close: the program either ended already or never shows
        // a window, and waiting for it would only use up the bound.
        if (auto status = written_status(status_file)) return program_end_failure(status, bound, log());
        return with_log_tail("the window program showed no window to close on display " + display +
                                 " and has not ended",
                             log());
    }
    return program_end_failure(await_program_status(status_file, bound), bound, log());
}

}  // namespace corvane_test

/*
 * Turns the exit status and log a window program leaves behind into a failure message, which is
 * empty only for status 0. The other ends are told apart as no status, the sanitizers' status, a
 * signal or any other number, and each message closes with the log's tail.
 */
#include "support/program_end.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

namespace corvane_test {

namespace {

// The report in the program's log: UBSan beside ASan writes its reports to
// standard error whatever its log_path says, and ASan too without one.
std::string sanitizer_report_in(const std::string& log) {
    // npos is the largest size_t, so min picks the earlier marker and gives npos only when both
    // are missing.
    std::size_t at = std::min(log.find(": runtime error: "), log.find("==ERROR: "));
    if (at == std::string::npos) return {};
    at = log.rfind('\n', at);
    std::string report = log.substr(at == std::string::npos ? 0 : at + 1, 6000);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

std::string last_lines(const std::string& log, std::size_t lines) {
    const std::size_t end = log.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    std::size_t at = end + 1;
    for (std::size_t n = 0; n < lines; ++n) {
        // With at 0, at - 1 would wrap to npos and rfind would search the whole log again.
        const std::size_t newline = at == 0 ? std::string::npos : log.rfind('\n', at - 1);
        if (newline == std::string::npos) return log.substr(0, end + 1);
        at = newline;
    }
    // Here at is the newline before the wanted lines. For a log of three lines a, b and c with
    // lines = 2, end is 4 and at stops at 1, so substr(2, 3) holds b and c.
    return log.substr(at + 1, end - at);
}

}  // namespace

std::string program_end_failure(std::optional<int> status, std::chrono::seconds bound, const std::string& log) {
    if (status == 0) return {};
    std::string why;
    if (!status) {
        why = "the window program wrote no exit status within " + std::to_string(bound.count()) + " s of its end";
    } else if (*status == kWindowSanitizerExitStatus) {
        const std::string report = sanitizer_report_in(log);
        why = "the window program ended with its sanitizers' exit status (" + std::to_string(*status) + "): " +
              (report.empty() ? "their report is in the test process's report folder" : "\n" + report);
    } else if (*status > 128 && *status < 128 + NSIG) {
        // Status 139 gives signal 11, reported as SIGSEGV.
        const int signal = *status - 128;
        const char* name = sigabbrev_np(signal);
        why = "the window program ended by signal " + std::to_string(signal) + " (SIG" + (name ? name : "?") +
              ", exit status " + std::to_string(*status) + ")";
    } else {
        why = "the window program ended with exit status " + std::to_string(*status);
    }
    return with_log_tail(std::move(why), log);
}

std::string with_log_tail(std::string why, const std::string& log) {
    return why + "\nthe last lines of its log:\n" + last_lines(log, 40);
}

}  // namespace corvane_test

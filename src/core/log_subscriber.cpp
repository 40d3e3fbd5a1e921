/*
 * Formats log records, writes them to a stream, and holds the process-wide subscriber behind the
 * free functions `enabled` and `write`. Those two go through `current`, which picks the installed
 * subscriber or, before `install` succeeds, a fallback on standard error. The installed pointer is
 * set at most once and its object is never destroyed, so references from `current` stay valid.
 */
#include "core/log_subscriber.h"

#include <array>
#include <atomic>
#include <ctime>

#include <fmt/chrono.h>

namespace velta::log {

namespace {

// Indexed by the numeric value of `Level`, as are the colours; the padding makes each name five
// characters wide.
constexpr std::array<std::string_view, 5> kLevelNames = {"TRACE", "DEBUG", " INFO", " WARN",
                                                         "ERROR"};
constexpr std::array<std::string_view, 5> kLevelColours = {"\x1b[35m", "\x1b[34m", "\x1b[32m",
                                                           "\x1b[33m", "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::atomic<LogSubscriber*> g_installed{nullptr};

// Until `run` installs the subscriber: the default filter, no colour.
const LogSubscriber& fallback() {
    static const LogSubscriber s(LogConfig{LogFilter::default_filter(), false}, stderr);
    return s;
}

const LogSubscriber& current() {
    // The acquire load pairs with the exchange in `install`, so a thread that sees the pointer
    // also sees the constructed subscriber.
    LogSubscriber* s = g_installed.load(std::memory_order_acquire);
    return s ? *s : fallback();
}

// One record, one line: line breaks inside a message are written escaped.
void append_message(std::string& out, std::string_view message) {
    for (char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
}

}  // namespace

LogConfig config_from_environment(const std::function<const char*(const char*)>& getenv) {
    LogConfig config;
    if (const char* filter_text = getenv(kFilterVariable)) {
        if (auto f = LogFilter::parse(filter_text)) {
            std::string_view s(filter_text);
            // Text of only blanks and commas parses, but into a filter without directives whose
            // default is `Level::Error`; it is passed over so the default filter stays.
            if (s.find_first_not_of(" \t\r\n,") != std::string_view::npos) config.filter = std::move(*f);
        }
    }
    const char* no_colour = getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    config.colour = !(no_colour && *no_colour);
    return config;
}

std::string LogSubscriber::format(Level level, std::string_view target, std::string_view message,
                                  std::chrono::system_clock::time_point at) const {
    using namespace std::chrono;
    // `floor` rounds down even for times before the epoch, so the microseconds stay within 0 to
    // 999999; 42 is printed as ".000042".
    auto secs = floor<seconds>(at);
    auto micros = duration_cast<microseconds>(at - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::string stamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", fmt::gmtime(t), micros);

    auto idx = static_cast<std::size_t>(level);
    std::string line;
    line.reserve(stamp.size() + target.size() + message.size() + 32);
    if (config_.colour) {
        line.append(kDim).append(stamp).append(kReset).append(" ");
        line.append(kLevelColours[idx]).append(kLevelNames[idx]).append(kReset).append(" ");
        line.append(kDim).append(target).append(":").append(kReset).append(" ");
    } else {
        line.append(stamp).append(" ").append(kLevelNames[idx]).append(" ");
        line.append(target).append(": ");
    }
    append_message(line, message);
    line += '\n';
    return line;
}

void LogSubscriber::write(Level level, std::string_view target, std::string_view message) const {
    std::string line = format(level, target, message, std::chrono::system_clock::now());
    // The stream lock spans the write and the flush, so lines from several threads do not mix.
    // Formatting is done before it to keep the lock short.
    flockfile(out_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    funlockfile(out_);
}

bool install(std::unique_ptr<LogSubscriber> s) {
    LogSubscriber* expected = nullptr;
    // Only the exchange from null succeeds. On failure `s` still owns its subscriber and destroys
    // it on return.
    if (!g_installed.compare_exchange_strong(expected, s.get(), std::memory_order_acq_rel)) {
        return false;
    }
    s.release();  // lives until the process ends
    return true;
}

bool enabled(Level level, std::string_view target) { return current().enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
    current().write(level, target, message);
}

}  // namespace velta::log

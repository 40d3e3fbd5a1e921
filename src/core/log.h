/*
 * Formats log lines and passes them to the filter and the writer. The per-level helpers all
 * forward to emit, which asks enabled first and formats only when the line will be written; write
 * itself does no filtering.
 */
#pragma once
// Logging: one subscriber, standard output, targets are module paths such as
// "velta_mails_lib::storage::db". Lines are French.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velta::log {

// The numbers matter: the filter compares them by severity, and the writer uses them as indexes
// into its name table.
enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    // A disabled line costs no formatting, but the caller's arguments are still evaluated before
    // the call.
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) { emit(Level::Trace, t, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) { emit(Level::Debug, t, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) { emit(Level::Info, t, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) { emit(Level::Warn, t, f, std::forward<A>(a)...); }
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) { emit(Level::Error, t, f, std::forward<A>(a)...); }

}  // namespace velta::log

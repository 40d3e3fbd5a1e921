/*
 * Filters log lines by target prefix and level, then prints them to standard output, flushing
 * after each one.
 */
#include "core/log.h"

#include <cstdio>

namespace velta::log {

// Default filter "info,velta_mails_lib=debug" until the subscriber is configured.
bool enabled(Level level, std::string_view target) {
    if (target.rfind("velta_mails_lib", 0) == 0) return level >= Level::Debug;
    return level >= Level::Info;
}

void write(Level level, std::string_view target, std::string_view message) {
    static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    // The level's number indexes names, so both orders must match. Explicit lengths are needed
    // because a string_view may lack a terminating zero.
    std::fprintf(stdout, "%5s %.*s: %.*s\n", names[static_cast<int>(level)],
                 static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
                 message.data());
    std::fflush(stdout);
}

}  // namespace velta::log

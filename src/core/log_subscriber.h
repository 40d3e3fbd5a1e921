#pragma once
// The process's one log subscriber: filters records and writes each as one
// line "time LEVEL target: message" to its stream (standard error), whole and
// flushed at once, so a crash loses no line already logged.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/log_filter.h"

namespace velta::log {

// The filter variable; unset, blank or unreadable gives the default filter.
inline constexpr const char* kFilterVariable = "CORVANE_LOG";

struct LogConfig {
    LogFilter filter = LogFilter::default_filter();
    bool colour = true;
};

// Reads the filter variable and NO_COLOR (set to a non-empty value: no
// colour) through `getenv`, which answers nullptr for an unset variable.
LogConfig config_from_environment(const std::function<const char*(const char*)>& getenv);

class LogSubscriber {
public:
    LogSubscriber(LogConfig config, std::FILE* out) : config_(std::move(config)), out_(out) {}

    bool enabled(Level level, std::string_view target) const {
        return config_.filter.enabled(level, target);
    }
    void write(Level level, std::string_view target, std::string_view message) const;
    std::string format(Level level, std::string_view target, std::string_view message,
                       std::chrono::system_clock::time_point at) const;

private:
    LogConfig config_;
    std::FILE* out_;
};

// Makes `s` the process subscriber. The first one installed stays: a later
// call returns false and drops its argument.
bool install(std::unique_ptr<LogSubscriber> s);

}  // namespace velta::log

#pragma once
// The record filter: comma-separated directives such as
// "warn,velta_mails_lib=debug,velta_mails_lib::storage=trace". A bare level
// sets the default, "target=level" a module and everything below it, a bare
// target enables everything for it. The most specific matching target wins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace velta::log {

inline constexpr std::string_view kDefaultFilter = "info,velta_mails_lib=debug";

class LogFilter {
public:
    // nullopt when any directive cannot be read (the caller then falls back).
    static std::optional<LogFilter> parse(std::string_view filter_text);
    // The default filter above.
    static LogFilter default_filter();

    bool enabled(Level level, std::string_view target) const;

private:
    // Lowest severity that passes; 5 lets nothing through ("off").
    struct Directive {
        std::string target;
        int threshold;
    };
    void add(std::string_view target, int threshold);

    int default_threshold_ = static_cast<int>(Level::Error);
    int lowest_threshold_ = static_cast<int>(Level::Error);
    std::vector<Directive> directives_;  // most specific first
};

}  // namespace velta::log

#pragma once
// The start-up timing lines: "démarrage : <step> en <n> ms" measured from
// the previous mark, and "... au total" measured from the timer's creation.

#include <string_view>

#include "core/clock.h"

namespace velta::app {

struct StartupTimer {
    explicit StartupTimer(const Clock& clock = system_clock())
        : clock(&clock), start(clock.steady_now()), last(start) {}
    const Clock* clock;
    SteadyTime start;
    SteadyTime last;
};

// Logs the time since the last mark and moves the mark (also when info is off).
void startup_log_step(StartupTimer& timer, std::string_view step);
void startup_log_total(const StartupTimer& timer, std::string_view step);

}  // namespace velta::app

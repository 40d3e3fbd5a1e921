/*
 * Logs how long the start takes, step by step and in total, from one timer: steps ending 30 and 80
 * ms after its creation log 30 and 50.
 */
#include "launch/startup_timer.h"

#include <chrono>

#include "core/log.h"

namespace velta::app {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::app::startup";

long long whole_ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

void startup_log_step(StartupTimer& timer, std::string_view step) {
    // One reading ends this step and begins the next, so no time is lost between them.
    const SteadyTime now = timer.clock->steady_now();
    if (log::enabled(log::Level::Info, kLog)) log::info(kLog, "démarrage : {} en {} ms", step, whole_ms(now - timer.last));
    timer.last = now;
}

void startup_log_total(const StartupTimer& timer, std::string_view step) {
    if (!log::enabled(log::Level::Info, kLog)) return;
    log::info(kLog, "démarrage : {} en {} ms au total", step, whole_ms(timer.clock->steady_now() - timer.start));
}

}  // namespace velta::app

/*
 * Starts logging in a fixed order: GLib's records are routed only after our subscriber has been
 * installed successfully.
 */
#include "platform/log_init.h"

#include <cstdlib>

#include "core/log.h"
#include "core/log_subscriber.h"
#include "platform/glib_log_bridge.h"

namespace velta::log {

bool init() {
    auto config = config_from_environment([](const char* name) { return std::getenv(name); });
    if (!install(std::make_unique<LogSubscriber>(std::move(config), stderr))) return false;
    platform::route_glib_logs();
    return true;
}

}  // namespace velta::log

/*
 * Builds the subscriber from the environment and installs it; false means one was already
 * installed.
 */
#include <cstdlib>

#include "core/log.h"
#include "core/log_subscriber.h"

namespace velta::log {

bool init() {
    auto config = config_from_environment([](const char* name) { return std::getenv(name); });
    return install(std::make_unique<LogSubscriber>(std::move(config), stdout));
}

}  // namespace velta::log

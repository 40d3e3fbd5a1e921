/*
 * Builds the fixed host description the accept message carries and reads a clock as epoch
 * milliseconds.
 */
#include "bridge/host_device.h"

#include "bridge/host_session.h"

namespace velta::bridge {

json::Value bridge_host_device() {
    return json::Object{{"name", "Corvane sur Linux"}, {"platform", "linux"}};
}

std::int64_t now_millis(const Clock& clock) { return epoch_millis(clock.system_now()); }

}  // namespace velta::bridge

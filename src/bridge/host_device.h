#pragma once
// What the accept message says about this computer, and the bridge's times.

#include <cstdint>

#include "core/clock.h"
#include "json/value.h"

namespace velta::bridge {

// {"name": "Corvane sur Linux", "platform": "linux"}, the same in every language.
json::Value bridge_host_device();

// Milliseconds since 1970 from the clock's system time; 0 before 1970.
std::int64_t now_millis(const Clock& clock);

}  // namespace velta::bridge

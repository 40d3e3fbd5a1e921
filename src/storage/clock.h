#pragma once
// The wall clock of the store: Unix seconds in UTC.

#include <chrono>
#include <cstdint>

namespace velta::storage {

inline std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace velta::storage

#pragma once
// Cryptographic randomness from the kernel (getrandom(2)).

#include <cstdint>
#include <span>

#include "core/result.h"

namespace velta {

// Fills `out` completely, or fails with the system's error text (I/O kind).
Result<> fill_random(std::span<std::uint8_t> out);

}  // namespace velta

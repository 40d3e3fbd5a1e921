#pragma once
// A command's base64 argument (a .p12 file, an encrypted message) as bytes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::mail {

// Trimmed at both ends, then strict padded base64 with no white space
// inside; a failure is an invalid error naming what went wrong and where.
Result<std::vector<std::uint8_t>> decode_base64_arg(std::string_view text);

}  // namespace velta::mail

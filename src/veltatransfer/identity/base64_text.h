#pragma once
// The transfer feature's one base64 reading: Unicode white space trimmed at
// both ends, then strict standard base64. Failures carry the decoder's
// description in "invalid base64: {}", as a bare message.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::transfer {

Result<std::vector<std::uint8_t>> decode_base64_text(std::string_view text);

}  // namespace velta::transfer

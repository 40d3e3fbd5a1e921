#pragma once
// An RFC 3339 date-time read as Unix seconds: "2026-12-19T06:51:00Z", with
// "T", "t" or a blank between date and time, fractions of a second dropped,
// and "Z", "z" or a numeric offset. None for any other text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velta::veltatransfer {

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace velta::veltatransfer

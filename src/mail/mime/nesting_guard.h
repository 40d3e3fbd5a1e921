#pragma once
// GMime's parser recurses once per nested multipart or enclosed message, so
// hostile mail nested deep enough would overflow the stack. This pre-scan
// follows boundaries and enclosed headers without recursion and marks every
// container beyond a fixed depth as opaque application/octet-stream.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

inline constexpr std::size_t kMaxMimeDepth = 48;

// A rewritten copy when some container lies deeper than max_depth (or its
// boundary cannot be read), none when the message is left as it is.
std::optional<std::string> flatten_deep_nesting(std::string_view raw, std::size_t max_depth = kMaxMimeDepth);

}  // namespace velta::mail

#pragma once
// The one file-name sanitiser for every writer of attachment files.
// Attachment names come from the sender and may hold "../", absolute paths,
// control characters or bidi overrides that disguise an extension.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// Base name only, without control and bidi-control characters, trimmed and
// at most kMaxFileNameBytes (the extension kept where it fits). None for a
// name that is empty, "." or ".." afterwards.
std::optional<std::string> sanitize_attachment_file_name(std::string_view name);

}  // namespace velta::mail

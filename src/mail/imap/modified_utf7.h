#pragma once
// Modified UTF-7 for mailbox names (RFC 3501, 5.1.3).

#include <optional>
#include <string>
#include <string_view>

namespace velta::imap {

// UTF-8 text to modified UTF-7; "&" becomes "&-". None for invalid UTF-8.
std::optional<std::string> utf8_to_mutf7(std::string_view utf8);
// Modified UTF-7 to UTF-8; none when malformed.
std::optional<std::string> mutf7_to_utf8(std::string_view mutf7);

}  // namespace velta::imap

#pragma once
// Two small text cleaners; invalid UTF-8 is read as U+FFFD.

#include <string>
#include <string_view>

namespace velta::mail {

// Without the characters of the Unicode White_Space property.
std::string remove_whitespace(std::string_view text);
// Without C0 and C1 controls (U+0000-U+001F, U+007F-U+009F).
std::string remove_control_chars(std::string_view text);

}  // namespace velta::mail

#pragma once
// Unicode case and white-space helpers shared by the mail rules (subjects,
// senders, category rules). Invalid UTF-8 is read as U+FFFD.

#include <string>
#include <string_view>

namespace velta::mail {

// Full Unicode lower-casing (language-neutral).
std::string unicode_lower(std::string_view text);
// A-Z only.
std::string ascii_lower(std::string_view text);
// Unicode white space removed from both ends (or the start only).
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);

}  // namespace velta::mail

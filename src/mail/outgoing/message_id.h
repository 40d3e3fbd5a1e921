#pragma once
// Message-IDs of outgoing mail: the program's own form, and the checks
// applied to the ids a reply refers to.

#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

// "<" 32 lowercase hex digits of a random UUID "@" domain ">"; the domain is
// the trimmed text after the sender's last "@", or a placeholder under
// .invalid when there is none.
std::string make_message_id(std::string_view sender);

// Blanks and the runs of "<" and ">" at the ends removed, then "<" id ">";
// nothing for an empty rest. Nothing else is checked.
std::optional<std::string> bracket_message_id(std::string_view value);

// As bracket_message_id, but the rest must hold an "@" and only printable
// ASCII other than space, '"', '<', '>' and '\\'.
std::optional<std::string> validate_message_id(std::string_view value);

inline constexpr std::string_view kPlaceholderMessageIdDomain = "corvane.invalid";

}  // namespace velta::mail

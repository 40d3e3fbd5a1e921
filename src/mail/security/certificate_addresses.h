#pragma once
// The addresses a certificate names, compared as the signature check and the
// recipient lookup compare them: trimmed and A-Z lowered.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

// Each text trimmed of Unicode white space and A-Z lowered; order and count kept.
std::vector<std::string> trim_lowercase_addresses(std::span<const std::string> texts);
std::string trim_lowercase_address(std::string_view text);
// `address` is already trimmed and lowered; no address never matches.
bool certificate_matches_address(std::span<const std::string> emails, const std::optional<std::string>& address);


}  // namespace velta::mail

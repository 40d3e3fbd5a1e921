/*
 * Brings addresses to one trimmed, lower-case form and compares them in it.
 */
#include "mail/security/certificate_addresses.h"

#include "core/unicode_trim.h"

namespace velta::mail {

std::vector<std::string> trim_lowercase_addresses(std::span<const std::string> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(trim_lowercase_address(t));
    return out;
}

std::string trim_lowercase_address(std::string_view text) {
    std::string s(trim_unicode_whitespace(text));
    // Only A to Z change; bytes of non-ASCII characters stay as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only `emails` are folded here: an `address` with a capital letter never matches, and neither
// does an absent one.
bool certificate_matches_address(std::span<const std::string> emails, const std::optional<std::string>& address) {
    if (!address) return false;
    for (const auto& e : trim_lowercase_addresses(emails))
        if (e == *address) return true;
    return false;
}

}  // namespace velta::mail

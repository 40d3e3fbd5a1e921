#pragma once
// What the joining device makes of the text the user typed or scanned: an
// invitation deep link ("corvane://link/{id}", optionally "?a={api base}")
// or else a code to resolve.

#include <optional>
#include <string>
#include <string_view>

namespace velta::sync {

inline constexpr std::string_view kDeepLinkPrefix = "corvane://link/";

struct LinkInput {
    std::optional<std::string> link_id;   // from a deep link, not decoded
    std::optional<std::string> api_base;  // its first "a=" value, percent-decoded
    std::optional<std::string> code;      // the whole trimmed text otherwise
};

// Trimmed of Unicode white space; an empty text gives no field at all. In
// the "a" value only "%" and two hexadecimal digits are decoded ("+" stays),
// and invalid UTF-8 becomes U+FFFD.
LinkInput parse_link_input(std::string_view text);

}  // namespace velta::sync

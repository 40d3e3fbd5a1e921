#pragma once
// RTF to plain text, and the HTML an RTF body encapsulates ("fromhtml").

#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

struct RtfText {
    std::string text;                 // trimmed
    std::optional<std::string> html;  // only for "fromhtml" RTF with non-blank HTML

    bool operator==(const RtfText&) const = default;
};

RtfText rtf_to_text(std::string_view rtf);
std::string utf16_pair_to_string(char16_t high, char16_t low);

}  // namespace velta::mail

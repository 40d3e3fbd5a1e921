#pragma once
// A quick look for a protocol word in raw header text, ASCII case ignored.

#include <string_view>

#include "core/ascii_case.h"

namespace velta {

// Whether `text` holds `lower_needle` (given in lower case).
constexpr bool ascii_icontains(std::string_view text, std::string_view lower_needle) {
    if (lower_needle.empty()) return true;
    for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_needle[0]) continue;
        if (ascii_iequals(text.substr(i, lower_needle.size()), lower_needle)) return true;
    }
    return false;
}

}  // namespace velta

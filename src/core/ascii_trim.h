#pragma once
// Trimming of protocol text: spaces, tabs and line ends at either end, no
// other bytes (header values, FETCH sections, boundary lines).

#include <string_view>

namespace velta {

constexpr bool is_ascii_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view trim_ascii_line_space(std::string_view s) {
    while (!s.empty() && is_ascii_line_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_line_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace velta

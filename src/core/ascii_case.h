#pragma once
// ASCII-only case folding for protocol words (header names, charset labels,
// IMAP atoms, URL schemes): locale-independent, other bytes left as they are.

#include <string_view>

namespace velta {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace velta

#pragma once
// Smart-category names and their numbers: 0 primary, 1 newsletters,
// 2 promotions, 3 notifications. Exact, case-sensitive.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velta::mail {

std::optional<std::uint8_t> category_from_name(std::string_view name);
inline std::optional<std::uint8_t> parse_category(std::string_view name) {
    return category_from_name(name);
}

}  // namespace velta::mail

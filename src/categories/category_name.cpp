/*
 * Maps four exact lower-case names to the numbers 0 to 3; other text, "Primary" included, gives
 * nullopt.
 */
#include "categories/category_name.h"

namespace velta::mail {

std::optional<std::uint8_t> category_from_name(std::string_view name) {
    if (name == "primary") return 0;
    if (name == "newsletters") return 1;
    if (name == "promotions") return 2;
    if (name == "notifications") return 3;
    return std::nullopt;
}

}  // namespace velta::mail

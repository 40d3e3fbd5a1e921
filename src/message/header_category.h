#pragma once
// The automatic smart category of incoming mail from its sender, subject and
// raw header block: list, campaign and automatic-sender signals decide
// between primary, newsletters, promotions and notifications. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velta::search {

// 0 primary, 1 newsletters, 2 promotions, 3 notifications.
std::uint8_t categorize_by_headers(std::optional<std::string_view> sender, std::optional<std::string_view> subject,
                                   std::optional<std::string_view> header_block);
// "primary", "newsletters", "promotions" or "notifications".
std::string_view smart_category_name(std::uint8_t index);

}  // namespace velta::search

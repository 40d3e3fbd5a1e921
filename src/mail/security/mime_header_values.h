#pragma once
// Every value of one header in a raw header block, unfolded and trimmed.

#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

std::vector<std::string> mime_header_values(std::string_view header_block, std::string_view name);

}  // namespace velta::mail

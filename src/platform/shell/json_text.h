#pragma once
// Writing JSON text at the platform boundary (results of the shell's plugins).

#include <string>
#include <string_view>
#include <vector>

namespace velta::platform {

// A JSON string literal of UTF-8 text, quotes included.
std::string json_quote(std::string_view text);
std::string json_string_array(const std::vector<std::string>& items);

}  // namespace velta::platform

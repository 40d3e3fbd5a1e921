#pragma once
// Escapes the five XML special characters (& first, so entities it writes are
// not escaped again).

#include <string>
#include <string_view>

namespace velta {

std::string xml_escape(std::string_view text);

}  // namespace velta

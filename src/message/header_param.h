#pragma once
// A header value's leading part: the text before the first ";", trimmed of
// Unicode white space, with every "<" and ">" at either end removed.

#include <string>
#include <string_view>

namespace velta::mail {

std::string strip_param_and_brackets(std::string_view value);

}  // namespace velta::mail

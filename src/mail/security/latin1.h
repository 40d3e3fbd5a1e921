#pragma once
// ISO-8859-1 bytes as text: every byte is the code point of the same value.

#include <string>
#include <string_view>

namespace velta::mail {

std::string latin1_to_utf8(std::string_view bytes);

}  // namespace velta::mail

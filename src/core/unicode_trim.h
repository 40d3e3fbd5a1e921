#pragma once
// Trimming of Unicode white space (the White_Space property) at both ends of
// UTF-8 text. Bytes that are not UTF-8 are kept as text.

#include <string_view>

namespace velta {

std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace velta

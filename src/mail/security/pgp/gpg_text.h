#pragma once
// Text read from gpg: UTF-8 with every invalid sequence replaced by U+FFFD.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velta::mail {

std::string gpg_text(std::string_view bytes);
std::string gpg_text(std::span<const std::uint8_t> bytes);

}  // namespace velta::mail

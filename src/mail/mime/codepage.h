#pragma once
// Windows code page numbers as decoders, for RTF and TNEF strings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velta::mail {

using TextDecoder = std::function<std::string(std::string_view)>;

TextDecoder codepage_decoder(std::uint32_t codepage);
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_latin1(std::string_view bytes);

}  // namespace velta::mail

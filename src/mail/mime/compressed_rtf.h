#pragma once
// RTF compression of [MS-OXRTFCP] ("LZFu") and its stored form ("MELA").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

inline constexpr std::size_t kMaxRtfBytes = 8u << 20;

// None for input shorter than the 16-byte header or of an unknown type;
// a truncated or damaged stream gives what decompressed, at most the cap.
std::optional<std::string> decompress_rtf(std::string_view bytes);
std::string lzfu_decompress(std::string_view payload, std::size_t cap);

}  // namespace velta::mail

#pragma once
// Undoing a body part's Content-Transfer-Encoding.

#include <cstdint>
#include <string_view>
#include <vector>

namespace velta::mail {

std::vector<std::uint8_t> decode_quoted_printable(std::string_view body);
// base64 and quoted-printable are undone; any other encoding (or none)
// leaves the body byte for byte.
std::vector<std::uint8_t> decode_content_transfer_encoding(std::string_view header_block, std::string_view body);

}  // namespace velta::mail

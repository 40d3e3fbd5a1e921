#pragma once
// Forgiving base64 of mail bodies and headers, and the exact decoder behind it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velta::mail {

// Standard alphabet. `padded`: the length must be a multiple of four with
// "=" padding; otherwise no "=" may appear. Non-zero trailing bits fail.
std::optional<std::vector<std::uint8_t>> b64_decode_exact(std::string_view text, bool padded);

// ASCII white space removed, then padded, then with one trailing "=" dropped
// unpadded; empty when neither decodes.
std::vector<std::uint8_t> b64_decode_lenient(std::string_view text);

}  // namespace velta::mail

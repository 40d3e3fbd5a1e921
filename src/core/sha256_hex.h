#pragma once
// The SHA-256 digest of some bytes as 64 lowercase hexadecimal digits, the
// form published digests and pins are written in.

#include <span>
#include <string>
#include <string_view>

namespace velta {

// Empty when the digest cannot be computed.
std::string sha256_hex(std::string_view bytes);

// A finished digest written in that form.
std::string lower_hex(std::span<const unsigned char> digest);

}  // namespace velta

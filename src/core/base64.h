#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None for anything that is not padded standard base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The same strict reading (canonical padding, zero unused bits), with a
// description of the first fault when it fails: "Invalid symbol {}, offset
// {}.", "Invalid input length: {}", "Invalid last symbol {}, offset {}." or
// "Invalid padding".
struct Base64Checked {
    std::vector<std::uint8_t> bytes;
    std::string fault;  // empty when the text decoded
};
Base64Checked base64_decode_checked(std::string_view text);

// URL-safe base64 ("-" and "_") without padding.
std::string base64url_nopad_encode(std::span<const std::uint8_t> bytes);
// Strict reading of that form, with the descriptions above: "=", white space
// or any other stray character is an invalid symbol, a single trailing
// symbol an invalid length, set unused bits an invalid last symbol.
Base64Checked base64url_nopad_decode_checked(std::string_view text);
// base64url (RFC 4648 section 5) without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: only the url alphabet, no "=", zero unused bits; the fault is
// described as above ("Invalid symbol 61, offset 4." for a padding "=").
Base64Checked base64url_decode_checked(std::string_view text);

}  // namespace velta

#pragma once
// Bytes in a named MIME character set as UTF-8 text. Labels are looked up as
// the WHATWG Encoding Standard does; unknown labels fall back to lossy UTF-8.
// No byte-order mark is sniffed or removed; malformed input becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

// The standard's encoding name for a label ("latin1" -> "windows-1252"), or
// none for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes with the encoding of that standard name (as encoding_for_label
// gives it); none for a name without a decoder.
std::optional<std::string> decode_with_encoding(std::string_view encoding, std::string_view bytes);

// The label is cut at "*" (RFC 2231 language) and stripped of quotes first.
std::string decode_charset(std::string_view label, std::string_view bytes);
// The same, taking the bytes: text already in valid UTF-8 under a UTF-8 (or
// unknown) label is moved, not copied.
std::string decode_charset_moved(std::string_view label, std::string bytes);
// The same function under the name the conversation code uses.
inline std::string decode_charset_text(std::string_view label, std::string_view bytes) {
    return decode_charset(label, bytes);
}

}  // namespace velta::mail

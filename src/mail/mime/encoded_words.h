#pragma once
// RFC 2047 encoded words in header values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

struct EncodedWord {
    std::vector<std::uint8_t> bytes;  // decoded, not yet converted to text
    std::string_view charset;         // as written, a slice of the input
    std::size_t end = 0;              // just past the closing "?="
};

std::optional<EncodedWord> parse_encoded_word(std::string_view text, std::size_t pos);
std::vector<std::uint8_t> decode_q_text(std::string_view encoded);
// A raw header value as text: encoded words decoded (adjacent words of one
// label joined before conversion), a value that is not UTF-8 read lossily.
std::string decode_header_text(std::string_view raw);

}  // namespace velta::mail

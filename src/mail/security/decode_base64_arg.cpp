/*
 * Trims and strictly decodes base64 text; when decoding fails, a second scan of the trimmed text
 * works out the message.
 */
#include "mail/security/decode_base64_arg.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/unicode_trim.h"

namespace velta::mail {

namespace {

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// What the strict decoder refused, for the user's error text.
std::string describe(std::string_view s) {
    // Just the trailing run of "=" counts as padding, so in "ab=c" the "=" is reported as symbol
    // 61, offset 2.
    std::size_t data_end = s.size();
    while (data_end > 0 && s[data_end - 1] == '=') --data_end;
    for (std::size_t i = 0; i < data_end; ++i)
        if (!in_alphabet(s[i]))
            return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(s[i])), i);
    if (s.size() % 4 != 0) return "Invalid input length.";
    // "A===" has three "=" after one data symbol, so the report is symbol 61, offset 1.
    if (s.size() - data_end > 2) return fmt::format("Invalid symbol {}, offset {}.", unsigned('='), data_end);
    if (s.size() - data_end > 0 || data_end % 4 != 0) return "Invalid padding.";
    return fmt::format("Invalid last symbol {}, offset {}.",
                       static_cast<unsigned>(static_cast<unsigned char>(s[data_end - 1])), data_end - 1);
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_arg(std::string_view text) {
    // Offsets in the error text count from the trimmed start, not from the start of the argument.
    const std::string_view s = trim_unicode_whitespace(text);
    if (auto bytes = base64_decode(s)) return std::move(*bytes);
    return AppError::invalid(describe(s));
}

}  // namespace velta::mail

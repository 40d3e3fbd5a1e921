#include "mail/mime/transfer_encoding.h"

#include <string>

#include "mail/security/b64_lenient.h"
#include "mail/security/mime_header_values.h"
#include "text/unicode_text.h"

namespace velta::mail {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> decode_quoted_printable(std::string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c != '=') {
            out.push_back(static_cast<std::uint8_t>(c));
            continue;
        }
        if (i + 1 < n && s[i + 1] == '\n') {
            i += 1;
        } else if (i + 2 < n && s[i + 1] == '\r' && s[i + 2] == '\n') {
            i += 2;
        } else if (i + 2 < n && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<std::uint8_t>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back('=');
        }
    }
    return out;
}

std::vector<std::uint8_t> decode_content_transfer_encoding(std::string_view header_block, std::string_view body) {
    const auto values = mime_header_values(header_block, "content-transfer-encoding");
    std::string cte = values.empty() ? std::string() : std::string(trim_unicode_space(values.front()));
    for (char& c : cte)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (cte == "base64") return b64_decode_lenient(body);
    if (cte == "quoted-printable") return decode_quoted_printable(body);
    return {body.begin(), body.end()};
}

}  // namespace velta::mail

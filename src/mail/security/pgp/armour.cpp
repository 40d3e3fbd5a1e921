/*
 * Gathers the base64 lines after the first armour marker into one string and decodes it in one go,
 * so line breaks and blanks at line ends never reach the decoder.
 */
#include "mail/security/pgp/armour.h"

#include <string>
#include <string_view>

#include "core/base64.h"
#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/gpg_text.h"

namespace velta::mail {

namespace {
std::string_view trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> pgp_dearmor(std::span<const std::uint8_t> data) {
    const std::string text = gpg_text(data);
    const std::size_t begin = text.find("-----BEGIN PGP ");
    if (begin == std::string::npos) return std::nullopt;
    const std::size_t eol = text.find('\n', begin);
    if (eol == std::string::npos) return std::nullopt;
    std::string b64;
    bool header = true;
    for (std::string_view raw : text_lines(std::string_view(text).substr(eol + 1))) {
        const std::string_view line = trim(raw);
        // A line with a colon cannot be base64, so it is skipped as an armour header. Data starts
        // after the blank line, or directly with the first line without a colon, which is then
        // kept as data.
        if (header) {
            if (line.empty()) {
                header = false;
                continue;
            }
            if (line.find(':') != std::string_view::npos) continue;
            header = false;
            b64 += line;
            continue;
        }
        if (line.size() > 12 && line.starts_with("-----END PGP ")) break;
        if (line.empty()) continue;
        // A leading '=' marks the checksum line, which ends the data just as an END line or the
        // end of the text does.
        if (line.front() == '=') break;
        b64 += line;
    }
    auto bytes = base64_decode(b64);
    // Only the canonical form: unused trailing bits must be zero.
    if (!bytes || base64_encode(*bytes) != b64) return std::nullopt;
    return bytes;
}

}  // namespace velta::mail

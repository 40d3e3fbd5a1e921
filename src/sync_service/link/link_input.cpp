/*
 * Turns typed or scanned text into a LinkInput by trimming it and then splitting it by hand as a
 * deep link, or keeping it whole as a code. A link is cut at the first "?" and its query is walked
 * piece by piece at "&" until an "a=" piece is found. The result owns its strings, so the caller's
 * text may go away afterwards.
 */
#include "sync_service/link/link_input.h"

#include "text/unicode_text.h"
#include "text/utf8_lossy.h"

namespace velta::sync {

namespace {

int link_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both digits must be present and valid before anything is consumed. Otherwise the "%" is copied
// as it stands and the next characters are read normally, so "%4" and "%zz" come through unchanged
// while "%2F" gives 2 * 16 + 15 = 47, a "/".
std::string link_percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && link_hex_digit(s[i + 1]) >= 0 &&
            link_hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(link_hex_digit(s[i + 1]) * 16 + link_hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

LinkInput parse_link_input(std::string_view text) {
    const std::string_view trimmed = mail::trim_unicode_space(text);
    LinkInput input;
    if (trimmed.empty()) return input;
    // The prefix comparison is case-sensitive, and text that does not match it is taken as a code.
    if (!trimmed.starts_with(kDeepLinkPrefix)) {
        input.code = std::string(trimmed);
        return input;
    }
    std::string_view rest = trimmed.substr(kDeepLinkPrefix.size());
    const std::size_t question = rest.find('?');
    // Without a "?" the position is npos and substr takes the whole rest. An id of no characters
    // is still set, as an empty string rather than as nullopt.
    input.link_id = std::string(rest.substr(0, question));
    if (question == std::string_view::npos) return input;
    std::string_view query = rest.substr(question + 1);
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (piece.starts_with("a=")) {
            // Decoding comes before the UTF-8 repair because escapes can produce arbitrary bytes.
            // For "x=1&a=b%2Fc" the first piece is skipped and the second gives "b/c". The loop
            // stops there, so a later "a=" is ignored.
            input.api_base = mail::utf8_lossy(link_percent_decoded(piece.substr(2)));
            break;
        }
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return input;
}

}  // namespace velta::sync

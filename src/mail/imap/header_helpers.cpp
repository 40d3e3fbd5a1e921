/*
 * Extracts message ids from header text and answers yes-or-no questions about the flags of a FETCH
 * item. Each bracketed part is trimmed, then tested for white space by a small UTF-8 decoder.
 * System flags are compared exactly and keywords without ASCII case; an item that carries no flags
 * answers false.
 */
#include "mail/imap/header_helpers.h"

#include <algorithm>

#include "core/ascii_case.h"
#include "core/unicode_trim.h"

namespace velta::imap {

namespace {

bool iequals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

bool is_unicode_space(char32_t c) {
    // These are the code points with the Unicode White_Space property; the zero-width space U+200B
    // is not among them.
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Any Unicode white space in UTF-8 text (bytes that are not UTF-8 are not space).
bool has_unicode_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = b;
        std::size_t n = 1;
        if (b >= 0xC0 && b < 0xE0 && i + 1 < s.size()) {
            // Bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space.
            cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            n = 2;
        } else if (b >= 0xE0 && b < 0xF0 && i + 2 < s.size()) {
            cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            n = 3;
        } else if (b >= 0xF0) {
            // No white space lies above U+FFFF, so a four-byte sequence is stepped over undecoded.
            // A step past the end just ends the loop.
            n = 4;
            cp = 0xFFFD;
        }
        if (is_unicode_space(cp)) return true;
        i += n;
    }
    return false;
}

bool has_keyword(const FetchData& item, std::string_view keyword) {
    if (!item.flags) return false;
    for (const auto& f : *item.flags)
        if (iequals(f, keyword)) return true;
    return false;
}

}  // namespace

std::vector<std::string> parse_message_ids(std::string_view text) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    for (;;) {
        // "<a@b> <x> <a@b>" yields only "a@b": "x" has no "@" and the last one is a duplicate.
        const std::size_t open = text.find('<', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('>', open + 1);
        // An unclosed bracket ends the scan, and the ids found before it are still returned.
        if (close == std::string_view::npos) break;
        const std::string id(trim_unicode_whitespace(text.substr(open + 1, close - open - 1)));
        if (id.find('@') != std::string::npos && !has_unicode_space(id) &&
            std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
        pos = close + 1;
    }
    return ids;
}

bool has_system_flag(const FetchData& item, std::string_view flag) {
    if (!item.flags) return false;
    for (const auto& f : *item.flags)
        if (f == flag) return true;
    return false;
}

ReplyFlags fetch_reply_flags(const FetchData& item) {
    return {has_system_flag(item, "\\Answered"), has_keyword(item, "$Forwarded")};
}

bool has_mdn_sent_flag(const FetchData& item) { return has_keyword(item, "$MDNSent"); }

}  // namespace velta::imap

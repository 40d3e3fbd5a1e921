/*
 * Converts folder names between UTF-8 and the modified UTF-7 that IMAP uses for mailbox names.
 * Encoding gathers non-printable and non-ASCII characters as UTF-16 units and writes each run as
 * one base64 block between '&' and '-'; decoding reverses this. Invalid input in either direction
 * gives no value rather than a partly converted name.
 */
#include "mail/imap/modified_utf7.h"

#include <cstdint>
#include <vector>

namespace velta::imap {

namespace {

// Base64 with ',' in place of '/', which often separates folder levels. The order has to agree
// with alphabet_index, or encoded names would not decode back.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Decodes one UTF-8 code point at `i`; none when invalid.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; a stray continuation byte gives 0 and is
    // rejected. For C3 BC the length is 2, the lead leaves 3, and the next byte makes it (3 << 6)
    // | 0x3c = 0xfc, "ü".
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 2) return std::nullopt;
        cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 would decode to 0, below the two-byte minimum of 0x80), values
    // beyond Unicode and surrogates. `i` moves on only after this check.
    if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
    i += static_cast<std::size_t>(len);
    return cp;
}

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Writes the gathered units as one block and empties the list; with none pending it writes
// nothing. "ü" is the unit 0x00fc: its 16 bits give A (0), P (15) and, with the last four bits
// padded by two zeros, w (48), so the result is "&APw-". There is no '=' padding.
void flush_utf16(std::string& out, std::vector<std::uint16_t>& units) {
    if (units.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int nbits = 0;
    for (auto u : units) {
        bits = (bits << 16) | u;
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            out += kAlphabet[(bits >> nbits) & 0x3f];
        }
    }
    if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 0x3f];
    out += '-';
    units.clear();
}

}  // namespace

std::optional<std::string> utf8_to_mutf7(std::string_view utf8) {
    std::string out;
    std::vector<std::uint16_t> pending;
    for (std::size_t i = 0; i < utf8.size();) {
        auto cp = next_code_point(utf8, i);
        if (!cp) return std::nullopt;
        if (*cp >= 0x20 && *cp <= 0x7e) {
            // The pending run has to be written before the plain character to keep the order.
            // Neighbouring non-ASCII characters thus share one block.
            flush_utf16(out, pending);
            if (*cp == '&')
                out += "&-";
            else
                out += static_cast<char>(*cp);
        } else if (*cp >= 0x10000) {
            // Beyond 0xffff a character takes two units: U+1F600 leaves 0xf600, which splits into
            // 0xd83d and 0xde00.
            char32_t v = *cp - 0x10000;
            pending.push_back(static_cast<std::uint16_t>(0xd800 | (v >> 10)));
            pending.push_back(static_cast<std::uint16_t>(0xdc00 | (v & 0x3ff)));
        } else {
            pending.push_back(static_cast<std::uint16_t>(*cp));
        }
    }
    // A name that ends in non-ASCII text still has its last run pending here.
    flush_utf16(out, pending);
    return out;
}

std::optional<std::string> mutf7_to_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        // Encoded names consist of printable ASCII only, so raw UTF-8 or a control character makes
        // the name invalid.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return std::nullopt;
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // '-' is not in the alphabet, so the first one closes the block; a block left open is an
        // error.
        auto end = s.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        // "&-" stands for a literal '&', so "A&-B" decodes to "A&B".
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::uint32_t bits = 0;
        int nbits = 0;
        std::vector<std::uint16_t> units;
        for (std::size_t k = i + 1; k < end; ++k) {
            int v = alphabet_index(s[k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            nbits += 6;
            // At most 15 bits wait between characters, so adding six never overflows the 32-bit
            // buffer; older bits shifted up are masked off.
            if (nbits >= 16) {
                nbits -= 16;
                units.push_back(static_cast<std::uint16_t>((bits >> nbits) & 0xffff));
            }
        }
        for (std::size_t k = 0; k < units.size(); ++k) {
            char32_t u = units[k];
            if (u >= 0xd800 && u <= 0xdbff) {
                // A high surrogate counts only with a low one right behind it. The pair 0xd83d,
                // 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600, and the extra step skips the
                // second unit.
                if (k + 1 >= units.size() || units[k + 1] < 0xdc00 || units[k + 1] > 0xdfff)
                    return std::nullopt;
                u = 0x10000 + ((u - 0xd800) << 10) + (units[k + 1] - 0xdc00);
                ++k;
            } else if (u >= 0xdc00 && u <= 0xdfff) {
                return std::nullopt;
            }
            put_utf8(out, u);
        }
        i = end + 1;
    }
    return out;
}

}  // namespace velta::imap

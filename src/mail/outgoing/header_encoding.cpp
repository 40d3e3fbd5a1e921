#include "mail/outgoing/header_encoding.h"

#include <algorithm>
#include <span>

#include "core/base64.h"

namespace velta::mail {

namespace {

constexpr std::size_t kLineLimit = 78;
constexpr std::size_t kWordLimit = 75;  // RFC 2047 bound for one encoded word
constexpr std::string_view kWordHead = "=?UTF-8?B?";
constexpr std::string_view kWordTail = "?=";

std::string b_word(std::string_view bytes) {
    auto b64 = base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string out;
    out.reserve(kWordHead.size() + b64.size() + kWordTail.size());
    out += kWordHead;
    out += b64;
    out += kWordTail;
    return out;
}

// Length of the UTF-8 sequence led by `c` (1 for stray bytes).
std::size_t utf8_len(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// Encoded words of at most `first_bytes` bytes for the first and
// `next_bytes` for the others, never cutting a character, joined by spaces.
std::string split_words(std::string_view value, std::size_t first_bytes, std::size_t next_bytes) {
    std::string out;
    std::size_t i = 0;
    std::size_t limit = first_bytes;
    if (value.empty()) return b_word("");
    while (i < value.size()) {
        std::size_t end = i;
        std::size_t aligned = i;  // the last cut that leaves a multiple of 3 bytes
        while (end < value.size()) {
            std::size_t n = utf8_len(static_cast<unsigned char>(value[end]));
            if (end + n > value.size()) n = value.size() - end;
            if (end + n - i > limit && end > i) break;
            end += n;
            if ((end - i) % 3 == 0) aligned = end;
        }
        // Readers such as GMime decode adjacent words as one base64 stream,
        // which padding in the middle would end: only the last word may
        // need it.
        if (end < value.size() && aligned > i) end = aligned;
        if (!out.empty()) out += ' ';
        out += b_word(value.substr(i, end - i));
        i = end;
        limit = next_bytes;
    }
    return out;
}

// Bytes of text that fit in an encoded word of `columns` characters.
std::size_t word_bytes(std::size_t columns) {
    std::size_t room = columns > kWordHead.size() + kWordTail.size() + 4
                           ? columns - kWordHead.size() - kWordTail.size()
                           : 4;
    return room / 4 * 3;
}

bool is_atext(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token_char(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_attribute_char(unsigned char c) { return is_token_char(c) && c != '*' && c != '\'' && c != '%'; }

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

bool is_printable_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string encode_header_word(std::string_view value) {
    if (is_printable_ascii(value)) return std::string(value);
    return b_word(value);
}

std::string encode_unstructured(std::string_view name, std::string_view value) {
    // Readers trim the ends, decode anything that looks like an encoded word
    // and cannot fold a run without spaces: such values travel encoded too.
    bool plain = is_printable_ascii(value) && value.find("=?") == std::string_view::npos &&
                 (value.empty() || (value.front() != ' ' && value.back() != ' '));
    if (plain) {
        // A run of text without spaces cannot be folded: one that would not
        // fit on the header's first line travels as encoded words, which fold.
        const std::size_t longest = kLineLimit > name.size() + 2 ? kLineLimit - name.size() - 2 : 1;
        std::size_t run = 0;
        for (char c : value) {
            run = c == ' ' ? 0 : run + 1;
            if (run > longest) plain = false;
        }
    }
    if (plain) return std::string(value);
    return split_words(value, word_bytes(kLineLimit - name.size() - 2), word_bytes(kWordLimit));
}

std::string encode_phrase(std::string_view name) {
    if (!is_printable_ascii(name)) return split_words(name, word_bytes(kWordLimit), word_bytes(kWordLimit));
    bool atoms = !name.empty() && name.front() != ' ' && name.back() != ' ' &&
                 name.find("  ") == std::string_view::npos && name.find("=?") == std::string_view::npos;
    for (unsigned char c : name)
        if (c != ' ' && !is_atext(c)) atoms = false;
    std::string out = atoms ? std::string(name) : quoted(name);
    // Folding happens only at spaces: a run too long for a continuation
    // line travels as encoded words instead.
    std::size_t run = 0;
    for (char c : out) {
        run = c == ' ' ? 0 : run + 1;
        if (run > kLineLimit - 1) return split_words(name, word_bytes(kWordLimit), word_bytes(kWordLimit));
    }
    return out;
}

std::string encode_parameter(std::string_view name, std::string_view value) {
    bool token = !value.empty();
    for (unsigned char c : value)
        if (!is_token_char(c)) token = false;
    if (token) return std::string(name) + "=" + std::string(value);
    if (is_printable_ascii(value)) return std::string(name) + "=" + quoted(value);

    // RFC 2231: percent-encoded UTF-8, cut into numbered sections when long.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> pieces;
    std::string cur = "utf-8''";
    for (unsigned char c : value) {
        std::string enc;
        if (is_attribute_char(c)) {
            enc = static_cast<char>(c);
        } else {
            enc = {'%', kHex[c >> 4], kHex[c & 15]};
        }
        if (cur.size() + enc.size() > 60) {
            pieces.push_back(std::move(cur));
            cur.clear();
        }
        cur += enc;
    }
    pieces.push_back(std::move(cur));
    if (pieces.size() == 1) return std::string(name) + "*=" + pieces[0];
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += "; ";
        out += std::string(name) + "*" + std::to_string(i) + "*=" + pieces[i];
    }
    return out;
}

std::string fold_header(std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(name.size() + value.size() + 8);
    out += name;
    out += ':';
    std::size_t col = out.size();
    std::size_t i = 0;
    // A first word too long for the field's own line (an encoded word after
    // a long name) starts on a continuation line instead.
    const std::size_t first_end = std::min(value.find(' ', 1), value.size());
    if (!value.empty() && col + 1 + first_end > kLineLimit && first_end + 1 <= kLineLimit) {
        out += "\r\n";
        col = 0;
    }
    out += ' ';
    ++col;
    while (i < value.size()) {
        // The next piece runs up to (not including) the next space after the first byte.
        std::size_t next = value.find(' ', i + 1);
        if (next == std::string_view::npos) next = value.size();
        std::string_view piece = value.substr(i, next - i);
        if (i > 0 && piece.front() == ' ' && col + piece.size() > kLineLimit && col > 1) {
            out += "\r\n";
            col = 0;
        }
        out += piece;
        col += piece.size();
        i = next;
    }
    out += "\r\n";
    return out;
}

}  // namespace velta::mail

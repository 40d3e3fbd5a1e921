/*
 * Turns raw header values into text by finding encoded words, decoding their base64 or Q bytes and
 * converting those bytes by charset. decode_header_text walks the value from left to right,
 * collects the bytes of neighbouring words that share a label in a run, and flushes the run when
 * other text or another label follows. parse_encoded_word gives no value for a malformed word,
 * whose characters are then copied through as they stand.
 */
#include "mail/mime/encoded_words.h"

#include "mail/mime/charset.h"
#include "mail/mime/text_cleaners.h"
#include "text/utf8_lossy.h"
#include "mail/security/b64_lenient.h"
#include "core/ascii_case.h"

namespace velta::mail {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_fold_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t utf8_char_len(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
}

}  // namespace

std::vector<std::uint8_t> decode_q_text(std::string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            out.push_back(0x20);
        } else if (c == '=' && s.size() - i >= 3) {
            // Without two hex digits the = is kept and the next characters are read normally: =3D
            // gives one = byte, while =ZZ stays =ZZ.
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
                i += 2;
            } else {
                out.push_back('=');
            }
        } else {
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

std::optional<EncodedWord> parse_encoded_word(std::string_view text, std::size_t p) {
    if (p > text.size() || text.size() - p < 2 || text.compare(p, 2, "=?") != 0) return std::nullopt;
    const std::size_t label_start = p + 2;
    const std::size_t q1 = text.find('?', label_start);
    if (q1 == std::string_view::npos || q1 == label_start) return std::nullopt;
    const std::size_t q2 = text.find('?', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    // The search starts past the second separator, so in ?Q?=41?= the ?= in front of 41 is not
    // taken for the end of the word.
    const std::size_t close = text.find("?=", q2 + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view encoded = text.substr(q2 + 1, close - q2 - 1);
    for (char c : encoded)
        if (is_fold_space(c)) return std::nullopt;
    const std::string_view token = text.substr(q1 + 1, q2 - q1 - 1);
    if (token.size() != 1) return std::nullopt;
    EncodedWord word;
    word.charset = text.substr(label_start, q1 - label_start);
    word.end = close + 2;
    if (token[0] == 'B' || token[0] == 'b') {
        std::string clean = remove_whitespace(encoded);
        while (!clean.empty() && clean.back() == '=') clean.pop_back();
        // The padding is already stripped, so missing or surplus = signs at the end make no
        // difference to either attempt.
        auto bytes = b64_decode_exact(clean, true);
        if (!bytes) bytes = b64_decode_exact(clean, false);
        if (!bytes) return std::nullopt;
        word.bytes = std::move(*bytes);
    } else if (token[0] == 'Q' || token[0] == 'q') {
        word.bytes = decode_q_text(encoded);
    } else {
        return std::nullopt;
    }
    return word;
}

std::string decode_header_text(std::string_view raw) {
    // A value that fails this test is returned at once, with its encoded words left undecoded.
    // Past this line the lead byte gives the true length of a character, as utf8_char_len assumes.
    if (!is_valid_utf8_text(raw)) return utf8_lossy(raw);
    std::string out;
    out.reserve(raw.size());
    std::optional<std::string> run_label;
    std::string run_bytes;
    auto flush = [&] {
        if (!run_label) return;
        out.append(decode_charset(*run_label, run_bytes));
        run_label.reset();
        run_bytes.clear();
    };
    std::size_t pos = 0;
    while (pos < raw.size()) {
        auto word = raw[pos] == '=' ? parse_encoded_word(raw, pos) : std::nullopt;
        if (!word) {
            flush();
            const std::size_t n = utf8_char_len(raw, pos);
            out.append(raw.substr(pos, n));
            pos += n;
            continue;
        }
        // Bytes are joined before conversion because a character may be split between words:
        // =?utf-8?Q?=C3?= =?utf-8?Q?=A9?= collects C3 A9 and yields é, where separate conversion
        // would see two broken halves.
        if (run_label && ascii_iequals(*run_label, word->charset)) {
            run_bytes.append(word->bytes.begin(), word->bytes.end());
        } else {
            flush();
            run_label = std::string(word->charset);
            run_bytes.assign(word->bytes.begin(), word->bytes.end());
        }
        pos = word->end;
        std::size_t ws_end = pos;
        while (ws_end < raw.size() && is_fold_space(raw[ws_end])) ++ws_end;
        // White space is dropped only between two encoded words. Before ordinary text or at the
        // end of the value pos stays put, and the space is copied by the next rounds.
        if (ws_end > pos && ws_end < raw.size() && raw[ws_end] == '=' && parse_encoded_word(raw, ws_end))
            pos = ws_end;
    }
    flush();
    return out;
}

}  // namespace velta::mail

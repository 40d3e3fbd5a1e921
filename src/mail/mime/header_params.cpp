/*
 * Splits the parameters off a header value and decodes their RFC 2231 forms in two passes.
 * parse_header_params cuts the text after the first ";" into lower-case names and unquoted values,
 * then passes the list to decode_rfc2231_params. That groups the pieces by base name, joins and
 * decodes each group and puts the result where the group's first piece stood. An IMAP body
 * structure enters at the second step, so names must already be lower case there: the grouping
 * compares them byte for byte.
 */
#include "mail/mime/header_params.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/unicode_trim.h"
#include "mail/mime/charset.h"

namespace velta::mail {

namespace {

// A piece count far above any real value: a hostile header must not make
// us sort or join without bound.
constexpr unsigned kMaxPieces = 1000;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Cuts white space at the front only. The trimmed view still points into s, so the distance
// between the two starts is the length to drop. Input of nothing but white space gives an empty
// view, which callers test before they read rest[0].
std::string_view trim_start(std::string_view s) {
    const std::string_view t = trim_unicode_whitespace(s);
    return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// The value of one hex digit, or -1 for any other character, which percent_decode uses as its
// validity test.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it stays as written, so a
// malformed value loses no text. The result is raw bytes in the sender's charset, not yet text.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// One parameter name split into its base, its piece number and whether
// the piece is percent-encoded.
struct NamePart {
    std::string base;
    std::optional<unsigned> piece;  // none: a single value
    bool encoded = false;
    bool extended() const { return piece || encoded; }
};

// Reads the name from its end: first the "*" for encoding, then the piece number. "filename*1*"
// gives base "filename", piece 1, encoded; "filename*" gives no piece. A suffix that is not one to
// four digits stays in the base, so "a*b" is an ordinary name, and the digit limit keeps v from
// overflowing.
NamePart split_name(const std::string& name) {
    NamePart p;
    std::string_view n = name;
    if (n.ends_with('*')) {
        p.encoded = true;
        n.remove_suffix(1);
    }
    const auto star = n.rfind('*');
    if (star != std::string_view::npos && star + 1 < n.size() &&
        std::all_of(n.begin() + static_cast<std::ptrdiff_t>(star) + 1, n.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        n.size() - star - 1 <= 4) {
        unsigned v = 0;
        for (char c : n.substr(star + 1)) v = v * 10 + static_cast<unsigned>(c - '0');
        p.piece = v;
        n = n.substr(0, star);
    }
    p.base = std::string(n);
    return p;
}

}  // namespace

HeaderParams decode_rfc2231_params(HeaderParams raw) {
    using Pieces = std::map<unsigned, std::pair<std::string, bool>>;  // number -> value, encoded
    // First pass: collect the pieces of each base name, sorted by number whatever their order in
    // the header. names stays index for index with raw for the second pass.
    std::map<std::string, Pieces> extended;
    std::vector<NamePart> names;
    names.reserve(raw.size());
    for (auto& [name, value] : raw) {
        names.push_back(split_name(name));
        const NamePart& p = names.back();
        if (!p.extended()) continue;
        const unsigned number = p.piece.value_or(0);
        // The value is copied, not moved, because raw may be returned as it is below. try_emplace
        // keeps the first of two pieces with the same number; "name*" counts as piece 0 and so
        // competes with "name*0".
        if (number < kMaxPieces) extended[p.base].try_emplace(number, value, p.encoded);
    }
    if (extended.empty()) return raw;
    HeaderParams out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const NamePart& p = names[i];
        auto ext = extended.find(p.base);
        if (ext == extended.end()) {
            out.push_back(std::move(raw[i]));
            continue;
        }
        if (!p.extended()) continue;  // the extended form wins
        if (ext->second.empty()) continue;  // written already
        // Pieces count from 0 without a gap; whatever follows a gap is lost.
        std::string charset;
        std::string bytes;
        // With pieces 0, 1 and 3, expect is 2 when 3 arrives, and the loop stops with two pieces
        // joined.
        unsigned expect = 0;
        for (auto& [number, piece] : ext->second) {
            if (number != expect++) break;
            std::string_view v = piece.first;
            if (piece.second) {
                // Only piece 0 carries the charset and language prefix. Without two quote marks
                // the whole piece is taken as value, and the charset stays empty.
                if (number == 0) {
                    // charset'language'value
                    const auto q1 = v.find('\'');
                    const auto q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                    if (q2 != std::string_view::npos) {
                        charset = std::string(v.substr(0, q1));
                        v = v.substr(q2 + 1);
                    }
                }
                bytes += percent_decode(v);
            } else {
                bytes += v;
            }
        }
        // An emptied entry marks the group as written. It must stay in the map, or later pieces of
        // the group would be passed through as ordinary parameters.
        ext->second.clear();
        // The charset is applied to the joined bytes, since a multi-byte character may be split
        // between two pieces.
        out.emplace_back(p.base, decode_charset(charset.empty() ? std::string_view("utf-8") : charset, bytes));
    }
    return out;
}

HeaderParams parse_header_params(std::string_view header_value) {
    HeaderParams raw;
    const std::size_t semi = header_value.find(';');
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : header_value.substr(semi);
    // Each round starts on a ";" and leaves rest on the next one or empty.
    while (!rest.empty() && rest[0] == ';') {
        rest = trim_start(rest.substr(1));
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) break;
        std::string name = lower(trim_unicode_whitespace(rest.substr(0, eq)));
        rest = trim_start(rest.substr(eq + 1));
        std::string value;
        if (!rest.empty() && rest[0] == '"') {
            std::size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                if (rest[i] == '\\') {
                    // A backslash takes the next character literally, so an escaped quote does not
                    // close the string. A lone backslash at the end is dropped.
                    if (i + 1 < rest.size()) value += rest[++i];
                } else if (rest[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value += rest[i];
                }
            }
            // Text between the closing quote and the next ";" is skipped. A string that is never
            // closed takes everything left and ends the parse.
            const std::size_t next = closed ? rest.find(';', i + 1) : std::string_view::npos;
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        } else {
            const std::size_t next = rest.find(';');
            value = std::string(trim_unicode_whitespace(rest.substr(0, next)));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        }
        raw.emplace_back(std::move(name), std::move(value));
    }
    return decode_rfc2231_params(std::move(raw));
}

}  // namespace velta::mail

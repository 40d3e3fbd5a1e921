/*
 * Turns the first bytes of a message body into a short line of plain text, and tells from the part
 * tree whether there is an attachment. preview_snippet chooses the route: with a structure it
 * takes type, encoding and charset from the first leaf part, and without one it looks for
 * multipart markers in the bytes. Raw multipart data goes to multipart_preview_snippet, which
 * walks the parts and recurses. Both routes end in snippet_from_body, which undoes the transfer
 * encoding, then the charset, then any HTML, and last collapses white space and cuts. Input cut
 * off at an arbitrary byte is expected throughout.
 */
#include "mail/imap/preview_snippet.h"

#include <vector>

#include "core/ascii_case.h"
#include "core/base64.h"
#include "mail/mime/charset.h"
#include "mail/mime/header_params.h"
#include "text/utf8_lossy.h"
#include "storage/search_text.h"

namespace velta::imap {

namespace {

// Depth starts at 0, so levels 0 to 4 are read and a multipart nested deeper yields no preview.
constexpr unsigned kMaxPreviewDepth = 5;

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (is_line_blank(s.front()) || s.front() == '\v')) s.remove_prefix(1);
    while (!s.empty() && (is_line_blank(s.back()) || s.back() == '\v')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Line breaks go first, since the groups of four are counted over the remaining characters: 10 of
// them keep 8, which decode to 6 bytes. Data the decoder rejects gives an empty string, hence no
// preview.
std::string decode_base64_prefix(std::string_view body) {
    std::string compact;
    compact.reserve(body.size());
    for (char c : body)
        if (!is_line_blank(c)) compact += c;
    compact.resize(compact.size() - compact.size() % 4);  // the preview may stop inside a group
    auto decoded = base64_decode(compact);
    if (!decoded) return {};
    return std::string(decoded->begin(), decoded->end());
}

// Works on bytes, not characters: "=E9" becomes 14 * 16 + 9 = 233, and what that byte means is
// settled later by the charset. An "=" before a line break joins the two lines.
std::string decode_quoted_printable(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '=') {
            out += c;
            continue;
        }
        if (i + 2 < body.size() && body[i + 1] == '\r' && body[i + 2] == '\n') {
            i += 2;
            continue;
        }
        if (i + 1 < body.size() && body[i + 1] == '\n') {
            i += 1;
            continue;
        }
        if (i + 2 < body.size()) {
            const int hi = hex_value(body[i + 1]), lo = hex_value(body[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // Not an escape, or one cut off by the end of the preview: the "=" stays as text, and the
        // characters after it are copied by the next rounds.
        out += '=';
    }
    return out;
}

// Decodes one code point of valid UTF-8 at `i` (the text is already UTF-8).
std::size_t code_point_at(std::string_view s, std::size_t i, char32_t& cp) {
    // The lead byte gives the length and each following byte adds six bits. For C3 A9, (0x03 << 6)
    // | 0x29 is 0xE9, with 2 returned.
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3Fu); };
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b < 0xE0 && i + 1 < s.size()) {
        cp = (static_cast<char32_t>(b & 0x1Fu) << 6) | cont(1);
        return 2;
    }
    if (b < 0xF0 && i + 2 < s.size()) {
        cp = (static_cast<char32_t>(b & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
        return 3;
    }
    if (i + 3 < s.size()) {
        cp = (static_cast<char32_t>(b & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        return 4;
    }
    // The sequence runs past the end: everything left counts as one replacement character, so the
    // caller's index lands exactly on the end.
    cp = 0xFFFD;
    return s.size() - i;
}

// Takes in the no-break space and the typographic spaces, so padding made of them collapses too.
// The zero-width space U+200B is outside the ranges and counts as a character.
bool is_unicode_space(char32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// White-space runs collapsed to one space, both ends trimmed, and at most
// kSnippetChars scalar values kept.
std::optional<std::string> collapse_and_cut(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size() && chars < kSnippetChars;) {
        char32_t cp = 0;
        const std::size_t n = code_point_at(text, i, cp);
        if (is_unicode_space(cp)) {
            // A space is only noted here and written when a visible character follows, which drops
            // leading and trailing runs: "  a \r\n b " becomes "a b". The written space counts
            // towards the limit.
            pending_space = !out.empty();
        } else {
            if (pending_space) {
                out += ' ';
                ++chars;
                pending_space = false;
                if (chars >= kSnippetChars) break;
            }
            out.append(text.substr(i, n));
            ++chars;
        }
        i += n;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which for valid text is one
// per code point.
std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The views point into `s`, which must outlive them. A "\r" stays at the end of its line, and text
// ending in "\n" gives one last empty line.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t nl = s.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(s.substr(pos));
            break;
        }
        lines.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// The ban on spaces keeps out prose such as "-- hello" and the signature separator "-- ", and the
// length check keeps out a bare "--".
bool is_boundary_line(std::string_view line) {
    return line.size() > 2 && line.substr(0, 2) == "--" && line.find(' ') == std::string_view::npos;
}

std::string first_charset(const std::vector<std::pair<std::string, std::string>>& params) {
    for (const auto& [name, value] : params)
        if (ascii_iequals(name, "charset")) return value;
    return "utf-8";
}

// The charset parameter of a lower-cased part Content-Type value.
std::string content_type_charset(std::string_view content_type) {
    for (auto& [name, value] : mail::parse_header_params(content_type))
        if (name == "charset") return std::move(value);
    return "utf-8";
}

}  // namespace

std::optional<std::string> snippet_from_body(std::string_view body, std::string_view encoding, bool html,
                                             std::string_view charset) {
    std::string decoded;
    if (ascii_iequals(encoding, "base64"))
        decoded = decode_base64_prefix(body);
    else if (ascii_iequals(encoding, "quoted-printable"))
        decoded = decode_quoted_printable(body);
    else
        decoded = std::string(body);
    // The transfer encoding has to be undone first: the charset describes the bytes underneath,
    // and one character may be spread over several escapes or base64 groups.
    std::string text = mail::decode_charset_moved(charset, std::move(decoded));
    if (!html) return collapse_and_cut(text);
    // Converting only the start of the HTML is enough once its text fills the
    // preview: the cut then falls inside a text that both conversions share.
    if (auto head = collapse_and_cut(storage::db_html_to_search_text_head(text, kSnippetChars));
        head && code_point_count(*head) == kSnippetChars)
        return head;
    // The head gave fewer than kSnippetChars characters, or none, so more text may follow later in
    // the HTML and all of it is converted.
    return collapse_and_cut(storage::db_html_to_search_text(text));
}

std::optional<std::string> preview_snippet(std::string_view preview, const BodyStructure* structure) {
    if (structure) {
        // When the first child is a multipart, body part 1 is raw multipart data with boundaries
        // and part headers of its own, so the bytes must be walked instead of decoded as one text.
        const bool top_multi = structure->type == "multipart";
        if (top_multi && !structure->parts.empty() && structure->parts.front().type == "multipart")
            return multipart_preview_snippet(preview, 0);
        // Message parts hold their enclosed body in `parts` too; the walk is
        // bounded by the parser's nesting cap.
        const BodyStructure* part = structure;
        // Goes down to the first leaf, whose type, encoding and charset are then applied to the
        // bytes. A multipart without children has no leaf, and its bytes are shown as plain UTF-8.
        while (part->type == "multipart" || (ascii_iequals(part->type, "message") && !part->parts.empty())) {
            if (part->parts.empty()) return snippet_from_body(preview, "", false, "utf-8");
            part = &part->parts.front();
        }
        // An encrypted envelope, a picture, a file: decoded, only noise for the list row.
        if (!ascii_iequals(part->type, "text")) return std::nullopt;
        const bool is_html = ascii_iequals(part->subtype, "html");
        std::string encoding;
        if (part->encoding && (ascii_iequals(*part->encoding, "base64") || ascii_iequals(*part->encoding, "quoted-printable")))
            encoding = *part->encoding;
        return snippet_from_body(preview, encoding, is_html, first_charset(part->params));
    }
    // The cleaned-up copy serves only to look for markers. The calls below get the original bytes,
    // since replacing invalid ones here would spoil text in another charset.
    const std::string text = mail::utf8_lossy(preview);
    auto lines = split_lines(text);
    // The first line that looks like a boundary decides: if no "Content-" header follows it
    // directly, the bytes are treated as plain text.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_boundary_line(line)) continue;
        if (i + 1 < lines.size() && starts_with_ci(lines[i + 1], "content-"))
            return multipart_preview_snippet(preview, 0);
        break;
    }
    return snippet_from_body(preview, "", false, "utf-8");
}

bool part_tree_has_attachment(const BodyStructure& part) {
    if (part.disposition && ascii_iequals(*part.disposition, "attachment")) return true;
    if (part.type != "multipart") return false;
    for (const auto& child : part.parts)
        if (part_tree_has_attachment(child)) return true;
    return false;
}

// The lower-cased result lets callers compare with plain starts_with. A missing header and a line
// without a colon both give an empty string, which for the content type is then taken as plain
// text.
std::string part_header_value(std::string_view block, std::string_view name) {
    for (std::string_view line : split_lines(block)) {
        if (!starts_with_ci(line, name)) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return {};
        return lower(trim_ascii(line.substr(colon + 1)));
    }
    return {};
}

// Returns the first part that yields text. Attachments and other types are passed over, and a part
// that decodes to nothing does not end the search.
std::optional<std::string> multipart_preview_snippet(std::string_view bytes, unsigned depth) {
    if (depth >= kMaxPreviewDepth || bytes.empty()) return std::nullopt;
    std::size_t pos = 0;
    std::string boundary;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        std::string_view line = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
        while (!line.empty() && is_line_blank(line.back())) line.remove_suffix(1);
        if (is_boundary_line(line)) {
            // Kept with its leading dashes, as it stands in the data. Lines before it are the
            // preamble and are ignored.
            boundary = std::string(line);
            break;
        }
    }
    if (boundary.empty()) return std::nullopt;
    // The leading newline means a boundary matches only at the start of a line, not when quoted in
    // the middle of one.
    const std::string delimiter = "\n" + boundary;
    std::string_view rest = bytes.substr(pos);
    for (;;) {
        // CRLF is tried before bare LF. With neither present the header block itself was cut off,
        // so where the body begins is unknown.
        std::size_t header_end = rest.find("\r\n\r\n");
        std::size_t skip = 4;
        if (header_end == std::string_view::npos) {
            header_end = rest.find("\n\n");
            skip = 2;
        }
        if (header_end == std::string_view::npos) return std::nullopt;
        const std::string header = mail::utf8_lossy(rest.substr(0, header_end));
        rest = rest.substr(header_end + skip);
        const std::string type = part_header_value(header, "content-type");
        const std::string disposition = part_header_value(header, "content-disposition");
        const std::string cte = part_header_value(header, "content-transfer-encoding");
        const std::size_t end = rest.find(delimiter);
        // With no further boundary `end` is npos and the body is all that remains, so a part cut
        // by the preview's length still gives a snippet.
        const std::string_view body = rest.substr(0, end);
        const bool attachment = disposition.starts_with("attachment");
        // A nested multipart is read within its own body only; when it gives nothing, the search
        // goes on with the next sibling.
        if (type.starts_with("multipart/")) {
            if (auto s = multipart_preview_snippet(body, depth + 1)) return s;
        } else if (!attachment &&
                   (type.empty() || type.starts_with("text/plain") || type.starts_with("text/html"))) {
            std::string_view encoding = cte;
            // Drops anything after a semicolon, so "base64; x=y" is still recognised as "base64".
            encoding = trim_ascii(encoding.substr(0, encoding.find(';')));
            if (auto s = snippet_from_body(body, encoding, type.starts_with("text/html"), content_type_charset(type)))
                return s;
        }
        // Tested only after the body has been tried, because the last part in a cut preview
        // usually has no boundary after it.
        if (end == std::string_view::npos) return std::nullopt;
        rest = rest.substr(end);
        while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
        if (!rest.starts_with(boundary)) return std::nullopt;
        rest.remove_prefix(boundary.size());
        // A boundary followed by "--" closes the multipart, and text after it is epilogue, not a
        // part.
        if (rest.starts_with("--")) return std::nullopt;
        while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    }
}

}  // namespace velta::imap

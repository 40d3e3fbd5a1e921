/*
 * Rebuilds decrypted content as a message whose From line comes from the caller and not from the
 * content. The data's own header lines are read one by one: the MIME ones are copied with CRLF
 * line ends, the others are dropped, and the scan stops where the body starts. The new head is
 * collected in a buffer of its own, which is wiped on destruction. It is then joined with the body
 * in a new vector, or copied into the room before the body in the caller's buffer.
 */
#include "mail/security/mime/ensure_mime_headers.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

namespace velta::mail {

namespace {

struct Wiped {
    std::vector<std::uint8_t> b;
    // The empty check avoids handing OPENSSL_cleanse the null pointer that an empty vector may
    // return from data().
    ~Wiped() { if (!b.empty()) OPENSSL_cleanse(b.data(), b.size()); }
};

void append(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void append(std::vector<std::uint8_t>& out, ByteView s) { out.insert(out.end(), s.begin(), s.end()); }

bool kept_header(ByteView name) {
    std::string n(name.begin(), name.end());
    for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // With position 0, rfind tests for a prefix only, so every content-* name matches without a
    // search through the rest.
    return n.rfind("content-", 0) == 0 || n == "mime-version";
}

}  // namespace

namespace {

// The From line and the kept headers with their closing empty line, and
// where the data's body starts.
struct RebuiltHead {
    Wiped head;
    std::size_t body_start = 0;
};

void append_from_line(std::vector<std::uint8_t>& out, std::string_view sender) {
    append(out, std::string_view("From: <"));
    // Decoding the sender as code points: controls and C1 controls go, and so do , ; < >.
    for (std::size_t i = 0; i < sender.size();) {
        const auto c = static_cast<unsigned char>(sender[i]);
        // The lead byte gives the length. A stray continuation byte, or a sequence cut off by the
        // end of the text, is taken as one byte, so substr and the next step stay inside the
        // sender.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (i + len > sender.size()) len = 1;
        std::uint32_t cp = c;
        // Only two-byte sequences are decoded, since C1 controls lie there: C2 85 gives (2 << 6) |
        // 5 = 133 and is dropped. Longer ones keep their lead byte as cp, at least 0xE0, and so
        // pass the test below.
        if (len == 2) cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(sender[i + 1]) & 0x3F);
        const bool drop = cp < 32 || (cp >= 127 && cp <= 159) || cp == ',' || cp == ';' || cp == '<' || cp == '>';
        if (!drop) append(out, sender.substr(i, len));
        i += len;
    }
    append(out, std::string_view(">\r\n"));
}

void rebuild_head(ByteView data, std::string_view sender, RebuiltHead& r) {
    std::vector<std::uint8_t>& headers = r.head.b;
    append_from_line(headers, sender);
    std::size_t at = 0;
    std::size_t body_start = data.size();
    bool last_kept = false;
    bool first = true;
    while (true) {
        if (at >= data.size()) {  // no empty line: no body
            body_start = data.size();
            break;
        }
        std::size_t end = at;
        while (end < data.size() && data[end] != '\n') ++end;
        const std::size_t next = end < data.size() ? end + 1 : end;
        std::size_t line_end = end;
        if (line_end > at && data[line_end - 1] == '\r') --line_end;
        const ByteView line = data.subspan(at, line_end - at);
        if (line.empty()) {
            body_start = next;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // A folded line with no header before it means the data has no header block, so all of
            // it is body.
            if (first) {
                body_start = 0;
                break;
            }
            // A folded line shares the fate of the header it continues; without this the tail of a
            // dropped Subject would attach itself to the previous kept header.
            if (last_kept) {
                append(headers, line);
                append(headers, std::string_view("\r\n"));
            }
        } else {
            std::size_t colon = 0;
            while (colon < line.size() && line[colon] != ':') ++colon;
            bool header = colon > 0 && colon < line.size();
            for (std::size_t k = 0; header && k < colon; ++k)
                if (line[k] < 33 || line[k] > 126) header = false;
            // The first line that is no header starts the body and is kept in it. "Dear Bob: hi"
            // is such a line, because the space in its name is below 33.
            if (!header) {
                body_start = at;
                break;
            }
            last_kept = kept_header(line.first(colon));
            if (last_kept) {
                append(headers, line);
                append(headers, std::string_view("\r\n"));
            }
        }
        first = false;
        at = next;
    }
    append(headers, std::string_view("\r\n"));
    r.body_start = body_start;
}

}  // namespace

SecretBytes ensure_mime_headers(ByteView data, std::string_view sender, bool plain_text) {
    std::vector<std::uint8_t> out;
    if (plain_text) {
        append_from_line(out, sender);
        append(out, std::string_view("Content-Type: text/plain; charset=utf-8\r\n\r\n"));
        append(out, data);
        return SecretBytes(std::move(out));
    }
    RebuiltHead r;
    rebuild_head(data, sender, r);
    // This sum is the exact final size, so the two appends do not reallocate.
    out.reserve(r.head.b.size() + (data.size() - r.body_start));
    append(out, ByteView(r.head.b));
    append(out, data.subspan(r.body_start));
    return SecretBytes(std::move(out));
}

std::optional<std::size_t> ensure_mime_headers_in_place(std::span<std::uint8_t> buffer, std::size_t data_start,
                                                        std::string_view sender) {
    // Equality is allowed and means empty data; a larger start would put the subspan outside the
    // buffer.
    if (data_start > buffer.size()) return std::nullopt;
    const ByteView data = ByteView(buffer.data(), buffer.size()).subspan(data_start);
    RebuiltHead r;
    rebuild_head(data, sender, r);
    // The new head may take the spare room and the old headers together. With data_start 100,
    // body_start 300 and a head of 120 bytes, the body is at 400 and the message starts at 280.
    const std::size_t body_at = data_start + r.body_start;
    if (r.head.b.size() > body_at) return std::nullopt;
    // Over the old headers, which are read already; the body does not move.
    const std::size_t message_at = body_at - r.head.b.size();
    std::copy(r.head.b.begin(), r.head.b.end(), buffer.begin() + static_cast<std::ptrdiff_t>(message_at));
    return message_at;
}

}  // namespace velta::mail

/*
 * Splits BER bytes into tag, content and total size, as views into the caller's buffer. The cursor
 * functions build on der_read_element and advance by its consumed count, so a caller walks
 * siblings by calling them in turn on one cursor. Octet strings are gathered separately, by
 * joining the primitive pieces in order into a new vector.
 */
#include "mail/security/der/der_element.h"

namespace velta::mail {

std::optional<DerElement> der_read_element(ByteView bytes, unsigned depth) {
    if (bytes.size() < 2 || depth > kDerMaxDepth) return std::nullopt;
    const std::uint8_t tag = bytes[0];
    if ((tag & 0x1F) == 0x1F) return std::nullopt;  // high tag numbers are not used by anything we read
    const std::uint8_t first = bytes[1];
    if (first != 0x80) {
        std::size_t header = 2;
        std::uint64_t length = first;
        if (first > 0x80) {
            const std::size_t n = first & 0x7F;
            // The size test keeps the loop within the input, and at most four length bytes keep
            // the shifts within 64 bits. For 30 82 01 00, n is 2, length 256 and header 4.
            if (n > 4 || bytes.size() < n + 2) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = (length << 8) | bytes[2 + i];
            header = n + 2;
        }
        // The size is at least header here, so the subtraction can't wrap.
        if (length > bytes.size() - header) return std::nullopt;
        const std::size_t total = header + static_cast<std::size_t>(length);
        return DerElement{bytes.subspan(header, static_cast<std::size_t>(length)), bytes.first(total), tag, total};
    }
    if (!(tag & 0x20)) return std::nullopt;  // indefinite length only for constructed encodings
    std::size_t at = 2;
    while (true) {
        // Children must be read in full to find the marker, since 00 00 may also occur inside
        // their content. For 30 80 05 00 00 00, the child takes two bytes, at becomes 4, and
        // consumed is 6.
        if (bytes.size() - at >= 2 && bytes[at] == 0 && bytes[at + 1] == 0) break;
        auto child = der_read_element(bytes.subspan(at), depth + 1);
        if (!child) return std::nullopt;
        at += child->consumed;
    }
    return DerElement{bytes.subspan(2, at - 2), bytes.first(at + 2), tag, at + 2};
}

DerNext der_next(ByteView& cursor) {
    if (der_at_end(cursor)) return {DerStep::End, {}};
    auto e = der_read_element(cursor, 0);
    if (!e) return {DerStep::Malformed, {}};
    cursor = cursor.subspan(e->consumed);
    return {DerStep::Element, *e};
}

std::optional<DerElement> der_expect(ByteView& cursor, std::uint8_t tag) {
    auto n = der_next(cursor);
    if (n.step != DerStep::Element || n.element.tag != tag) return std::nullopt;
    return n.element;
}

DerOptional der_optional(ByteView& cursor, std::uint8_t tag) {
    if (cursor.empty() || cursor[0] != tag) return {DerPresence::Absent, {}};
    auto e = der_read_element(cursor, 0);
    if (!e) return {DerPresence::Error, {}};
    cursor = cursor.subspan(e->consumed);
    return {DerPresence::Present, *e};
}

namespace {
bool append_octets(const DerElement& e, unsigned depth, std::vector<std::uint8_t>& out) {
    if (e.tag == 0x04) {
        out.insert(out.end(), e.content.begin(), e.content.end());
        return true;
    }
    // Here depth counts nested constructed strings; der_read_element restarts its own count at 0
    // for each child.
    if (e.tag != 0x24 || depth >= kDerMaxDepth) return false;
    ByteView cursor = e.content;
    while (!der_at_end(cursor)) {
        auto child = der_read_element(cursor, 0);
        if (!child || !append_octets(*child, depth + 1, out)) return false;
        cursor = cursor.subspan(child->consumed);
    }
    return true;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> der_octet_string_bytes(const DerElement& element, unsigned depth) {
    std::vector<std::uint8_t> out;
    if (element.tag == 0x04) out.reserve(element.content.size());
    if (!append_octets(element, depth, out)) return std::nullopt;
    return out;
}

}  // namespace velta::mail

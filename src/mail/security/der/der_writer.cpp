/*
 * Encodes elements from the inside out. Callers encode the parts first; the sequence and set
 * writers join them and hand the result to der_write_tlv, which adds tag and length. Base-128
 * values are appended bare, for a caller that wraps them itself.
 */
#include "mail/security/der/der_writer.h"

#include <algorithm>

namespace velta::mail {

std::vector<std::uint8_t> der_write_tlv(std::uint8_t tag, ByteView content) {
    const std::size_t n = content.size();
    // Below 128 the length is its own single byte; 300 needs two, giving 82 01 2C.
    std::size_t len_bytes = n < 0x80 ? 0 : n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;
    std::vector<std::uint8_t> out;
    out.reserve(2 + len_bytes + n);
    out.push_back(tag);
    if (len_bytes == 0) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(static_cast<std::uint8_t>(0x80 + len_bytes));
        for (std::size_t i = len_bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

void der_base128_append(std::vector<std::uint8_t>& buffer, std::uint64_t value) {
    // Ten groups of seven bits are enough for a 64-bit value.
    std::uint8_t groups[10];
    std::size_t count = 0;
    // Runs at least once, so 0 yields the byte 00. 840 is collected as 48, 06 and written reversed
    // as 86 48.
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0) buffer.push_back(static_cast<std::uint8_t>(groups[count] | (count ? 0x80 : 0)));
}

namespace {
std::vector<std::uint8_t> wrap(std::uint8_t tag, const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> content;
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    content.reserve(total);
    for (const auto& p : parts) content.insert(content.end(), p.begin(), p.end());
    return der_write_tlv(tag, content);
}
}  // namespace

std::vector<std::uint8_t> der_write_sequence(const std::vector<std::vector<std::uint8_t>>& parts) {
    return wrap(0x30, parts);
}

// Takes the list by value, so sorting leaves a caller's own list in its order.
std::vector<std::uint8_t> der_write_set_of(std::vector<std::vector<std::uint8_t>> parts) {
    std::sort(parts.begin(), parts.end());  // lexicographic on bytes, a prefix before its extensions
    return wrap(0x31, parts);
}

std::vector<std::uint8_t> der_integer_zero() { return {0x02, 0x01, 0x00}; }

}  // namespace velta::mail

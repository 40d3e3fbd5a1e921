/*
 * Encodes a whole byte sequence at once: full groups of three first, then a padded group for what
 * is left, with line breaks put in along the way.
 */
#include "mail/security/base64_mime_lines.h"

namespace velta::mail {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// One pass into a buffer sized up front: messages reach tens of megabytes.
std::string base64_mime_lines(ByteView bytes) {
    // Must match exactly what is written below, as the writes go through a raw pointer: one byte
    // gives 4 characters and one line end, 6 in all.
    const std::size_t chars = (bytes.size() + 2) / 3 * 4;
    const std::size_t lines = (chars + 75) / 76;
    std::string out(chars + lines * 2, '\0');
    char* o = out.data();
    std::size_t column = 0;
    auto put = [&](char c) {
        *o++ = c;
        if (++column == 76) {
            *o++ = '\r';
            *o++ = '\n';
            column = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // One byte 0x41 gives "QQ==", two bytes give three characters and one "=".
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    // 57 bytes fill a line of 76, which `put` has already ended.
    if (column != 0) {
        *o++ = '\r';
        *o++ = '\n';
    }
    return out;
}

}  // namespace velta::mail

/*
 * Formats bytes as separated hex pairs, high nibble first.
 */
#include "mail/security/colon_hex.h"

namespace velta::mail {

std::string colon_hex(ByteView bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Must precede the reserve: for zero bytes, 0 * 3 - 1 would wrap to a huge size.
    if (bytes.empty()) return out;
    out.reserve(bytes.size() * 3 - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ':';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

}  // namespace velta::mail

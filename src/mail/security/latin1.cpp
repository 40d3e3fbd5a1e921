/*
 * Converts Latin-1 to UTF-8 one byte at a time.
 */
#include "mail/security/latin1.h"

namespace velta::mail {

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // Two output bytes per input byte is the most needed.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            // E9 becomes C3 A9: the top two bits, then the low six.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace velta::mail

/*
 * Writes the length in groups of seven bits, lowest first, so 300 becomes AC 02; an empty input
 * becomes one zero byte.
 */
#include "mail/security/len_prefixed_bytes.h"

namespace velta::mail {

void write_len_prefixed_bytes(std::vector<std::uint8_t>& out, ByteView bytes) {
    std::uint64_t n = bytes.size();
    while (n >= 128) {
        out.push_back(static_cast<std::uint8_t>((n % 128) + 128));
        n /= 128;
    }
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace velta::mail

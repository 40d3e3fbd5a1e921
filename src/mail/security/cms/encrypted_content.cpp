/*
 * Collects encrypted content into one owned buffer, whether it comes whole or as a run of octet
 * strings.
 */
#include "mail/security/cms/encrypted_content.h"

namespace velta::mail {

std::optional<std::vector<std::uint8_t>> der_implicit_octets(const DerElement& element) {
    if (element.tag == 0x80) return std::vector<std::uint8_t>(element.content.begin(), element.content.end());
    if (element.tag != 0xA0) return std::nullopt;
    // Pieces of 3 and 2 bytes give 5 bytes in message order. A single bad piece fails the whole,
    // while no pieces at all give an empty result, not none.
    std::vector<std::uint8_t> out;
    ByteView c = element.content;
    while (!der_at_end(c)) {
        auto child = der_read_element(c, 0);
        if (!child) return std::nullopt;
        auto bytes = der_octet_string_bytes(*child);
        if (!bytes) return std::nullopt;
        out.insert(out.end(), bytes->begin(), bytes->end());
        c = c.subspan(child->consumed);
    }
    return out;
}

}  // namespace velta::mail

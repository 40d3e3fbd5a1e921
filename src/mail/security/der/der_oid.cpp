/*
 * Converts object identifiers between their base-128 content and dotted text. Reading gathers
 * seven bits per byte until a byte with a clear top bit ends the value; writing splits the text
 * into numbers and encodes them again. The first two arcs share one encoded value, which both
 * directions treat apart.
 */
#include "mail/security/der/der_oid.h"

#include "mail/security/der/der_writer.h"

namespace velta::mail {

std::string der_oid_to_string(ByteView content) {
    std::string out;
    bool first = true;
    std::uint64_t acc = 0;
    bool overflow = false;
    for (std::uint8_t b : content) {
        // Tested before the shift, which would push the top seven bits out of acc.
        if (acc > (UINT64_MAX >> 7)) overflow = true;
        acc = (acc << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        if (overflow) {
            if (!out.empty()) out += '.';
            return out + "?";
        }
        if (first) {
            // The first value is 40 * a1 plus the second arc: 2A is 42, giving "1.2", and a
            // following 86 48 is 6 * 128 + 72, giving ".840".
            const std::uint64_t a1 = acc < 40 ? 0 : acc < 80 ? 1 : 2;
            out += std::to_string(a1);
            out += '.';
            out += std::to_string(acc - 40 * a1);
            first = false;
        } else {
            out += '.';
            out += std::to_string(acc);
        }
        acc = 0;
    }
    if (overflow) {  // a cut-off subidentifier is dropped, but not one that already overflowed
        if (!out.empty()) out += '.';
        out += "?";
    }
    return out;
}

std::vector<std::uint64_t> oid_text_arcs(std::string_view text) {
    std::vector<std::uint64_t> arcs;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
        std::uint64_t v = 0;
        bool good = !piece.empty();
        for (char c : piece) {
            if (c < '0' || c > '9') {
                good = false;
                break;
            }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Rearranged from v * 10 + d > UINT64_MAX, which would itself wrap.
            if (v > (UINT64_MAX - d) / 10) {
                good = false;
                break;
            }
            v = v * 10 + d;
        }
        arcs.push_back(good ? v : 0);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return arcs;
}

std::vector<std::uint8_t> der_write_oid(std::string_view text) {
    const auto arcs = oid_text_arcs(text);
    std::vector<std::uint8_t> content;
    // arcs[0] exists because even empty text yields one arc; a lone arc gets 0 as its second.
    der_base128_append(content, arcs[0] * 40 + (arcs.size() > 1 ? arcs[1] : 0));
    for (std::size_t i = 2; i < arcs.size(); ++i) der_base128_append(content, arcs[i]);
    return der_write_tlv(0x06, content);
}

}  // namespace velta::mail

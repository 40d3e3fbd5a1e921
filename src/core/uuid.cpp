/*
 * Fills 16 bytes from the random source, sets the version and variant bits over them and writes
 * them as hex; a failed fill returns its error before any text is built.
 */
#include "core/uuid.h"

#include <array>
#include <cstdint>

#include "core/random.h"

namespace velta {

Result<std::string> new_uuid_v4() { return new_uuid_v4([](std::span<std::uint8_t> out) { return fill_random(out); }); }

Result<std::string> new_uuid_v4(const RandomFill& fill) {
    std::array<std::uint8_t, 16> b{};
    VELTA_TRY(fill(b));
    // Only the high bits are replaced: 0xFF becomes 0x4F here and 0xBF below.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace velta

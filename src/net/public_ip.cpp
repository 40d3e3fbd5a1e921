/*
 * Decides from an address's bits alone whether it lies on the public internet. IPv4 is held
 * against a list of refused ranges, so an address no line names passes. IPv6 works the other way
 * round: forms that carry an IPv4 address in their last 32 bits go back through the IPv4 check,
 * and of the rest only 2000::/3 passes, less a few ranges inside it.
 */
#include "net/public_ip.h"

#include <array>
#include <cstdint>

namespace velta::net {

namespace {

bool is_public_v4(std::uint32_t a) {
    const unsigned o1 = a >> 24, o2 = (a >> 16) & 0xFF, o3 = (a >> 8) & 0xFF;
    if (o1 == 0 || o1 == 10 || o1 == 127 || o1 >= 224) return false;
    if (o1 == 100 && o2 >= 64 && o2 <= 127) return false;
    if (o1 == 169 && o2 == 254) return false;
    if (o1 == 172 && o2 >= 16 && o2 <= 31) return false;
    if (o1 == 192 && o2 == 0 && (o3 == 0 || o3 == 2)) return false;
    if (o1 == 192 && o2 == 88 && o3 == 99) return false;
    if (o1 == 192 && o2 == 168) return false;
    if (o1 == 198 && (o2 == 18 || o2 == 19)) return false;
    if (o1 == 198 && o2 == 51 && o3 == 100) return false;
    if (o1 == 203 && o2 == 0 && o3 == 113) return false;
    return true;
}

std::uint32_t last_32_bits(const std::array<unsigned char, 16>& b) {
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
}

bool zero(const std::array<unsigned char, 16>& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool is_public_v6(const std::array<unsigned char, 16>& b) {
    if (zero(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) return is_public_v4(last_32_bits(b));
    if (zero(b, 0, 15) && (b[15] == 0 || b[15] == 1)) return false;
    if (zero(b, 0, 12)) return is_public_v4(last_32_bits(b));
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zero(b, 4, 12))
        return is_public_v4(last_32_bits(b));
    // Lets first bytes 0x20 to 0x3F through, so fc00::, fe80:: and ff00:: end here without tests
    // of their own.
    if ((b[0] & 0xE0) != 0x20) return false;
    const unsigned g1 = (unsigned{b[0]} << 8) | b[1], g2 = (unsigned{b[2]} << 8) | b[3];
    if (g1 == 0x2002) return false;
    if (g1 == 0x2001 && (g2 == 0 || g2 == 0x0db8 || (g2 >= 0x0010 && g2 <= 0x001F))) return false;
    return true;
}

}  // namespace

bool is_public_ip(const boost::asio::ip::address& address) {
    if (address.is_v4()) return is_public_v4(address.to_v4().to_uint());
    return is_public_v6(address.to_v6().to_bytes());
}

}  // namespace velta::net

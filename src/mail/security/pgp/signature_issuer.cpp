/*
 * Finds the first signature packet and reads its version, algorithms, creation time and issuer
 * from fixed offsets or subpackets. Version 3 holds it all at fixed places, while versions 4 and 6
 * keep time and issuer in a hashed and an unhashed subpacket area, walked in that order into one
 * shared info. No signature is checked here.
 */
#include "mail/security/pgp/signature_issuer.h"

#include <algorithm>

#include "mail/security/pgp/packets.h"

namespace velta::mail {

namespace {
// The caller must make sure that four bytes exist from `at` on.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}
std::string hex(std::span<const std::uint8_t> b) {
    std::string s;
    append_hex_bytes(b, s);
    return s;
}
}  // namespace

void walk_signature_subpackets(std::span<const std::uint8_t> a, SignaturePacketInfo& info) {
    std::size_t pos = 0;
    while (pos < a.size()) {
        const std::uint8_t l = a[pos];
        std::size_t len = 0;
        if (l < 192) {
            len = l;
            pos += 1;
        } else if (l == 255) {
            if (a.size() - pos < 5) return;
            len = be32(a, pos + 1);
            // Unlike packet headers, subpacket lengths have no partial form, so first bytes 192 to
            // 254 all begin a two-byte length.
            pos += 5;
        } else {
            if (a.size() - pos < 2) return;
            len = (static_cast<std::size_t>(l - 192) << 8) + a[pos + 1] + 192;
            pos += 2;
        }
        if (a.size() - pos < len) return;
        const auto sp = a.subspan(pos, len);
        pos += len;
        if (len == 0) continue;
        // The length includes this type byte, hence 5 for a four-byte time. Bit 7 is the critical
        // flag and not part of the type.
        const std::uint8_t type = sp[0] & 0x7F;
        if (type == 2 && len == 5) {
            if (!info.created) info.created = be32(sp, 1);
        } else if (type == 16 && len == 9) {
            if (!info.issuer_key_id) info.issuer_key_id = hex(sp.subspan(1));
        } else if (type == 33 && len > 2) {
            // Skips the type byte and the key version byte before the fingerprint.
            if (!info.issuer_fingerprint) info.issuer_fingerprint = hex(sp.subspan(2));
        }
    }
}

std::optional<SignaturePacketInfo> pgp_signature_issuer(std::span<const std::uint8_t> signature) {
    const auto packets = pgp_list_packets(signature);
    const auto it = std::find_if(packets.begin(), packets.end(), [](const PgpPacket& p) { return p.tag == 2; });
    if (it == packets.end() || it->body.empty()) return std::nullopt;
    const auto b = it->body;
    SignaturePacketInfo info;
    info.version = b[0];
    if (b[0] == 3) {
        // Up to offset 18: version, hashed length, type, time (3 to 6), key id (7 to 14), two
        // algorithms and two digest bytes.
        if (b.size() < 19) return std::nullopt;
        info.created = be32(b, 3);
        info.issuer_key_id = hex(b.subspan(7, 8));
        info.public_key_algorithm = b[15];
        info.hash_algorithm = b[16];
        return info;
    }
    if (b[0] != 4 && b[0] != 6) return std::nullopt;
    const bool v6 = b[0] == 6;
    const std::size_t field = v6 ? 4 : 2;
    if (b.size() < 4 + field) return std::nullopt;
    info.public_key_algorithm = b[2];
    info.hash_algorithm = b[3];
    const auto read_len = [&](std::size_t at) -> std::size_t {
        return v6 ? be32(b, at) : (static_cast<std::size_t>(b[at]) << 8) | b[at + 1];
    };
    const std::size_t hashed_len = read_len(4);
    const std::size_t hashed_at = 4 + field;
    if (b.size() - hashed_at < hashed_len) return std::nullopt;
    // The signature covers this area, so it goes first and its values win over unhashed ones.
    walk_signature_subpackets(b.subspan(hashed_at, hashed_len), info);
    const std::size_t unhashed_field = hashed_at + hashed_len;
    if (b.size() - unhashed_field < field) return std::nullopt;
    const std::size_t unhashed_len = read_len(unhashed_field);
    const std::size_t unhashed_at = unhashed_field + field;
    // An unhashed area that runs past the end is skipped, and what the hashed area gave is still
    // returned.
    if (b.size() - unhashed_at >= unhashed_len) walk_signature_subpackets(b.subspan(unhashed_at, unhashed_len), info);
    return info;
}

}  // namespace velta::mail

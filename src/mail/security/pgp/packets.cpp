/*
 * Splits binary OpenPGP data into packets and reads key fingerprints and message recipients from
 * their bodies. pgp_list_packets is the base: the fingerprint function calls it, and the recipient
 * function takes the list it returns. Packet bodies are views, so the input bytes must outlive the
 * list.
 */
#include "mail/security/pgp/packets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace velta::mail {

std::vector<PgpPacket> pgp_list_packets(std::span<const std::uint8_t> d) {
    std::vector<PgpPacket> out;
    std::size_t pos = 0;
    while (pos < d.size()) {
        const std::uint8_t h = d[pos];
        // Bit 7 is set in every OpenPGP header byte; without it this is no packet, and the packets
        // found so far are returned.
        if (!(h & 0x80)) break;
        std::size_t p = pos + 1;
        std::size_t len = 0;
        std::uint8_t tag = 0;
        // Bit 6 clear means the old header format: tag in bits 5 to 2, length size in bits 1 and
        // 0. 0x99 gives tag 6 with a two-byte length.
        if (!(h & 0x40)) {
            tag = static_cast<std::uint8_t>((h >> 2) & 0x0F);
            const int type = h & 3;
            if (type == 3) break;
            const std::size_t n = type == 0 ? 1 : type == 1 ? 2 : 4;
            // p never exceeds d.size() here, so the subtraction cannot wrap, as p + n > d.size()
            // could for huge values.
            if (d.size() - p < n) break;
            for (std::size_t k = 0; k < n; ++k) len = (len << 8) | d[p + k];
            p += n;
        } else {
            tag = static_cast<std::uint8_t>(h & 0x3F);
            if (p >= d.size()) break;
            const std::uint8_t l = d[p];
            if (l < 192) {
                len = l;
                p += 1;
            } else if (l <= 223) {
                if (d.size() - p < 2) break;
                // Two-byte lengths start where one byte ends: 193 then 16 gives 256 + 16 + 192 =
                // 464.
                len = (static_cast<std::size_t>(l - 192) << 8) + d[p + 1] + 192;
                p += 2;
            } else if (l == 255) {
                if (d.size() - p < 5) break;
                len = (static_cast<std::size_t>(d[p + 1]) << 24) | (static_cast<std::size_t>(d[p + 2]) << 16) |
                      (static_cast<std::size_t>(d[p + 3]) << 8) | d[p + 4];
                p += 5;
            } else {
                break;  // partial body length
            }
        }
        if (d.size() - p < len) break;
        out.push_back(PgpPacket{tag, d.subspan(p, len)});
        pos = p + len;
    }
    return out;
}

void append_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

std::optional<std::string> pgp_key_fingerprint(std::span<const std::uint8_t> key_data) {
    const auto packets = pgp_list_packets(key_data);
    const auto it = std::find_if(packets.begin(), packets.end(), [](const PgpPacket& p) { return p.tag == 6; });
    if (it == packets.end() || it->body.empty()) return std::nullopt;
    const auto body = it->body;
    const std::size_t n = body.size();
    std::vector<std::uint8_t> prefix;
    const EVP_MD* md = nullptr;
    if (body[0] == 4) {
        if (n > 0xFFFF) return std::nullopt;
        // The hash covers a fixed header rebuilt from the body length, not the header found in the
        // data, so the same key gives the same fingerprint in either header format. A 269-byte v4
        // body gets 99 01 0D.
        prefix = {0x99, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        md = EVP_sha1();
    } else if (body[0] == 6) {
        prefix = {0x9B, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        md = EVP_sha256();
    } else {
        return std::nullopt;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int dlen = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The chain stops at the first failure, and a null context is never used; EVP_MD_CTX_free
    // accepts null.
    const bool okd = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                     EVP_DigestUpdate(ctx, prefix.data(), prefix.size()) == 1 &&
                     EVP_DigestUpdate(ctx, body.data(), body.size()) == 1 &&
                     EVP_DigestFinal_ex(ctx, digest.data(), &dlen) == 1;
    EVP_MD_CTX_free(ctx);
    if (!okd) return std::nullopt;
    std::string out;
    append_hex_bytes(std::span(digest.data(), dlen), out);
    return out;
}

std::vector<std::string> pgp_recipient_key_ids(const std::vector<PgpPacket>& packets) {
    std::vector<std::string> out;
    for (const PgpPacket& p : packets) {
        if (p.tag != 1 || p.body.empty()) continue;
        std::span<const std::uint8_t> id;
        if (p.body[0] == 3) {
            if (p.body.size() < 9) continue;
            id = p.body.subspan(1, 8);
        } else if (p.body[0] == 6) {
            if (p.body.size() < 2) continue;
            const std::size_t n = p.body[1];
            // n counts a key version byte and the fingerprint after it. For n = 33 the 32 bytes
            // from offset 3 are taken; n = 0 is an anonymous recipient.
            if (n < 2 || p.body.size() < n + 2) continue;
            id = p.body.subspan(3, n - 1);
        } else {
            continue;
        }
        if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) continue;
        std::string hex;
        append_hex_bytes(id, hex);
        out.push_back(std::move(hex));
    }
    return out;
}

}  // namespace velta::mail

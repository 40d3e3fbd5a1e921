#pragma once
// Who made an OpenPGP signature, with which algorithms and when, read from
// the signature packet itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velta::mail {

struct SignaturePacketInfo {
    std::optional<std::uint32_t> created;
    std::optional<std::string> issuer_fingerprint;  // Issuer Fingerprint subpacket
    std::optional<std::string> issuer_key_id;       // Issuer Key ID subpacket, or a v3 signature's key id
    std::uint8_t version = 0;
    std::uint8_t public_key_algorithm = 0;
    std::uint8_t hash_algorithm = 0;

    bool operator==(const SignaturePacketInfo&) const = default;
};

// The first signature packet of binary signature data; none when there is
// none or it cannot be read.
std::optional<SignaturePacketInfo> pgp_signature_issuer(std::span<const std::uint8_t> signature);

// Reads one subpacket area into `info`; a value already set is kept.
void walk_signature_subpackets(std::span<const std::uint8_t> area, SignaturePacketInfo& info);

}  // namespace velta::mail

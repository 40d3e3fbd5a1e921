#pragma once
// OpenPGP packets read in-process (RFC 4880 and RFC 9580 headers): the
// packet list, key fingerprints and the recipients of an encrypted message.
// Nothing here decrypts or verifies.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velta::mail {

struct PgpPacket {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> body;  // a view into the listed data
};

// Packets in order; the walk stops silently at the first unreadable header
// (partial or indeterminate lengths, a body running past the end).
std::vector<PgpPacket> pgp_list_packets(std::span<const std::uint8_t> data);

// Upper-case hexadecimal, two digits per byte, appended to `out`.
void append_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out);

// Fingerprint of the first public-key packet: 40 digits (v4) or 64 (v6).
std::optional<std::string> pgp_key_fingerprint(std::span<const std::uint8_t> key_data);

// Key ids (v3) or fingerprints (v6) named by the session-key packets;
// wildcard and anonymous recipients left out.
std::vector<std::string> pgp_recipient_key_ids(const std::vector<PgpPacket>& packets);

}  // namespace velta::mail

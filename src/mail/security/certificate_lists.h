#pragma once
// Routines over lists of certificates and their addresses, shared by the
// signature verification, the decryption and the outgoing recipient lookup.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/security/certificate_addresses.h"
#include "mail/security/x509/parsed_certificate.h"
#include "storage/db/smime.h"

namespace velta::mail {

// The runs that parse, in order; the others are left out silently.
std::vector<ParsedCertificate> parse_signed_data_certificates(std::span<const ByteView> ders);
// (position in `identities`, parsed certificate) for every certificate that parses.
std::vector<std::pair<std::size_t, ParsedCertificate>> parse_identity_certificates(
    std::span<const storage::SmimeIdentity> identities);
// The certificates RSA-encrypted mail can go to at `now`; references, not copies.
std::vector<const std::vector<std::uint8_t>*> filter_rsa_certificates(
    std::span<const std::vector<std::uint8_t>> certificates, std::int64_t now);

}  // namespace velta::mail

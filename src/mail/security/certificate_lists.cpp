/*
 * Reads or filters lists of certificates in one pass each, leaving out an entry that does not
 * parse or qualify instead of failing the whole list.
 */
#include "mail/security/certificate_lists.h"

#include "mail/security/certificate.h"

namespace velta::mail {

std::vector<ParsedCertificate> parse_signed_data_certificates(std::span<const ByteView> ders) {
    std::vector<ParsedCertificate> out;
    out.reserve(ders.size());
    for (ByteView d : ders)
        if (auto pc = der_parse_certificate(d)) out.push_back(std::move(*pc));
    return out;
}

// If the first of two entries does not parse, the result is one pair with position 1, so the
// caller still reaches the right identity and its key.
std::vector<std::pair<std::size_t, ParsedCertificate>> parse_identity_certificates(
    std::span<const storage::SmimeIdentity> identities) {
    std::vector<std::pair<std::size_t, ParsedCertificate>> out;
    for (std::size_t i = 0; i < identities.size(); ++i)
        if (auto pc = der_parse_certificate(identities[i].cert)) out.emplace_back(i, std::move(*pc));
    return out;
}

// The pointers lead into the caller's elements, which must stay alive and in place while the
// result is used.
std::vector<const std::vector<std::uint8_t>*> filter_rsa_certificates(
    std::span<const std::vector<std::uint8_t>> certificates, std::int64_t now) {
    std::vector<const std::vector<std::uint8_t>*> out;
    for (const auto& c : certificates)
        if (smime_certificate_has_rsa_key(c, now)) out.push_back(&c);
    return out;
}

}  // namespace velta::mail

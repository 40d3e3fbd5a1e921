/*
 * Answers questions about a certificate by parsing its DER anew on each call, so no state is kept
 * between them. The checks for encrypting and signing go through algorithm, key usage and dates,
 * and a failed one gives false. Only the encryption check also loads the key through OpenSSL.
 */
#include "mail/security/certificate.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "mail/security/colon_hex.h"
#include "mail/security/der/der_writer.h"
#include "mail/security/certificate_addresses.h"

namespace velta::mail {

namespace {
constexpr std::string_view kRsa = "1.2.840.113549.1.1.1";
constexpr std::string_view kEc = "1.2.840.10045.2.1";
constexpr std::string_view kP256 = "1.2.840.10045.3.1.7";
// Masks for key usage bits counted from the top of 16: digitalSignature is bit 0, keyEncipherment
// bit 2.
constexpr std::uint16_t kDigitalSignature = 0x8000;
constexpr std::uint16_t kKeyEncipherment = 0x2000;

// A certificate with either date missing is valid at no time.
bool valid_at(const ParsedCertificate& pc, std::int64_t now) {
    return pc.not_before && pc.not_after && *pc.not_before <= now && now <= *pc.not_after;
}
}  // namespace

std::string certificate_fingerprint_hex(ByteView bytes) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return colon_hex(digest);
}

std::optional<CertificateInfo> smime_certificate_info(ByteView der) {
    auto pc = der_parse_certificate(der);
    if (!pc) return std::nullopt;
    // No check of dates or key usage is made, so an expired certificate is described too.
    CertificateInfo info;
    info.fingerprint = certificate_fingerprint_hex(pc->der);
    info.subject = pc->subject_cn;
    info.emails = pc->emails;
    info.issuer = pc->issuer;
    info.serial = colon_hex(pc->serial);
    info.valid_from = pc->not_before;
    info.valid_until = pc->not_after;
    return info;
}

std::optional<std::pair<std::int64_t, std::int64_t>> certificate_validity(ByteView der) {
    auto pc = der_parse_certificate(der);
    if (!pc || !pc->not_before || !pc->not_after) return std::nullopt;
    return std::pair{*pc->not_before, *pc->not_after};
}

std::vector<std::string> certificate_email_addresses(ByteView der) {
    auto pc = der_parse_certificate(der);
    if (!pc) return {};
    return trim_lowercase_addresses(pc->emails);
}

bool rsa_public_key_usable(ByteView spki_der) {
    // d2i_PUBKEY moves the pointer it is given, hence the local copy. The key it returns is owned
    // here and must be freed after the last read of it.
    const unsigned char* p = spki_der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size()));
    if (!key) return false;
    const bool ok = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) >= 2048 &&
                    EVP_PKEY_get_bits(key) <= 8192;
    EVP_PKEY_free(key);
    return ok;
}

bool smime_certificate_has_rsa_key(ByteView der, std::int64_t now) {
    auto pc = der_parse_certificate(der);
    if (!pc || pc->key_algorithm != kRsa) return false;
    // A certificate without a key usage extension is not restricted; only one that is present and
    // lacks the bit refuses.
    if (pc->key_usage && !(*pc->key_usage & kKeyEncipherment)) return false;
    if (!valid_at(*pc, now)) return false;
    return rsa_public_key_usable(pc->spki_der);
}

bool smime_certificate_can_sign_for(ByteView der, std::string_view address, std::int64_t now) {
    auto pc = der_parse_certificate(der);
    if (!pc) return false;
    const bool rsa = pc->key_algorithm == kRsa;
    // The EC algorithm identifier covers many curves, so the parameters have to name P-256 as
    // well.
    const bool p256 = pc->key_algorithm == kEc && pc->key_parameters == kP256;
    if (!rsa && !p256) return false;
    if (pc->key_usage && !(*pc->key_usage & kDigitalSignature)) return false;
    if (!valid_at(*pc, now)) return false;
    // The match expects an address already trimmed and lowered; the certificate's own are treated
    // there.
    return certificate_matches_address(pc->emails, trim_lowercase_address(address));
}

std::vector<std::uint8_t> cms_issuer_and_serial(const ParsedCertificate& cert) {
    // The issuer goes in with no new header, while the serial is wrapped as an INTEGER (tag 0x02).
    return der_write_sequence({std::vector<std::uint8_t>(cert.issuer_der.begin(), cert.issuer_der.end()),
                               der_write_tlv(0x02, cert.serial)});
}

}  // namespace velta::mail

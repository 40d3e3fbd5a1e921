#pragma once
// What the rest of the program asks about one certificate given as DER: its
// fingerprint, its summary, its addresses and validity, whether mail can be
// encrypted to it or signed with it, and how CMS names it. A certificate
// that does not parse gives the negative answer, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/security/der/der_element.h"
#include "text/normalize_address.h"
#include "mail/security/x509/parsed_certificate.h"
#include "records/mail_security.h"

namespace velta::mail {

// SHA-256 of the bytes exactly as given, upper-case hex pairs joined by ":"
// (95 characters). Correspondents' certificates are stored under it.
std::string certificate_fingerprint_hex(ByteView bytes);
// The fingerprint covers the certificate element only, not trailing bytes.
std::optional<CertificateInfo> smime_certificate_info(ByteView der);
// (not_before, not_after) in Unix seconds; none unless both are known.
std::optional<std::pair<std::int64_t, std::int64_t>> certificate_validity(ByteView der);
// The addresses trimmed and ASCII-lowered, in certificate order.
std::vector<std::string> certificate_email_addresses(ByteView der);
// rsaEncryption, keyEncipherment allowed, valid at `now` (bounds inclusive),
// and a 2048- to 8192-bit RSA key that loads.
bool smime_certificate_has_rsa_key(ByteView der, std::int64_t now);
// RSA or P-256, digitalSignature allowed, valid at `now`, naming `address`.
bool smime_certificate_can_sign_for(ByteView der, std::string_view address, std::int64_t now);
// IssuerAndSerialNumber with the issuer and serial exactly as encoded.
std::vector<std::uint8_t> cms_issuer_and_serial(const ParsedCertificate& cert);

// Whether the SubjectPublicKeyInfo loads as an RSA key of 2048 to 8192 bits.
bool rsa_public_key_usable(ByteView spki_der);

}  // namespace velta::mail

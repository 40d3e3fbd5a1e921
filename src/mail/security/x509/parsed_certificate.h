#pragma once
// The flat reading of an X.509 certificate all S/MIME code works with. The
// reader checks the structure it walks and nothing else: trust is decided
// by the path validator.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

// Byte fields are views into the parsed input and live no longer than it.
struct ParsedCertificate {
    ByteView der;         // the certificate element; trailing input is not part of it
    ByteView serial;      // INTEGER content as encoded
    ByteView issuer_der;  // the issuer Name element
    std::string issuer;
    std::optional<std::int64_t> not_before;
    std::optional<std::int64_t> not_after;
    std::optional<std::string> subject_cn;
    std::vector<std::string> emails;  // rfc822Name SANs, else the subject's emailAddress values
    std::string key_algorithm;
    std::optional<std::string> key_parameters;  // the named curve of an EC key
    ByteView public_key;                         // subjectPublicKey without its unused-bits byte
    ByteView spki_der;
    std::optional<ByteView> subject_key_id;
    std::optional<std::uint16_t> key_usage;  // first bits byte high: digitalSignature 0x8000
};

std::optional<ParsedCertificate> der_parse_certificate(ByteView bytes);

}  // namespace velta::mail

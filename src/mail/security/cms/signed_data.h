#pragma once
// The CMS SignedData reader.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mail/security/digest_kind.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

struct IssuerAndSerial {
    ByteView issuer_der;  // the issuer Name element
    ByteView serial;      // INTEGER content
};
struct KeyId {
    ByteView id;
};
using SignerIdentifier = std::variant<IssuerAndSerial, KeyId>;

struct SignerInfo {
    SignerIdentifier signer_id;
    std::string digest_algorithm;
    std::optional<DigestKind> digest_kind;
    std::optional<DerElement> signed_attrs;
    std::string signature_algorithm;
    // Everything after the signature algorithm's OID; only read for RSASSA-PSS.
    ByteView signature_parameters;
    ByteView signature;
};

struct SignedData {
    std::vector<ByteView> certificates;  // SEQUENCE entries of the certificate set, whole
    std::vector<SignerInfo> signer_infos;
    std::optional<std::vector<std::uint8_t>> content;  // eContent, joined when constructed
};

// `der` is the whole ContentInfo.
std::optional<SignedData> cms_parse_signed_data(ByteView der);

}  // namespace velta::mail

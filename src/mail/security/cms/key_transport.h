#pragma once
// Recovering the content-encryption key of a KeyTransRecipientInfo with the
// user's RSA key: PKCS#1 v1.5 (with a random substitute for a bad padding,
// chosen without a branch) or OAEP with its parameters.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/secret_bytes.h"
#include "mail/security/cms/decrypt_failure.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

struct KeyTransRecipient {
    DerElement key_encryption_algorithm;  // the AlgorithmIdentifier element
    ByteView encrypted_key;
    std::optional<ByteView> issuer;  // the issuer Name element; none for a key identifier
    ByteView serial_or_key_id;
};

enum class OaepHash : std::uint8_t { Sha1, Sha256, Sha384, Sha512 };
// "Sha1", "Sha256", "Sha384", "Sha512".
std::string_view oaep_hash_name(OaepHash h);

std::variant<OaepHash, SmimeDecryptFailure> cms_oaep_hash_from_algorithm(ByteView content);

std::variant<SecretBytes, SmimeDecryptFailure> cms_key_transport_decrypt(ByteView private_key_pkcs8,
                                                                         const KeyTransRecipient& recipient,
                                                                         std::size_t expected_key_length);

}  // namespace velta::mail

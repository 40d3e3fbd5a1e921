#pragma once
// Reading an S/MIME identity out of a PKCS#12 file: integrity MAC, bags,
// decryption, and the pairing of one RSA key with its certificate.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/secret_bytes.h"
#include "mail/security/der/der_element.h"
#include "mail/security/pkcs12/pkcs12_error.h"

namespace velta::mail {

struct Pkcs12Identity {
    SecretBytes private_key;  // PKCS#8 PrivateKeyInfo
    std::vector<std::uint8_t> certificate;
};

std::variant<Pkcs12Identity, Pkcs12Error> pkcs12_import(ByteView file, std::string_view password);

// The parts, for their own tests.
std::optional<Pkcs12Error> pkcs12_verify_mac(ByteView mac_data, ByteView auth_safe, std::string_view password);
std::optional<Pkcs12Error> pkcs12_read_safe_contents(ByteView safe_contents, std::string_view password,
                                                     std::vector<SecretBytes>& keys,
                                                     std::vector<std::vector<std::uint8_t>>& certificates);
// The modulus with leading zero bytes removed.
std::variant<std::vector<std::uint8_t>, Pkcs12Error> pkcs8_key_modulus(ByteView pkcs8);
std::optional<std::size_t> certificate_with_rsa_modulus(const std::vector<std::vector<std::uint8_t>>& certificates,
                                                        ByteView modulus);
std::variant<std::vector<std::uint8_t>, Pkcs12Error> pkcs12_content_octets(ByteView run);

}  // namespace velta::mail

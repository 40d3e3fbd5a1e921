#pragma once
// Decryption under the file's password: PBES2 (PBKDF2 with a CBC cipher)
// and the PKCS#12 schemes with SHA-1 (triple DES, RC2).

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/secret_bytes.h"
#include "mail/security/der/der_element.h"
#include "mail/security/pkcs12/pkcs12_error.h"

namespace velta::mail {

// `algorithm` is the AlgorithmIdentifier content (OID, then parameters).
std::variant<SecretBytes, Pkcs12Error> pkcs12_decrypt(ByteView algorithm, ByteView ciphertext,
                                                      std::string_view password);
// An INTEGER element of at most 8 content bytes holding 1 to 10,000,000.
std::variant<std::uint32_t, Pkcs12Error> pkcs12_iterations(const DerElement& element);

// Larger counts are refused rather than run.
inline constexpr std::uint64_t kPkcs12MaxIterations = 10'000'000;

}  // namespace velta::mail

#pragma once
// The content ciphers of CMS: CBC for EnvelopedData (shared with the
// PKCS#12 reader) and AES-GCM for AuthEnvelopedData.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/secret_bytes.h"
#include "mail/security/cms/decrypt_failure.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

// DES-EDE3-CBC 24, AES-128/192/256-CBC 16/24/32; none for anything else.
std::optional<std::size_t> cms_cbc_key_length(std::string_view oid);
// Exact key and IV lengths, whole blocks and sound PKCS#7 padding, or none.
std::optional<SecretBytes> cms_cbc_decrypt(std::string_view oid, ByteView key, ByteView iv, ByteView ciphertext);

struct GcmParameters {
    ByteView nonce;
    unsigned tag_length = 12;
};
std::variant<GcmParameters, SmimeDecryptFailure> cms_gcm_parameters(const DerElement& parameters);
std::variant<SecretBytes, SmimeDecryptFailure> cms_gcm_decrypt(ByteView key, ByteView nonce, unsigned tag_length,
                                                               ByteView ciphertext, ByteView tag, ByteView aad);

// The short name of a recognised but unsupported algorithm, else the OID text.
std::string cms_algorithm_display_name(std::string_view oid);

}  // namespace velta::mail

#pragma once
// Whether the key of an Autocrypt header may be imported, and its fingerprint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mail/security/der/der_element.h"
#include "records/mail_security.h"

namespace velta::mail {

// Refusals in the order the checks run.
std::variant<std::string, AutocryptRefusal> autocrypt_key_candidate(ByteView key_data, std::string_view addr,
                                                                    const std::optional<AuthResults>& results);

// Key data holding a packet other than public key, public subkey, user ID
// and signature (secret keys, attributes, trust packets) is never imported.
bool autocrypt_packets_importable(ByteView key_data);

}  // namespace velta::mail

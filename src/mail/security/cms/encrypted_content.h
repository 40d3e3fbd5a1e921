#pragma once
// The bytes of an implicitly tagged [0] OCTET STRING (an EncryptedContent),
// primitive or constructed.

#include <cstdint>
#include <optional>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

std::optional<std::vector<std::uint8_t>> der_implicit_octets(const DerElement& element);

}  // namespace velta::mail

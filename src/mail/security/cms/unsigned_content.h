#pragma once
// The content of a pkcs7-mime wrapper that carries no signature.

#include <cstdint>
#include <variant>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

struct NotApplicable {};
struct NoContent {};
using UnsignedContent = std::variant<NotApplicable, NoContent, std::vector<std::uint8_t>>;
// Compressed data gives no content; signed data without signers gives its
// encapsulated content; anything else is not applicable.
UnsignedContent cms_unsigned_content(ByteView der);

}  // namespace velta::mail

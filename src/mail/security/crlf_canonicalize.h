#pragma once
// Canonical CR LF line ends, the form S/MIME signatures are made over.

#include <cstdint>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

// Every LF not already preceded by CR gets one; nothing else changes.
std::vector<std::uint8_t> crlf_canonicalize(ByteView bytes);

}  // namespace velta::mail

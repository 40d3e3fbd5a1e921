#pragma once
// Fingerprints, serial numbers and key identifiers as shown to the user:
// two upper-case hexadecimal digits per byte, joined with ":".

#include <string>

#include "mail/security/der/der_element.h"

namespace velta::mail {

std::string colon_hex(ByteView bytes);

}  // namespace velta::mail

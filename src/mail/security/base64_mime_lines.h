#pragma once
// Base64 for a MIME body part: 76-character lines, each ended by CR LF.

#include <string>

#include "mail/security/der/der_element.h"

namespace velta::mail {

std::string base64_mime_lines(ByteView bytes);

}  // namespace velta::mail

#pragma once
// Strict UTF-8 validation for text fields read out of DER.

#include "mail/security/der/der_element.h"

namespace velta::mail {

// No overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(ByteView bytes);

}  // namespace velta::mail

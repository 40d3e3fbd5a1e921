#pragma once
// Decrypted content turned back into a message the MIME parser reads,
// carrying the sender of the encrypted mail.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/secret_bytes.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

// A From line, then (plain text) a text/plain header or (else) only the
// content-* and MIME-Version headers of the data, then its body.
SecretBytes ensure_mime_headers(ByteView data, std::string_view sender, bool plain_text);

}  // namespace velta::mail

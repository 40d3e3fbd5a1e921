#pragma once
// Decrypted content turned back into a message the MIME parser reads,
// carrying the sender of the encrypted mail.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/secret_bytes.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

// A From line, then (plain text) a text/plain header or (else) only the
// content-* and MIME-Version headers of the data, then its body.
SecretBytes ensure_mime_headers(ByteView data, std::string_view sender, bool plain_text);
// The same message (not plain text) written over the data's own buffer:
// `buffer` holds the data from `data_start` on, with spare room before it.
// Answers where the message now starts, or none when its header needs more
// room than there is (the buffer is then unchanged). The bytes before that
// start are left as they were.
std::optional<std::size_t> ensure_mime_headers_in_place(std::span<std::uint8_t> buffer, std::size_t data_start,
                                                        std::string_view sender);

}  // namespace velta::mail

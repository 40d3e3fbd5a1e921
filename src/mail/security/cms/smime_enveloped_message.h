#pragma once
// An outgoing message as S/MIME enveloped data, streamed: the entity (signed
// first, when there is a signer) is read in its CR LF form as the digest and
// the cipher go, and the ciphertext goes straight into the base64 lines of
// the one output buffer, sized once. Nothing of the entity's size is held
// besides the caller's message and the result. Same bytes as the
// smime_sign_mime, smime_encrypt_mime and base64_mime_lines chain.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mail/security/cms/smime_build.h"

namespace velta::mail {

// `headers` (ending with the empty line) go first, then the base64 of the
// EnvelopedData whose content is the concatenation of `entity`.
SmimeBuilt<std::vector<std::uint8_t>> smime_enveloped_message(std::string_view headers,
                                                              std::span<const ByteView> entity,
                                                              std::span<const std::vector<std::uint8_t>> certificates,
                                                              const storage::SmimeIdentity* signer, std::int64_t now);

}  // namespace velta::mail

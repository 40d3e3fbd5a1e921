#pragma once
// On-demand decryption of OpenPGP mail and the reading of decrypted MIME
// content. Runs gpg and waits for it: callers run it on the blocking pool.
// Plaintext is overwritten with zeros before its buffers are released.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mail/detail/security_backend.h"
#include "records/decrypted_mail.h"

namespace velta::mail {

// Errors are message-only texts: tampered, key missing, or decryption failed
// (UI language). `integrity` is true only when gpg reported both a good
// decryption and intact content (MDC or AEAD).
Result<DecryptedMail> openpgp_decrypt_message(const DetailEnv& env, std::span<const std::uint8_t> data,
                                              bool inline_block, std::string_view sender, const GpgHome& home);
// Decrypted MIME content as a DecryptedMail (integrity false); the error's
// text is the display text of the parse error.
Result<DecryptedMail> decrypted_detail_from_raw(const DetailEnv& env, std::string_view content);

}  // namespace velta::mail

#pragma once
// The blocking-pool body of S/MIME decryption on demand: the stored
// identities, the decryption, and keeping the certificate of a verified
// signer found inside for encrypting to that correspondent later.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "mail/detail/security_backend.h"
#include "mail/security/der/der_element.h"
#include "records/decrypted_mail.h"
#include "storage/db.h"

namespace velta::mail {

// An error only when the identities cannot be read; a message that does not
// open is an answer with `error` set.
Result<SmimeDecryptResult> decrypt_smime_mail_body(storage::Db& db, const DetailEnv& env, ByteView message,
                                                   const std::optional<std::string>& sender, std::int64_t now);

}  // namespace velta::mail

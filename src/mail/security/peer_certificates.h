#pragma once
// Which correspondents' certificates are kept: the signer's certificate of a
// verified S/MIME mail, for the address the mail came from.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "records/mail_security.h"
#include "storage/db.h"

namespace velta::mail {

// Keeps the signer's certificate of a verified, complete S/MIME signature for the address the mail came from, and
// for that address only: the other addresses a certificate names were not
// shown to belong to the signer by this mail. False when the check, the
// certificate or the sender does not qualify.
Result<bool> db_upsert_smime_peer_cert(storage::Db& db, const SignatureCheck& check,
                                       const std::optional<std::string>& sender, std::int64_t seen_at);
// Never fails: a failure is logged and the mail is stored without it.
void store_peer_certificate_from_mail(storage::Db& db, const std::optional<SignatureCheck>& check,
                                      const std::optional<std::string>& sender, std::int64_t now);


}  // namespace velta::mail

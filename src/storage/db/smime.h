#pragma once
// The user's S/MIME identities (certificate and private key) and the
// certificates of correspondents, gathered from their verified signed mail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "records/mail_security.h"
#include "storage/db.h"

namespace velta::storage {

struct SmimeIdentity {
    Bytes cert;              // X.509, DER
    SecretBytes key_pkcs8;   // wiped when released
};

Result<> db_save_smime_identity(Db& db, std::string_view fingerprint, const Bytes& cert,
                                const SecretBytes& key_pkcs8, std::int64_t added_at);
// Newest import first, equal times by fingerprint.
Result<std::vector<SmimeIdentity>> db_list_smime_identities(Db& db);
Result<std::vector<Bytes>> db_list_smime_identity_certs(Db& db);
Result<bool> db_delete_smime_identity(Db& db, std::string_view fingerprint);

// One correspondent's certificate under the address it was accepted for;
// seen again, only `seen_at` moves (forward).
Result<> db_insert_smime_peer_cert(Db& db, std::string_view email, std::string_view fingerprint, const Bytes& cert,
                                   std::int64_t not_before, std::int64_t not_after, std::int64_t seen_at);
// The certificate valid at `at` for the address, most recently issued first.
Result<std::optional<Bytes>> db_smime_peer_cert_valid_at(Db& db, std::string_view address, std::int64_t at);

}  // namespace velta::storage

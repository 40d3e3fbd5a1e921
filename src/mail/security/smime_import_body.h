#pragma once
// The blocking-pool body of the identity import: read the .p12, summarise
// its certificate and store the pair under the certificate's fingerprint.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "mail/security/der/der_element.h"
#include "records/mail_security.h"
#include "storage/db.h"

namespace velta::mail {

// Nothing is stored when any step fails; the key is wiped on every path.
Result<CertificateInfo> smime_import_body(storage::Db& db, ByteView p12, std::string_view password,
                                          std::int64_t now);

}  // namespace velta::mail

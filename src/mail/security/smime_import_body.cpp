/*
 * Runs the import, the summary and the save in that order, and each failing step returns at once,
 * so the database write comes last.
 */
#include "mail/security/smime_import_body.h"

#include "mail/security/certificate.h"
#include "mail/security/pkcs12/pkcs12_import.h"
#include "storage/db/smime.h"

namespace velta::mail {

Result<CertificateInfo> smime_import_body(storage::Db& db, ByteView p12, std::string_view password,
                                          std::int64_t now) {
    auto imported = pkcs12_import(p12, password);
    if (auto* e = std::get_if<Pkcs12Error>(&imported)) return AppError::message(pkcs12_error_display(*e));
    Pkcs12Identity identity = std::move(std::get<Pkcs12Identity>(imported));  // its key wipes itself
    auto info = smime_certificate_info(identity.certificate);
    // A .p12 that opened can still hold a certificate with no summary. Without one there is no
    // fingerprint to store the pair under.
    if (!info) return AppError::message(pkcs12_error_display(Pkcs12Error::unreadable()));
    VELTA_TRY(storage::db_save_smime_identity(db, info->fingerprint, identity.certificate, identity.private_key, now));
    return std::move(*info);
}

}  // namespace velta::mail

/*
 * Stores a mail signer's certificate once a chain of conditions holds, stopping at the first that
 * does not. The upsert separates a mail that does not qualify (false) from a failed insert (an
 * error); the store function wraps it, drops the false silently and turns the error into a log
 * line.
 */
#include "mail/security/peer_certificates.h"

#include <algorithm>

#include "core/log.h"
#include "mail/security/certificate.h"
#include "storage/db/smime.h"

namespace velta::mail {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::storage::db::smime";
}

Result<bool> db_upsert_smime_peer_cert(storage::Db& db, const SignatureCheck& check,
                                       const std::optional<std::string>& sender, std::int64_t seen_at) {
    if (check.scheme != Scheme::Smime || check.status != SigStatus::Verified || check.partial || !check.signer_cert)
        return false;
    const std::vector<std::uint8_t>& cert = *check.signer_cert;
    if (!smime_certificate_has_rsa_key(cert, seen_at)) return false;
    if (!sender) return false;
    const std::string from = normalize_address(*sender);
    const auto named = certificate_email_addresses(cert);
    // A certificate that names only address A, on a mail sent from address B, stops here even
    // though its signature verified. An empty normalized sender is refused before the comparison
    // counts.
    if (from.empty() || std::find(named.begin(), named.end(), from) == named.end()) return false;
    const auto validity = certificate_validity(cert);
    if (!validity) return false;
    const std::string fingerprint = certificate_fingerprint_hex(cert);
    VELTA_TRY(storage::db_insert_smime_peer_cert(db, from, fingerprint, cert, validity->first, validity->second, seen_at));
    return true;
}

void store_peer_certificate_from_mail(storage::Db& db, const std::optional<SignatureCheck>& check,
                                      const std::optional<std::string>& sender, std::int64_t now) {
    if (!check || !check->signer_cert) return;
    auto r = db_upsert_smime_peer_cert(db, *check, sender, now);
    if (!r.ok()) log::warn(kLog, "certificat du correspondant non gardé : {}", r.error().text());
}

}  // namespace velta::mail

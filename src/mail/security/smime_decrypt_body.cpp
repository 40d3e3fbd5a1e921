/*
 * Loads the stored identities, tries them on the message and returns either a failure kind with
 * its detail or the decrypted mail. When the mail carries a signature, that signature is also
 * handed to the peer certificate store, as a side step that cannot fail the call.
 */
#include "mail/security/smime_decrypt_body.h"

#include "core/log.h"
#include "mail/security/cms/enveloped_decrypt.h"
#include "mail/security/peer_certificates.h"
#include "storage/db/smime.h"

namespace velta::mail {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::mail::smime";
}

Result<SmimeDecryptResult> decrypt_smime_mail_body(storage::Db& db, const DetailEnv& env, ByteView message,
                                                   const std::optional<std::string>& sender, std::int64_t now) {
    // The identities' key buffers wipe themselves when the list goes.
    VELTA_ASSIGN_OR_RETURN(auto identities, storage::db_list_smime_identities(db));
    auto outcome = smime_decrypt_enveloped(env, message, identities, sender.value_or(std::string()));
    SmimeDecryptResult result;
    if (auto* failure = std::get_if<SmimeDecryptFailure>(&outcome)) {
        result.error = failure->kind;
        result.detail = failure->detail;
        return result;
    }
    auto& mail = std::get<DecryptedMail>(outcome);
    if (mail.signature) {
        // This has to come before the move below, which empties `mail`. A failed write is logged
        // and dropped, so the reader still gets the decrypted message.
        if (auto kept = db_upsert_smime_peer_cert(db, *mail.signature, sender, now); !kept.ok())
            log::warn(kLog, "certificat du correspondant non gardé : {}", kept.error().text());
    }
    result.mail = std::move(mail);
    return result;
}

}  // namespace velta::mail

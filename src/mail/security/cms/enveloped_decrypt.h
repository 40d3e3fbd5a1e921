#pragma once
// Opening an S/MIME encrypted message (EnvelopedData or AuthEnvelopedData)
// with the user's stored identities: find the identity it is addressed to,
// recover the content key, decrypt, and read the MIME entity inside.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mail/detail/security_backend.h"
#include "mail/security/cms/decrypt_failure.h"
#include "mail/security/cms/key_transport.h"
#include "mail/security/x509/parsed_certificate.h"
#include "records/decrypted_mail.h"
#include "storage/db/smime.h"

namespace velta::mail {

struct RecipientMatch {
    const KeyTransRecipient* recipient = nullptr;
    std::size_t identity = 0;  // position in the identity list
};

// The first recipient, in message order, that names one of the parsed
// certificates (tried in identity order).
std::optional<RecipientMatch> cms_find_recipient(
    std::span<const KeyTransRecipient> recipients,
    std::span<const std::pair<std::size_t, ParsedCertificate>> certificates,
    std::span<const storage::SmimeIdentity> identities);

// The authenticated attributes as the MAC covers them: the [1] tag of the
// element replaced by the SET OF tag.
std::vector<std::uint8_t> cms_auth_attrs_aad(ByteView raw_auth_attrs);

// Pure: no database, no network, no logging. `integrity` is true for
// AuthEnvelopedData, and in CBC mode only when an inner signature passed its
// cryptographic check (CBC alone does not stop a modified ciphertext).
std::variant<DecryptedMail, SmimeDecryptFailure> smime_decrypt_enveloped(
    const DetailEnv& env, ByteView message, std::span<const storage::SmimeIdentity> identities,
    std::string_view sender);

}  // namespace velta::mail

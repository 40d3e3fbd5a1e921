#pragma once
// What gpg's status lines about a signature mean for the user.

#include <optional>
#include <string>

#include "mail/security/pgp/gpg_runner.h"
#include "mail/security/pgp/signature_issuer.h"
#include "records/mail_security.h"

namespace velta::mail {

// "RSA, SHA-256" and the like; unknown ids as "#<id>".
std::string pgp_algorithm_text(std::uint8_t public_key_algorithm, std::uint8_t hash_algorithm);

// Verified only when gpg reports a good signature, no error or warning
// keyword, and a full or ultimate user ID of the signer carries the sender.
SignatureCheck gpg_status_to_check(const GpgReport& report, const std::optional<SignaturePacketInfo>& packet,
                                   const std::optional<std::string>& sender);
// None when the decrypted message carried no signature.
std::optional<SignatureCheck> map_openpgp_result(const GpgReport& report, const std::optional<std::string>& sender);

}  // namespace velta::mail

#pragma once
// The security summary of a fetched message: signatures verified (S/MIME,
// PGP/MIME, a signed part below the top), encryption recognised (nothing is
// decrypted), the sender's Autocrypt key reported (never imported). May run
// gpg and wait for it: callers run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/detail/security_backend.h"
#include "mail/security/der/der_element.h"
#include "records/mail_security.h"

namespace velta::mail {

struct SecurityAnalysis {
    std::optional<MailSecurity> security;
    std::optional<std::vector<std::uint8_t>> inner;  // the content of opaque-signed S/MIME mail
};

SecurityAnalysis analyze_message_security(const DetailEnv& env, ByteView raw, const std::optional<std::string>& sender);

// The binary OpenPGP message in one MIME part (header and body), if any.
std::optional<std::vector<std::uint8_t>> pgp_mime_payload(ByteView part);

}  // namespace velta::mail

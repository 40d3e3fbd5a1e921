#pragma once
// Protecting a built outgoing message: the plan (OpenPGP fingerprints, or
// S/MIME certificates with an optional signer), the wrapping as PGP/MIME or
// S/MIME enveloped data, and the key lookups the plan and the coverage
// report rest on. Runs gpg and waits for it: callers use the blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "mail/security/der/der_element.h"
#include "mail/security/pgp/gpg_runner.h"
#include "records/mail_security.h"
#include "storage/db/smime.h"

namespace velta::mail {

struct OpenPgpProtection {
    std::vector<std::string> fingerprints;  // sorted, no repeats
};

struct SmimeProtection {
    std::vector<std::vector<std::uint8_t>> recipient_certificates;  // DER, sorted, no repeats
    std::optional<storage::SmimeIdentity> signer;
};

using OutgoingProtection = std::variant<OpenPgpProtection, SmimeProtection>;

// The final message, or the wrapper's own (untranslated) error text.
std::variant<std::vector<std::uint8_t>, std::string> outgoing_wrap(ByteView message,
                                                                   const OutgoingProtection& plan,
                                                                   const GpgHome& home, std::int64_t now);

storage::SmimeIdentity copy_identity(const storage::SmimeIdentity& id);

// An own certificate to encrypt to: the first usable one naming the
// address, else the first usable one.
std::optional<std::vector<std::uint8_t>> smime_find_certificate_for(
    std::span<const storage::SmimeIdentity> identities, std::string_view address, std::int64_t now);

std::optional<storage::SmimeIdentity> smime_find_signing_identity(std::span<const storage::SmimeIdentity> identities,
                                                                  std::string_view sender, std::int64_t now);

// Every recipient's key and the sender's own secret key, sorted and
// without repeats; none as soon as one recipient has no key.
std::optional<std::vector<std::string>> openpgp_recipient_fingerprints(const GpgHome& home,
                                                                       std::span<const std::string> recipients,
                                                                       std::string_view sender);

// Whether the gpg program starts at all ("--version").
bool gpg_available();

SchemeCoverage openpgp_coverage(const GpgHome& home, std::span<const std::string> recipients,
                                std::string_view sender);

}  // namespace velta::mail

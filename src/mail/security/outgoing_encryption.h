#pragma once
// The encryption step of sending: which keys each scheme needs (the plan),
// the refusal when a recipient has none, one protected copy for the visible
// recipients and one for every blind-copy recipient, each with its own SMTP
// envelope; and the coverage report the composer shows beforehand. Blocking
// (database and gpg): run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/security/outgoing_protection.h"
#include "mail/smtp/envelope.h"
#include "records/mail_security.h"
#include "records/outgoing.h"
#include "storage/db.h"

namespace velta::mail {

using EncryptionPlan = OutgoingProtection;

// Normalized, without texts lacking "@", first occurrence of each kept.
std::vector<std::string> normalized_recipients(std::span<const std::string> texts);

Result<std::optional<std::vector<std::uint8_t>>> find_recipient_certificate(
    storage::Db& db, std::span<const storage::SmimeIdentity> identities, std::string_view sender,
    std::string_view recipient, std::int64_t now);

// A recipient without a key is the invalid refusal naming that recipient.
Result<EncryptionPlan> outgoing_encryption_plan(storage::Db& db, std::string_view sender,
                                                std::span<const std::string> recipients, Scheme scheme,
                                                const GpgHome& home, std::int64_t now);

Result<EncryptionCoverage> encryption_coverage_body(storage::Db& db, std::string_view sender,
                                                    std::span<const std::string> recipients, const GpgHome& home,
                                                    std::int64_t now);

// None for no recipients; a text the mailbox parser refuses is invalid.
Result<std::optional<SmtpEnvelope>> smtp_envelope_for(std::string_view sender,
                                                      std::span<const std::string> recipients);

Result<std::vector<std::uint8_t>> encrypt_for_recipients(storage::Db& db, std::string_view sender,
                                                         std::span<const std::string> recipients,
                                                         std::span<const std::uint8_t> message, Scheme scheme,
                                                         const GpgHome& home, std::int64_t now);

struct BccCopy {
    std::string address;  // as written
    SmtpEnvelope envelope;
    std::string raw;
};

struct EncryptedOutgoing {
    SmtpEnvelope envelope;  // of the main copy
    std::string raw;        // the main copy
    std::vector<BccCopy> bcc_copies;
    bool main_has_recipients = true;  // To or Cc present
    std::string message_id;
};

// Nothing is sent when this fails. The main copy is planned from To, Cc and
// the sender only, so its ciphertext names no blind-copy recipient.
Result<EncryptedOutgoing> encrypt_outgoing_message(storage::Db& db, std::string_view sender, const NewEmail& email,
                                                   const OutgoingMessage& built, Scheme scheme, const GpgHome& home,
                                                   std::int64_t now);

}  // namespace velta::mail

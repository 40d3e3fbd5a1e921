/*
 * Plans and produces the encrypted form of an outgoing mail. Recipients are normalized, a plan
 * collects the keys or certificates for the chosen scheme, and outgoing_wrap turns message and
 * plan into bytes. encrypt_outgoing_message runs that path once for each blind recipient and once
 * for the visible ones, and pairs each copy with an envelope. The coverage report uses the same
 * normalization and S/MIME certificate lookup as the plan, so a change to either affects both.
 */
#include "mail/security/outgoing_encryption.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ui_language.h"
#include "mail/outgoing/mailbox.h"
#include "text/normalize_address.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/recipient_lists.h"
#include "storage/db/smime.h"

namespace velta::mail {

namespace {

AppError no_key_for(std::string_view address) {
    // The translated format is chosen at run time, so fmt cannot check it while compiling; each
    // translation must keep exactly one placeholder.
    return AppError::invalid(fmt::format(
        fmt::runtime(localized("pas de clé de chiffrement pour {} : message non envoyé",
                               "no encryption key for {}: message not sent",
                               "kein Verschlüsselungsschlüssel für {}: Nachricht nicht gesendet")),
        address));
}

AppError wrap_failed(std::string_view why) {
    return AppError::message(fmt::format(
        fmt::runtime(localized("chiffrement impossible : {}", "encryption failed: {}", "Verschlüsselung fehlgeschlagen: {}")),
        why));
}

Result<EncryptionPlan> openpgp_plan(std::string_view sender, const std::vector<std::string>& recipients,
                                    const GpgHome& home) {
    auto fingerprints = openpgp_recipient_fingerprints(home, recipients, sender);
    if (fingerprints && !fingerprints->empty()) return EncryptionPlan{OpenPgpProtection{std::move(*fingerprints)}};
    // The combined lookup does not say which key is missing, so recipients are asked for again one
    // at a time and the first without a key is named. If all have one, or there are none, the
    // refusal names the sender.
    for (const auto& r : recipients)
        if (!gpg_list_keys(home, r, false)) return no_key_for(r);
    return no_key_for(normalize_address(sender));
}

Result<EncryptionPlan> smime_plan(storage::Db& db, std::string_view sender, const std::vector<std::string>& recipients,
                                  std::int64_t now) {
    VELTA_ASSIGN_OR_RETURN(auto identities, storage::db_list_smime_identities(db));
    std::vector<std::vector<std::uint8_t>> certs;
    for (const auto& r : recipients) {
        VELTA_ASSIGN_OR_RETURN(auto cert, find_recipient_certificate(db, identities, sender, r, now));
        if (!cert) return no_key_for(r);
        certs.push_back(std::move(*cert));
    }
    // The sender's own certificate lets the sender open the encrypted copy later. It is optional:
    // without it the plan still holds the recipients' certificates.
    if (auto own = smime_find_certificate_for(identities, sender, now)) certs.push_back(std::move(*own));
    // std::unique removes only neighbouring duplicates, hence the sort. A sender who is also a
    // recipient would otherwise be listed twice.
    std::sort(certs.begin(), certs.end());
    certs.erase(std::unique(certs.begin(), certs.end()), certs.end());
    // Reached only with no recipients and no own certificate, since a recipient without one has
    // already returned above.
    if (certs.empty()) return no_key_for(normalize_address(sender));
    SmimeProtection plan;
    plan.recipient_certificates = std::move(certs);
    // Having no signing identity does not refuse the plan; signer then stays empty.
    plan.signer = smime_find_signing_identity(identities, sender, now);
    return EncryptionPlan{std::move(plan)};
}

std::string as_string(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace

std::vector<std::string> normalized_recipients(std::span<const std::string> texts) {
    std::vector<std::string> out;
    for (auto& a : normalize_addresses(texts)) {
        if (a.find('@') == std::string::npos) continue;
        if (std::find(out.begin(), out.end(), a) != out.end()) continue;
        out.push_back(std::move(a));
    }
    return out;
}

// The outer Result reports a database failure, while an empty optional inside it means that no
// certificate was found. The recipient must already be normalized, because it is compared with the
// normalized sender as it stands.
Result<std::optional<std::vector<std::uint8_t>>> find_recipient_certificate(
    storage::Db& db, std::span<const storage::SmimeIdentity> identities, std::string_view sender,
    std::string_view recipient, std::int64_t now) {
    if (recipient == normalize_address(sender)) {
        // For mail to oneself the own identities come first, and the stored peer certificates are
        // asked only when these give nothing.
        if (auto own = smime_find_certificate_for(identities, recipient, now)) return std::optional(std::move(*own));
    }
    return storage::db_smime_peer_cert_valid_at(db, recipient, now);
}

Result<EncryptionPlan> outgoing_encryption_plan(storage::Db& db, std::string_view sender,
                                                std::span<const std::string> recipients, Scheme scheme,
                                                const GpgHome& home, std::int64_t now) {
    const auto normalized = normalized_recipients(recipients);
    if (scheme == Scheme::Openpgp) return openpgp_plan(sender, normalized, home);
    return smime_plan(db, sender, normalized, now);
}

Result<EncryptionCoverage> encryption_coverage_body(storage::Db& db, std::string_view sender,
                                                    std::span<const std::string> recipients, const GpgHome& home,
                                                    std::int64_t now) {
    const auto normalized = normalized_recipients(recipients);
    VELTA_ASSIGN_OR_RETURN(auto identities, storage::db_list_smime_identities(db));
    EncryptionCoverage out;
    for (const auto& r : normalized) {
        VELTA_ASSIGN_OR_RETURN(auto cert, find_recipient_certificate(db, identities, sender, r, now));
        if (!cert) out.smime.missing.push_back(r);
    }
    // S/MIME needs no external program here, so it is always available; openpgp_coverage has to
    // probe for gpg first.
    out.smime.available = true;
    out.smime.own_key = smime_find_certificate_for(identities, sender, now).has_value();
    out.openpgp = openpgp_coverage(home, normalized, sender);
    return out;
}

Result<std::optional<SmtpEnvelope>> smtp_envelope_for(std::string_view sender,
                                                      std::span<const std::string> recipients) {
    VELTA_ASSIGN_OR_RETURN(auto addresses, parse_envelope_recipients(recipients));
    // Returns before the sender is parsed, so a malformed sender is not reported when there is
    // nobody to send to.
    if (addresses.empty()) return std::optional<SmtpEnvelope>();
    auto from = parse_mailbox(sender);
    if (!from) return AppError::invalid(from.error().inner());
    return std::optional(SmtpEnvelope{std::move(from->address), std::move(addresses)});
}

Result<std::vector<std::uint8_t>> encrypt_for_recipients(storage::Db& db, std::string_view sender,
                                                         std::span<const std::string> recipients,
                                                         std::span<const std::uint8_t> message, Scheme scheme,
                                                         const GpgHome& home, std::int64_t now) {
    VELTA_ASSIGN_OR_RETURN(auto plan, outgoing_encryption_plan(db, sender, recipients, scheme, home, now));
    auto wrapped = outgoing_wrap(message, plan, home, now);
    // outgoing_wrap answers with either the bytes or a text giving the reason, and that text goes
    // into the localized error.
    if (auto* why = std::get_if<std::string>(&wrapped)) return wrap_failed(*why);
    return std::move(std::get<std::vector<std::uint8_t>>(wrapped));
}

Result<EncryptedOutgoing> encrypt_outgoing_message(storage::Db& db, std::string_view sender, const NewEmail& email,
                                                   const OutgoingMessage& built, Scheme scheme, const GpgHome& home,
                                                   std::int64_t now) {
    // This is a view of built.raw, so built must stay unchanged until the last copy is encrypted.
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(built.raw.data()),
                                                built.raw.size());
    const auto main = primary_recipients(email.to, email.cc);
    AddressSet visible;
    normalized_recipient_set(email.to, email.cc, visible);
    const auto blind = bcc_only_recipients(email.bcc, visible);

    // Every address is checked before anything is encrypted or sent.
    VELTA_ASSIGN_OR_RETURN(auto main_envelope, smtp_envelope_for(sender, main));

    EncryptedOutgoing out;
    out.message_id = built.message_id;
    for (const auto& address : blind) {
        // Each blind recipient gets a list of one, so a copy is planned for that address and the
        // sender alone and does not show the other blind recipients.
        const std::vector<std::string> one{address};
        VELTA_ASSIGN_OR_RETURN(auto envelope, smtp_envelope_for(sender, one));
        // An address that yields no envelope stops the whole mail here, because a copy without a
        // destination could not be delivered.
        if (!envelope) return AppError::invalid("bcc");
        VELTA_ASSIGN_OR_RETURN(auto bytes, encrypt_for_recipients(db, sender, one, message, scheme, home, now));
        out.bcc_copies.push_back(BccCopy{address, std::move(*envelope), as_string(bytes)});
    }

    // With only blind recipients this call has an empty list and can still succeed with the
    // sender's own key alone.
    auto main_copy = encrypt_for_recipients(db, sender, main, message, scheme, home, now);
    if (main_copy) {
        out.raw = as_string(*main_copy);
    } else if (main.empty() && !out.bcc_copies.empty()) {
        // With no visible recipients and no key for the sender there is no main copy of its own,
        // so the first blind copy's bytes fill raw. With visible recipients the same failure is
        // returned as an error.
        out.raw = out.bcc_copies.front().raw;
    } else {
        return std::move(main_copy).error();
    }

    if (main_envelope) {
        out.envelope = std::move(*main_envelope);
    } else {
        out.envelope = built.envelope;
        out.main_has_recipients = false;
    }
    return out;
}

}  // namespace velta::mail

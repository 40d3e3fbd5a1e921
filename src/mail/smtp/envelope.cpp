/*
 * Decides whether an envelope needs SMTPUTF8 by collecting its addresses that contain a byte of
 * 0x80 or more.
 */
#include "mail/smtp/envelope.h"

#include <fmt/format.h>

#include "core/ui_language.h"

namespace velta::mail {

namespace {
bool has_high_byte(const std::string& s) {
    // The unsigned type matters: where char is signed, the byte 0xC3 would be negative and never
    // reach 0x80.
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}
}  // namespace

Result<InternationalAddresses> smtp_check_international_addresses(const SmtpEnvelope& envelope,
                                                                  bool server_offers_smtputf8) {
    std::vector<std::string> kept;
    if (envelope.sender && has_high_byte(*envelope.sender)) kept.push_back(*envelope.sender);
    for (const auto& r : envelope.recipients)
        if (has_high_byte(r)) kept.push_back(r);
    // Tested before the server's offer, so an ASCII envelope passes on servers without SMTPUTF8.
    if (kept.empty()) return InternationalAddresses::NothingToAdd;
    if (server_offers_smtputf8) return InternationalAddresses::AddSmtpUtf8;
    auto text = localized("le serveur d'envoi n'accepte pas les adresses internationales (SMTPUTF8) : {}",
                          "the outgoing server does not accept internationalized addresses (SMTPUTF8): {}",
                          "der Postausgangsserver akzeptiert keine internationalisierten Adressen (SMTPUTF8): {}");
    // The format is picked by language at run time, hence fmt::runtime.
    return AppError::smtp(fmt::format(fmt::runtime(text), fmt::join(kept, ", ")));
}

}  // namespace velta::mail

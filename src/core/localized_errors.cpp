/*
 * Builds the shared error texts at the moment of the call, so each follows the UI language then in
 * force. An absent token address gives a plain message error and a missing body a parse error,
 * while the signature text is returned as a bare string.
 */
#include "core/localized_errors.h"

namespace velta {

Result<std::string> token_email_required(std::optional<std::string> address) {
    if (!address) {
        return AppError::message(std::string(localized("adresse e-mail introuvable dans le jeton",
                                                       "email address not found in the token",
                                                       "E-Mail-Adresse im Token nicht gefunden")));
    }
    return std::move(*address);
}

AppError message_without_body_error() {
    return AppError::parse(
        std::string(localized("message sans body", "message without body", "Nachricht ohne Inhalt")));
}

std::string mldsa_error_text() {
    return std::string(localized("signature ML-DSA invalide", "invalid ML-DSA signature",
                                 "ungültige ML-DSA-Signatur"));
}

}  // namespace velta

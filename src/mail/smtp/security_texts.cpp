#include "mail/smtp/security_texts.h"

#include "core/ui_language.h"

namespace velta::mail {

AppError smtp_unencrypted_refused() {
    return AppError::invalid(std::string(localized("SMTP non chiffré désactivé pour des raisons de sécurité",
                                                   "unencrypted SMTP is disabled for security reasons",
                                                   "unverschlüsseltes SMTP ist aus Sicherheitsgründen deaktiviert")));
}

AppError smtp_no_starttls() {
    return AppError::smtp(std::string(localized("le serveur SMTP ne propose pas STARTTLS",
                                                "the SMTP server does not offer STARTTLS",
                                                "der SMTP-Server bietet kein STARTTLS an")));
}

AppError smtp_no_8bit() {
    return AppError::smtp(std::string(localized("le serveur SMTP refuse le contenu 8 bits",
                                                "the SMTP server does not accept 8-bit content",
                                                "der SMTP-Server akzeptiert keine 8-Bit-Inhalte")));
}

}  // namespace velta::mail

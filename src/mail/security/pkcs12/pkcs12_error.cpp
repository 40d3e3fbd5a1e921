/*
 * Builds the message for a PKCS#12 error in the current UI language. Kinds without variable
 * content return fixed text, while Unsupported and RsaOnly insert the detail stored in the error.
 * Nothing is cached, so a later call follows a changed language.
 */
#include "mail/security/pkcs12/pkcs12_error.h"

#include <fmt/format.h>

#include "core/ui_language.h"

namespace velta::mail {

std::string pkcs12_error_display(const Pkcs12Error& e) {
    using K = Pkcs12Error::Kind;
    switch (e.kind) {
        case K::WrongPassword:
            return std::string(localized("Mot de passe incorrect pour ce fichier .p12.",
                                         "Wrong password for this .p12 file.",
                                         "Falsches Passwort für diese .p12-Datei."));
        case K::Unsupported:
            // The format string is chosen at run time, so fmt::runtime is needed to get past fmt's
            // compile-time check. Each translation must keep exactly one {}. A refused count of
            // 20000000 shows up here as "20000000 itérations".
            return fmt::format(fmt::runtime(localized(
                                   "Ce fichier .p12 est protégé par un algorithme non pris en charge ({}).",
                                   "This .p12 file is protected with an unsupported algorithm ({}).",
                                   "Diese .p12-Datei ist mit einem nicht unterstützten Algorithmus geschützt ({}).")),
                               e.detail);
        case K::RsaOnly:
            return fmt::format(
                fmt::runtime(localized(
                    "Seules les clés RSA sont prises en charge pour le déchiffrement S/MIME (clé {}).",
                    "Only RSA keys are supported for S/MIME decryption ({} key).",
                    "Für die S/MIME-Entschlüsselung werden nur RSA-Schlüssel unterstützt ({}-Schlüssel).")),
                e.detail);
        case K::NoKeyWithCertificate:
            return std::string(localized("Ce fichier ne contient pas de clé privée avec son certificat.",
                                         "This file does not contain a private key with its certificate.",
                                         "Diese Datei enthält keinen privaten Schlüssel mit Zertifikat."));
        case K::Unreadable:
            return std::string(localized("Fichier .p12 illisible.", "Unreadable .p12 file.", "Unlesbare .p12-Datei."));
    }
    // Reached only for a value outside the enumerators; each kind returns above.
    return {};
}

}  // namespace velta::mail

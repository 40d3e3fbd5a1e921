/*
 * Builds an error's display text from its kind and stored detail: some kinds return the detail
 * unchanged, others set it in a fixed phrase, and two need no detail.
 */
#include "updates/plugin_error.h"

namespace velta::updates {

std::string PluginError::text() const {
    switch (kind_) {
        case Kind::Updater:
        case Kind::Artefact:
        case Kind::Shell:
        case Kind::Login: return detail_;
        case Kind::MissingExtension: return "réponse du serveur sans extension ZAV : " + detail_;
        case Kind::InvalidEndpoint: return "adresse d'endpoint invalide " + detail_;
        case Kind::NoPendingUpdate: return "aucune mise à jour en attente : appeler check() d'abord";
        case Kind::LocalState: return "état local : " + detail_;
        // The detail is already the decimal status, so 403 reads "déverrouillage refusé (HTTP
        // 403)".
        case Kind::UnlockRefused: return "déverrouillage refusé (HTTP " + detail_ + ")";
        case Kind::Network: return "réseau : " + detail_;
        case Kind::AuthentikNotConfigured: return "connexion Authentik non configurée (plugins.zav.authentik)";
        case Kind::ChannelNotOffered: return "canal " + detail_ + " non proposé par cette application";
        case Kind::AptRepository: return "dépôt APT : " + detail_;
        case Kind::ScriptValue: return detail_ + " invalide pour un script shell";
    }
    // With no default in the switch, compilers can warn about an unhandled kind; this return
    // covers a value no case matches.
    return detail_;
}

}  // namespace velta::updates
